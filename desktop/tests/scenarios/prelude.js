// Shared by every scenario: the bridge, a settled-outcome helper and the report.
const V = window.__VELMAR__;
const outcome = async (promise) => {
  try {
    const value = await promise;
    return { ok: value instanceof Uint8Array ? { bytes: value.length } : value };
  } catch (error) {
    return { err: typeof error === 'string' ? error : 'not a string: ' + String(error) };
  }
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Resolves once `done()` (which may be async) holds; the window test's own bound ends a wait that
// never does.
const until = async (done) => {
  while (!(await done())) await sleep(20);
};
// The host sends events, and does what the window was asked to, in order on the window's thread:
// once a marker sent now arrives, all of that asked before it is done.
const passMarker = async () => {
  let arrived;
  const seen = new Promise((resolve) => { arrived = resolve; });
  const stop = await V.listen('marker', () => arrived());
  await V.invoke('emit_from_worker', { event: 'marker', payload: null });
  await seen;
  stop();
};
const report = (result, quit = true) => V.invoke('test_report', { report: result, quit });
const state = () => V.invoke('test_state');
const scenario = (body) => {
  body().catch((error) => report({ scenario_failed: String(error && error.stack || error) }));
};
// The benchmarks' timing: the median of five runs, in milliseconds.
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
