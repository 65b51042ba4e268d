// The window icon: applied three times at start, then following the choice and GTK's theme.
const pngOf = (colour) => new Promise((resolve) => {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 64;
  const g = canvas.getContext('2d');
  g.fillStyle = colour;
  g.fillRect(0, 0, 64, 64);
  canvas.toBlob(async (blob) => resolve(Array.from(new Uint8Array(await blob.arrayBuffer()))), 'image/png');
});
const icon = async () => (await state()).icon;

scenario(async () => {
  const r = {};
  await sleep(2500);
  r.start = await icon();
  await V.invoke('set_app_theme', { theme: 'dark' });
  await sleep(300);
  r.dark = await icon();
  await V.invoke('set_app_theme', { theme: 'Dark' });
  await sleep(300);
  r.capital_dark = await icon();
  r.page_dark_before = matchMedia('(prefers-color-scheme: dark)').matches;
  await V.invoke('set_app_theme', { theme: 'system' });
  await V.invoke('test_set_dark', { dark: true });
  await sleep(800);
  r.system_dark = await icon();
  r.page_dark_after = matchMedia('(prefers-color-scheme: dark)').matches;
  await V.invoke('set_dock_icons', { dark: await pngOf('#000'), light: await pngOf('#fff') });
  await sleep(300);
  r.custom = await icon();
  await V.invoke('set_dock_icons', { dark: [], light: await pngOf('#eee') });
  await V.invoke('set_app_theme', { theme: 'dark' });
  await sleep(300);
  r.custom_empty_dark = await icon();
  await V.invoke('set_app_theme', { theme: 'light' });
  await sleep(300);
  r.custom_light = await icon();
  await V.invoke('test_screenshot', { path: TEST.screenshot });
  await report(r);
});
