// restart_app: a storage write made just before survives, the new process is the one instance
// a second start finds. With TEST.go the restart waits for that file in TEST.dir.
scenario(async () => {
  if (!localStorage.getItem('phase')) {
    localStorage.setItem('phase', 'restarting');
    localStorage.setItem('written', 'before restart');
    await report({ phase: 1 }, false);
    // The test may replace the program first, as an update does.
    for (let i = 0; TEST.go && i < 1800; i++) {
      const read = await outcome(V.invoke('read_text_file', { path: TEST.dir + '/' + TEST.go }));
      if (read.ok !== undefined) break;
      await sleep(100);
    }
    V.invoke('restart_app').then(() => report({ restart_answered: true }));
    return;
  }
  await report({ phase: 2, written: localStorage.getItem('written') }, false);
  for (let i = 0; i < 600; i++) {
    const s = await state();
    if (s.activations >= 2) return report({ phase: 3, written: localStorage.getItem('written'),
                                            activations: s.activations });
    await sleep(100);
  }
  await report({ phase: 3, activations: (await state()).activations });
});
