// The local storage moved into an account, then shared: a note and a file in the local storage,
// the migration with a second factor while a page listener counts the progress events, a
// restart into the account; then Anna shares one node with Boris and invites him to another,
// and Boris joins, syncs and finds both.
scenario(async () => {
  if (!localStorage.getItem('phase')) {
    localStorage.setItem('phase', 'restarting');
    await outcome(V.invoke('lock_set', { pin: '123456', current: null, local: true }));
    const created = await outcome(V.invoke('create_local', { name: 'Лиса' }));
    const note = await outcome(V.invoke('create_node', {
      new: { name: 'Заметка', role: 3, parent_id: null, content: '# Перенос' } }));
    const file = await outcome(V.invoke('add_file', new Uint8Array([1, 2, 3]), {
      headers: { 'x-name': 'a.txt', 'x-mime': 'text/plain' } }));
    const plan = await outcome(V.invoke('migrate_plan'));
    const connected = await outcome(V.invoke('migrate_connect', {
      serverUrl: TEST.url, username: 'anna', password: 'secret' }));
    const pre = connected.ok && connected.ok.pre_auth_token;
    const verified = await outcome(V.invoke('migrate_verify_2fa', { preAuthToken: pre, code: await totp(TEST.secret) }));
    const storage = await outcome(V.invoke('migrate_set_storage', { address: TEST.storage }));

    const events = [];
    let answered = false;
    let afterAnswer = 0;
    await V.listen('migrate-progress', (event) => {
      if (answered) afterAnswer++;
      events.push(event.payload);
    });
    // The first event must come before the first push reaches the server.
    const run = await outcome(V.invoke('migrate_run', { files: true, renameRoot: null }));
    answered = true;
    // Every event sent before the answer has come once a marker sent after it has.
    await passMarker();
    const ids = [note.ok && note.ok.id, file.ok && file.ok.node && file.ok.node.id];
    const resolved = await outcome(V.invoke('migrate_resolve', { ids }));
    const finished = await outcome(V.invoke('migrate_finish'));
    localStorage.setItem('resolved', JSON.stringify(resolved.ok || []));
    await report({ phase: 1, created, file, plan, connected: connected.ok && connected.ok.status, verified, storage,
                   run, events, afterAnswer, resolved, finished }, false);
    V.invoke('restart_app');
    return;
  }
  const resolved = JSON.parse(localStorage.getItem('resolved') || '[]');
  const restored = await outcome(V.invoke('restore_session'));
  const listed = await outcome(V.invoke('list_nodes'));
  const names = (listed.ok || []).map((n) => n.name).sort();
  const hasNote = !!(listed.ok || []).find((n) => n.id === resolved[0]);

  const people = await outcome(V.invoke('share_people', { query: 'bor' }));
  const boris = people.ok && people.ok[0] && people.ok[0].id;
  const granted = await outcome(V.invoke('share_grant', { node: TEST.granted, user: boris, level: 1 }));
  const invitation = await outcome(V.invoke('share_invite', { node: TEST.invited, level: 2 }));
  const loggedOut = await outcome(V.invoke('logout'));
  const signedIn = await outcome(V.invoke('login', {
    serverUrl: TEST.url, username: 'boris', password: 'pw' }));
  const joined = await outcome(V.invoke('share_join', {
    code: ' ' + (invitation.ok && invitation.ok.code) + ' ' }));
  const synced = await outcome(V.invoke('sync_now'));
  const shared = await outcome(V.invoke('list_nodes'));
  await report({ phase: 2, restored, names, hasNote, resolved,
                 ids: (listed.ok || []).map((n) => n.id), people, granted, invitation, loggedOut,
                 signedIn: signedIn.ok && signedIn.ok.status, joined, synced: !!synced.ok,
                 shared: (shared.ok || []).map((n) => n.id) });
});
