// Attached files end to end in the local storage: a 20 MB file in and out, a thumbnail, files
// saved twice into one folder, archive members, the file text index over a Word document and
// the system's thumbnails of a PNG and an SVG.
const encoded = (text) => encodeURIComponent(text);
const head = (bytes, n) => Array.from(bytes.slice(0, n));
const fileId = (added) => (added.ok ? added.ok.node.id : 'none');

scenario(async () => {
  const r = {};
  await outcome(V.invoke('lock_set', { pin: '123456', current: null, local: true }));
  r.created = await outcome(V.invoke('create_local', { name: 'Файлы' }));

  const big = new Uint8Array(20000000);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7) % 251;
  const added = await outcome(V.invoke('add_file', big, {
    headers: { 'x-name': encoded('Большой отчёт.pdf'), 'x-mime': 'application/pdf' } }));
  r.added = added.ok ? { name: added.ok.node.name, size: added.ok.node.size } : added;
  const back = await V.invoke('file_data', { id: fileId(added) }).catch((e) => String(e));
  r.same_bytes = back instanceof Uint8Array && back.length === big.length &&
    back.every((b, i) => b === big[i]);

  r.thumb_put = await outcome(V.invoke('thumb_put', new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]), {
    headers: { 'x-id': encoded(fileId(added)), 'x-version': encoded('1:2:1'), 'x-kind': 'image',
               'x-mime': 'image/png' } }));
  const thumb = await V.invoke('thumb_get', { id: fileId(added), version: '1:2:1' });
  r.thumb = Array.from(thumb);

  const small = await outcome(V.invoke('add_file', new TextEncoder().encode('записка'), {
    headers: { 'x-name': encoded('Записка.txt'), 'x-mime': 'text/plain' } }));
  r.saved = [];
  for (let i = 0; i < 2; i++)
    r.saved.push(await outcome(V.invoke('save_files', { ids: [fileId(small)], dir: TEST.dir })));

  const member = new TextEncoder().encode('member');
  r.extract_refused = await outcome(V.invoke('extract_file', member, {
    headers: { 'x-dir': encoded(TEST.dir), 'x-path': encoded('../x.txt') } }));
  r.extract_through_link = await outcome(V.invoke('extract_file', member, {
    headers: { 'x-dir': encoded(TEST.dir), 'x-path': encoded('planted/x.txt') } }));
  r.extract_ok = await outcome(V.invoke('extract_file', member, {
    headers: { 'x-dir': encoded(TEST.dir), 'x-path': encoded('архив/docs/readme.txt') } }));

  const docx = await outcome(V.invoke('add_file', new Uint8Array(TEST.docx), {
    headers: { 'x-name': 'report.docx', 'x-mime': '' } }));
  r.docx = docx.ok ? docx.ok.node.metadata.filetype : docx;
  r.index = await outcome(V.invoke('index_step', { limit: 40 }));
  const hits = await outcome(V.invoke('search_file_text', { query: TEST.word, limit: 200 }));
  r.hits = hits.ok ? hits.ok.map((h) => h.id === fileId(docx)) : hits;

  r.native = {};
  for (const [name, mime, bytes] of [['dot.png', 'image/png', TEST.png],
                                     ['box.svg', 'image/svg+xml', TEST.svg]]) {
    const file = await outcome(V.invoke('add_file', new Uint8Array(bytes), {
      headers: { 'x-name': name, 'x-mime': mime } }));
    const picture = await V.invoke('file_native_thumb', { id: fileId(file) }).catch((e) => String(e));
    r.native[name] = picture instanceof Uint8Array ? head(picture, 8) : picture;
  }
  await report(r);
});
