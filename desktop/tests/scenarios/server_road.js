// The server account's main road against the notes-server test double: sign-in with a second
// factor, a note synced by sync_now and an edit by the background task, then restores at start:
// in server mode, offline with the server gone, and none once the token is refused. The test
// drives the server between the phases and gives its go-ahead as a file the page waits for.
const goAhead = async (name) => {
  for (let i = 0; i < 1800; i++) {
    const read = await outcome(V.invoke('read_text_file', { path: TEST.dir + '/' + name }));
    if (read.ok !== undefined) return;
    await sleep(100);
  }
  throw new Error('no go-ahead ' + name);
};
const finished = [];
const waitFinished = async (count) => {
  for (let i = 0; i < 600 && finished.length < count; i++) await sleep(100);
  return finished.slice();
};

scenario(async () => {
  const phase = Number(localStorage.getItem('road') || '1');
  if (phase === 1) {
    await V.listen('sync-finished', (e) => finished.push(e.event));
    const r = { phase: 1 };
    r.login = await outcome(V.invoke('login', { serverUrl: TEST.server, username: 'anna',
                                                password: TEST.password }));
    const token = r.login.ok ? r.login.ok.pre_auth_token : '';
    r.wrong_code = await outcome(V.invoke('verify_2fa', { preAuthToken: token, code: await wrongTotp(TEST.secret) }));
    r.right_code = await outcome(V.invoke('verify_2fa', { preAuthToken: token, code: await totp(TEST.secret) }));
    const made = await outcome(V.invoke('create_node', {
      new: { name: 'Заметка дороги', role: 3, parent_id: null } }));
    const id = made.ok ? made.ok.id : 'none';
    localStorage.setItem('note', id);
    r.edited = await outcome(V.invoke('update_node', {
      id, patch: { content: 'первая правка', content_compiled: '<p>первая правка</p>' } }));
    r.sync = await outcome(V.invoke('sync_now'));
    r.events = await waitFinished(1);
    await report(r, false);

    await goAhead('go-background');
    const note = await outcome(V.invoke('get_node', { id: localStorage.getItem('note') }));
    r.second_edit = await outcome(V.invoke('update_node', {
      id: note.ok ? note.ok.id : 'none',
      patch: { content: 'вторая правка', content_compiled: '<p>вторая правка</p>' } }));
    await V.invoke('set_sync_interval', { seconds: 1 });
    r.phase = 2;
    r.events = await waitFinished(2);
    await report(r, false);
    await goAhead('go-restart');
    localStorage.setItem('road', '3');
    V.invoke('restart_app');
    return;
  }
  const restored = await outcome(V.invoke('restore_session'));
  await report({ phase, restored }, phase === 5);
  if (phase === 5) return;
  await goAhead('go-' + (phase + 1));
  localStorage.setItem('road', String(phase + 1));
  V.invoke('restart_app');
});
