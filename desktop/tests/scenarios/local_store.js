// The local storage end to end: a PIN, the storage, a 20 KB note, encryption asked for, a
// restart, the storage opened again (now encrypted) and wiped.
scenario(async () => {
  const text = '# Заметка\n' + 'Строка заметки с **разметкой**. '.repeat(700);
  if (!localStorage.getItem('phase')) {
    localStorage.setItem('phase', 'restarting');
    const pin = await outcome(V.invoke('lock_set', { pin: '123456', current: null, local: true }));
    const created = await outcome(V.invoke('create_local', { name: 'Аня' }));
    const made = await outcome(V.invoke('create_node', {
      new: { name: 'Большая заметка', role: 3, parent_id: null } }));
    const id = made.ok && made.ok.id;
    localStorage.setItem('note', id);
    const updated = await outcome(V.invoke('update_node', {
      id, patch: { content: text, content_compiled: '<h1>Заметка</h1>' } }));
    const listed = await outcome(V.invoke('list_nodes'));
    const note = listed.ok && listed.ok.find((n) => n.id === id);
    const encryption = await outcome(V.invoke('set_encryption', { enabled: true }));
    await report({ phase: 1, pin, created, updated_length: updated.ok && updated.ok.content.length,
                   listed_count: listed.ok && listed.ok.length,
                   listed_content: note ? note.content : 'missing', encryption }, false);
    V.invoke('restart_app');
    return;
  }
  const id = localStorage.getItem('note');
  const opened = await outcome(V.invoke('open_local'));
  const fetched = await outcome(V.invoke('get_node', { id }));
  await report({ phase: 2, opened, content_ok: !!fetched.ok && fetched.ok.content === text,
                 dirty: fetched.ok && fetched.ok.dirty }, false);
  // The test looks at the database file, then sets the server accounts' lock as its go-ahead.
  for (let i = 0; i < 1200; i++) {
    const status = await outcome(V.invoke('lock_status', { local: false }));
    if (status.ok && status.ok.set) break;
    await sleep(100);
  }
  const wiped = await outcome(V.invoke('wipe_local'));
  const info = await outcome(V.invoke('local_info'));
  const reopened = await outcome(V.invoke('open_local'));
  await report({ phase: 3, wiped, info, reopened });
});
