// The page's policy: no connections but itself and the channel, pictures from anywhere, frames
// without the channel, navigation kept home, links handed to the opener.
scenario(async () => {
  const r = {};
  const base = 'http://127.0.0.1:' + TEST.port;
  r.fetch_loopback = await outcome(fetch(base + '/data').then((x) => x.status));
  r.image = await new Promise((resolve) => {
    const img = document.createElement('img');
    img.onload = () => resolve({ loaded: img.naturalWidth });
    img.onerror = () => resolve({ failed: true });
    img.src = base + '/pixel.png';
    document.body.appendChild(img);
  });

  // Frames: a sandboxed one has an origin of its own and is refused; a frame of our own origin
  // could reach the bridge through its parent anyway.
  const frameAnswer = (attrs) => new Promise((resolve) => {
    const onMessage = (e) => {
      if (!e.data || !e.data.frame) return;
      window.removeEventListener('message', onMessage);
      resolve(e.data);
    };
    window.addEventListener('message', onMessage);
    const frame = document.createElement('iframe');
    for (const [k, v] of Object.entries(attrs)) frame.setAttribute(k, v);
    frame.src = '/frame.svg';
    document.body.appendChild(frame);
    setTimeout(() => resolve({ frame: 'silent' }), 8000);
  });
  r.sandboxed_frame = await frameAnswer({ sandbox: 'allow-scripts' });
  r.refused_after_frame = (await state()).refused;
  r.own_frame = await frameAnswer({});

  // Links: _blank, Ctrl-click and a plain followed link go to the opener; Alt leaves the page's
  // default; other schemes stay with the page.
  const click = (href, init, target) => {
    const a = document.createElement('a');
    a.href = href;
    if (target) a.target = target;
    a.textContent = href;
    document.body.appendChild(a);
    a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
    return a;
  };
  click('https://example.org/blank', {}, '_blank');
  click('https://example.org/ctrl', { ctrlKey: true });
  click('mailto:someone@example.org', {}, '_blank');
  click('ftp://example.org/other', {}, '_blank');
  const prevented = new MouseEvent('click', { bubbles: true, cancelable: true });
  const a = document.createElement('a');
  a.href = 'https://example.org/prevented';
  a.target = '_blank';
  a.addEventListener('click', (e) => e.preventDefault());
  document.body.appendChild(a);
  a.dispatchEvent(prevented);
  click('https://example.org/followed', {});
  await sleep(1000);
  r.still_home = location.href;
  r.window_open = String(window.open('https://example.org/popup'));
  location.href = 'https://example.org/scripted';
  await sleep(1000);
  r.still_home_after_script = location.href;
  r.state = await state();
  await report(r);
});
