// The command channel: names, bodies, headers, answers, failures, order and events.
const hash = (bytes) => {
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) sum = (Math.imul(sum, 31) + bytes[i]) >>> 0;
  return sum;
};
const pattern = (size) => {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7) & 255;
  return bytes;
};
const rawFetch = async (name, body, headers = {}) => {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(name), {
    method: 'POST', body, headers: { 'Content-Type': 'application/json', ...headers },
  });
  return { status: r.status, text: await r.text() };
};

scenario(async () => {
  const r = {};
  r.echo = await outcome(V.invoke('echo', { a: 1, s: 'é' }));
  r.no_args = await outcome(V.invoke('echo'));
  r.names = {};
  for (const name of ['Echo', 'echo ', 'SET_SYNC_PAUSED', 'set_sync_paused ', 'no_such', 'plugin:nope|x'])
    r.names[name] = await outcome(V.invoke(name, {}));

  r.empty = await outcome(V.invoke('echo', new Uint8Array(0)));
  for (const [label, size] of [['mb20', 20_000_001], ['mb100', 100 * 1024 * 1024]]) {
    const bytes = pattern(size);
    const answer = await outcome(V.invoke('echo', bytes));
    r[label] = { answer, sum: hash(bytes) };
  }
  r.blob = await outcome(V.invoke('echo', new Blob([new Uint8Array([5, 6, 7])])));
  r.headers = await outcome(V.invoke('echo', new Uint8Array([1]), {
    headers: {
      'x-plain': 'name.txt', 'X-Upper': 'Case', 'x-latin': 'café', 'x-wide': 'Жук',
      'x-encoded': encodeURIComponent('Жук café'),
    },
  }));
  r.bytes_answer = await outcome(V.invoke('echo_bytes', { size: 1000 }).then((b) =>
    ({ length: b.length, first: b[0], last: b[999], typed: b instanceof Uint8Array })));
  r.bytes_empty = await outcome(V.invoke('echo_bytes', { size: 0 }).then((b) => b.length));

  // Two async calls: the slow one sent first answers last.
  const order = [];
  await Promise.all([
    V.invoke('echo_async', { value: 'slow', delayMs: 1500 }).then((v) => order.push(v)),
    V.invoke('echo_async', { value: 'fast', delayMs: 10 }).then((v) => order.push(v)),
  ]);
  r.order = order;

  // An event sent from a worker thread, then none after unlisten.
  const seen = [];
  const unlisten = await V.listen('ping', (e) => seen.push(e));
  // Events arrive in the order they were sent: a later marker means everything before it came.
  const marks = [];
  const stopMarks = await V.listen('mark', (e) => marks.push(e));
  const markReached = async (n) => {
    await V.invoke('emit_from_worker', { event: 'mark', payload: n });
    await until(() => marks.length >= n);
  };
  await V.invoke('emit_from_worker', { event: 'ping', payload: { n: 5 } });
  await V.invoke('emit_from_worker', { event: 'other', payload: 1 });
  await markReached(1);
  unlisten();
  await V.invoke('emit_from_worker', { event: 'ping', payload: { n: 6 } });
  await markReached(2);
  stopMarks();
  r.events = seen;

  // Only the bridge holds the channel's token: the page's own fetch, without it or with a made-up
  // one, is refused, and the refusal reaches the page as an answer (allow-origin came with it).
  r.raw_unknown = await outcome(rawFetch('no_such', '{}'));
  r.raw_forged = await outcome(rawFetch('echo', '{}', { 'Velmar-Token': '0'.repeat(32) }));
  r.forged_through_bridge = await outcome(V.invoke('echo', new Uint8Array([1]), {
    headers: { 'velmar-token': '0'.repeat(32) },
  }));

  r.texts = {
    missing: await outcome(V.invoke('set_app_theme', {})),
    negative: await outcome(V.invoke('set_sync_interval', { seconds: -1 })),
    fraction: await outcome(V.invoke('set_sync_interval', { seconds: 1.5 })),
    byte_256: await outcome(V.invoke('set_dock_icons', { dark: [256], light: [] })),
    bytes_for_keys: await outcome(V.invoke('set_sync_paused', new Uint8Array([1]))),
    thrown: await outcome(V.invoke('throw_now')),
  };
  r.paused = await outcome(V.invoke('set_sync_paused', { paused: true }));
  r.state = await state();

  r.shell = {
    zoom: await outcome(V.invoke('plugin:webview|set_zoom', { value: 1.25 })),
    zoom_zero: await outcome(V.invoke('plugin:webview|set_zoom', { value: 0 })),
    updater: await outcome(V.invoke('plugin:updater|check')),
    js_url: await outcome(V.invoke('plugin:opener|open_url', { url: 'javascript:alert(1)' })),
    file_url: await outcome(V.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })),
    https_url: await outcome(V.invoke('plugin:opener|open_url', { url: 'https://example.org/a' })),
    reveal_missing: await outcome(V.invoke('plugin:opener|reveal_item_in_dir', { path: '/no/such/file' })),
    reveal: await outcome(V.invoke('plugin:opener|reveal_item_in_dir', { path: '/tmp' })),
    listen_id: await outcome(V.invoke('plugin:event|listen', { event: 'x' })),
  };
  await V.invoke('test_dialog_answer', { answer: '/tmp/chosen.md' });
  await V.invoke('test_dialog_answer', { answer: true });
  r.dialogs = {
    save: await outcome(V.invoke('plugin:dialog|save', { title: 'Сохранить', defaultPath: '/tmp/a.md' })),
    message: await outcome(V.invoke('plugin:dialog|message', { message: 'Удалить?', buttons: 'OkCancel' })),
    open_unanswered: await outcome(V.invoke('plugin:dialog|open', { multiple: true })),
  };
  // The page's own file input: the host's chooser answers it (WebKit's would read "Select Files").
  await V.invoke('test_dialog_answer', { answer: ['/etc/passwd'] });
  const input = document.createElement('input');
  input.type = 'file';
  input.multiple = true;
  document.body.append(input);
  const chosen = new Promise((resolve) => input.addEventListener('change', () => resolve([...input.files].map((f) => f.name)), { once: true }));
  // WebKit opens a chooser only for a user's action; the host's events run as one.
  const unlistenPick = await V.listen('pick', () => input.click());
  await V.invoke('emit_from_worker', { event: 'pick', payload: {} });
  r.file_input = await chosen;
  unlistenPick();
  // Code of our origin hunting the token (a frame could do this to its parent): a replaced fetch,
  // and getters on Object.prototype that the options of a request would reach.
  const hunted = [];
  const keep = (value) => { try { hunted.push(JSON.stringify(value)); } catch { hunted.push(String(value)); } };
  const realFetch = window.fetch;
  window.fetch = (url, init) => { keep(init); return realFetch(url, init); };
  const hooks = ['signal', 'referrer', 'referrerPolicy', 'mode', 'credentials', 'cache', 'redirect',
    'integrity', 'keepalive', 'window', 'priority', 'duplex', 'headers', 'method', 'body'];
  for (const key of hooks)
    Object.defineProperty(Object.prototype, key, { configurable: true, get() { keep(this); return undefined; } });
  r.hunted = await outcome(V.invoke('echo', { hunted: true }));
  for (const key of hooks) delete Object.prototype[key];
  window.fetch = realFetch;
  r.hunt_found = hunted.filter((text) => /velmar-token|[0-9a-f]{32}/i.test(text));
  r.transport = await outcome(V.invoke('echo', new Uint8Array([1]), { headers: { 'x bad': 'v' } }));
  r.final_state = await state();
  await report(r);
});
