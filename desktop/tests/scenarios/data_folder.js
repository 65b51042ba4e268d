// The data folder while the program runs: a second program on it is refused (the test starts
// one), and a folder removed under the open storage is told at once, and the next write fails.
scenario(async () => {
  const lost = new Promise((resolve) => V.listen('storage-lost', (e) => resolve(e.payload)));
  await outcome(V.invoke('lock_set', { pin: '123456', current: null, local: true }));
  const created = await outcome(V.invoke('create_local', { name: 'Аня' }));
  const made = await outcome(V.invoke('create_node', {
    new: { name: 'Заметка', role: 3, parent_id: null } }));
  const id = made.ok && made.ok.id;
  const written = await outcome(V.invoke('update_node', {
    id, patch: { content: 'до удаления', content_compiled: '' } }));
  await report({ phase: 1, created, written: written.ok && written.ok.content }, false);
  // The test removes the folder once it has seen the second program refused.
  const told = await lost;
  const after = await outcome(V.invoke('update_node', {
    id, patch: { content: 'после удаления', content_compiled: '' } }));
  const fresh = await outcome(V.invoke('create_node', {
    new: { name: 'Новая', role: 3, parent_id: null } }));
  await report({ phase: 2, told, after, fresh });
});
