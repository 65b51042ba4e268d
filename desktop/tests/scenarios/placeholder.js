// Without a built front end the placeholder page is shown.
scenario(async () => {
  // Until the window shows the page: its text makes more than the background's colour.
  let shot;
  await until(async () => (shot = await V.invoke('test_screenshot', { path: TEST.screenshot })).colours > 4);
  const s = await state();
  await report({ colours: shot.colours, placeholder: s.placeholder, heading: document.querySelector('h1').textContent,
                 title: document.title });
});
