// Times the channel: JSON answers of many nodes, large bodies each way. Five runs per case.
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const time = async (fn) => {
  const runs = [];
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    await fn();
    runs.push(performance.now() - t0);
  }
  return median(runs);
};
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
