// Times the attached-file commands from the page: 20 MB in and out, 200 thumbnails read, one
// index step over 40 text files. Five runs per case, the median reported.
scenario(async () => {
  const r = {};
  await V.invoke('lock_set', { pin: '123456', current: null, local: true });
  await V.invoke('create_local', { name: 'Bench' });
  const big = new Uint8Array(20000000);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7) % 251;
  let id = null;
  r.add_file_20mb_ms = await time(async () => {
    id = (await V.invoke('add_file', big, { headers: { 'x-name': 'big.pdf' } })).node.id;
  });
  r.file_data_20mb_ms = await time(() => V.invoke('file_data', { id }));

  const thumb = new Uint8Array(3000);
  for (let i = 0; i < 200; i++)
    await V.invoke('thumb_put', thumb, { headers: { 'x-id': 't' + i, 'x-version': 'v',
                                                    'x-kind': 'image', 'x-mime': 'image/png' } });
  r.thumb_get_200_ms = await time(async () => {
    for (let i = 0; i < 200; i++) await V.invoke('thumb_get', { id: 't' + i, version: 'v' });
  });

  const encoder = new TextEncoder();
  for (let n = 0; n < 40; n++) {
    let text = '';
    for (let line = 0; line < 400; line++)
      text += 'строка ' + line + ' файла ' + n + ' с несколькими словами для указателя\n';
    await V.invoke('add_file', encoder.encode(text), { headers: { 'x-name': 'f' + n + '.txt' } });
  }
  r.index_step_40_ms = await time(async () => {
    await V.invoke('index_reset');
    await V.invoke('index_step', { limit: 40 });
  });
  await report(r);
});
