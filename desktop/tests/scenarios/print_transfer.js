// Printing and the transfer road: the page saved as a PDF and the print dialog opened; then notes
// with a file exported as a backup archive, imported into a fresh local storage, released, their
// file renamed and the renaming undone, the database backed up, a note deleted, the copy restored
// over a restart and the deleted note back.
scenario(async () => {
  const nodes = async () => (await V.invoke('list_nodes')) || [];
  if (!localStorage.getItem('phase')) {
    localStorage.setItem('phase', 'restoring');
    document.body.innerHTML = '<h1>Печать страницы</h1><p>' +
      'Velmar prints this page. '.repeat(40) + '</p>';
    const pdf = await outcome(V.invoke('save_page_pdf', { path: TEST.pdf }));
    const printed = await outcome(V.invoke('print_page'));
    await report({ phase: 1, pdf, printed }, false);

    await V.invoke('lock_set', { pin: '123456', current: null, local: true });
    await V.invoke('create_local', { name: 'Аня' });
    const category = (await nodes()).find((n) => n.role === 2);
    const note = await V.invoke('create_node', {
      new: { name: 'План', role: 3, parent_id: category.id } });
    const file = await V.invoke('add_file', new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]), {
      headers: { 'x-name': 'IMG_0001.png', 'x-mime': 'image/png', 'x-parent': category.id } });
    await V.invoke('update_node', {
      id: note.id, patch: { content: 'Снимок: ![IMG_0001.png](' + file.url + ')' } });
    const exported = await outcome(V.invoke('export_backup', {
      path: TEST.zip, includeFiles: true, root: null }));

    await V.invoke('wipe_local');
    await V.invoke('lock_set', { pin: '123456', current: null, local: true });
    await V.invoke('create_local', { name: 'Аня' });
    const imported = await outcome(V.invoke('import_archive', { path: TEST.zip, options: {} }));
    const held = await outcome(V.invoke('held_notes'));
    const released = await outcome(V.invoke('release_held', { ids: held.ok || [] }));
    const heldAfter = await outcome(V.invoke('held_notes'));
    const imported_file = (await nodes()).find((n) => n.role === 4);
    const plan = await outcome(V.invoke('rename_plan', { ids: [imported_file.id] }));
    const items = (plan.ok && plan.ok.items) || [];
    const applied = await outcome(V.invoke('rename_apply', { items, alts: true }));
    const renamed = (await nodes()).find((n) => n.id === imported_file.id).name;
    const undone = await outcome(V.invoke('rename_undo', { items, alts: true }));
    const restored_name = (await nodes()).find((n) => n.id === imported_file.id).name;

    const backup = await outcome(V.invoke('backup_db', { path: TEST.backup }));
    const plan_note = (await nodes()).find((n) => n.role === 3 && n.name === 'План');
    const deleted = await outcome(V.invoke('delete_node', { id: plan_note.id }));
    const restore = await outcome(V.invoke('restore_backup', { path: TEST.backup }));
    const status = await outcome(V.invoke('data_status'));
    await report({ phase: 2, exported, imported, held, released, heldAfter, plan, applied, renamed,
                   undone, restored_name, backup, deleted, restore, status }, false);
    V.invoke('restart_app');
    return;
  }
  const opened = await outcome(V.invoke('open_local'));
  const names = (await nodes()).map((n) => n.name).sort();
  await report({ phase: 3, opened, names });
});
