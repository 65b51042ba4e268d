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

// The icon once what `step` asked of the window is done.
const iconAfter = async (step) => {
  await step();
  await passMarker();
  return icon();
};
const darkPage = () => matchMedia('(prefers-color-scheme: dark)').matches;

scenario(async () => {
  const r = {};
  await until(async () => (await icon()).count >= 3);
  r.start = await icon();
  r.dark = await iconAfter(() => V.invoke('set_app_theme', { theme: 'dark' }));
  r.capital_dark = await iconAfter(() => V.invoke('set_app_theme', { theme: 'Dark' }));
  r.page_dark_before = darkPage();
  r.system_dark = await iconAfter(async () => {
    await V.invoke('set_app_theme', { theme: 'system' });
    await V.invoke('test_set_dark', { dark: true });
  });
  // The page hears of GTK's theme from WebKit, apart from the host's events.
  await until(darkPage);
  r.page_dark_after = darkPage();
  const custom = { dark: await pngOf('#000'), light: await pngOf('#fff') };
  r.custom = await iconAfter(() => V.invoke('set_dock_icons', custom));
  const emptyDark = { dark: [], light: await pngOf('#eee') };
  r.custom_empty = await iconAfter(() => V.invoke('set_dock_icons', emptyDark));
  r.custom_empty_dark = await iconAfter(() => V.invoke('set_app_theme', { theme: 'dark' }));
  r.custom_light = await iconAfter(() => V.invoke('set_app_theme', { theme: 'light' }));
  await V.invoke('test_screenshot', { path: TEST.screenshot });
  await report(r);
});
