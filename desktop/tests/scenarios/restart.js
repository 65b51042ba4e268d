// restart_app: a storage write made just before survives, the new process is the one instance
// a second start finds. With TEST.go the restart waits for that file in TEST.dir.
scenario(async () => {
  if (!localStorage.getItem('phase')) {
    localStorage.setItem('phase', 'restarting');
    localStorage.setItem('written', 'before restart');
    await report({ phase: 1 }, false);
    // The test may replace the program first, as an update does.
    if (TEST.go)
      await until(async () => (await outcome(V.invoke('read_text_file', { path: TEST.dir + '/' + TEST.go }))).ok !== undefined);
    V.invoke('restart_app').then(() => report({ restart_answered: true }));
    return;
  }
  await report({ phase: 2, written: localStorage.getItem('written') }, false);
  let s;
  await until(async () => (s = await state()).activations >= 2);
  await report({ phase: 3, written: localStorage.getItem('written'), activations: s.activations });
});
