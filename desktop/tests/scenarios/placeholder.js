// Without a built front end the placeholder page is shown.
scenario(async () => {
  await sleep(500);
  const s = await state();
  const shot = await V.invoke('test_screenshot', { path: TEST.screenshot });
  await report({ colours: shot.colours, placeholder: s.placeholder, heading: document.querySelector('h1').textContent,
                 title: document.title });
});
