// Times the channel: JSON answers of many nodes, large bodies each way. Five runs per case.
scenario(async () => {
  const r = {};
  for (const count of [100, 10000])
    r['nodes_' + count + '_ms'] = await time(() => V.invoke('bench_nodes', { count }));
  for (const mb of [20, 200]) {
    const body = new Uint8Array(mb * 1000 * 1000);
    r['send_' + mb + 'mb_ms'] = await time(() => V.invoke('echo', body));
    r['receive_' + mb + 'mb_ms'] = await time(() => V.invoke('echo_bytes', { size: mb * 1000 * 1000 }));
  }
  r.host_peak_rss_kb = (await state()).peak_rss_kb;
  await report(r);
});
