import { strToU8, zipSync } from 'fflate'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FakeHost } from '../../api/fake'

let fake: FakeHost

beforeEach(async () => {
  vi.resetModules()
  fake = (await import('../../api/fake')).installFakeHost()
  fake.signIn()
})
afterEach(async () => {
  ;(await import('../../api/bridge')).useBridge(null)
})

/** The ZIP with the central directory's uncompressed size of `name` set to `size`. */
function withDeclaredSize<T extends Uint8Array>(zip: T, name: string, size: number): T {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength)
  for (let at = zip.length - 22; at >= 0; at--) {
    if (view.getUint32(at, true) !== 0x02014b50) continue
    const stored = new TextDecoder().decode(zip.subarray(at + 46, at + 46 + view.getUint16(at + 28, true)))
    if (stored === name) view.setUint32(at + 24, size, true)
  }
  return zip
}

/** A ZIP whose second entry claims 3 bytes but inflates to far more. */
function zipWithBomb(): Uint8Array {
  const zip = zipSync({ 'a/one.txt': strToU8('one'), 'a/bomb.txt': new Uint8Array(1 << 20), '../evil.txt': strToU8('x'), 'two.txt': strToU8('two') })
  return withDeclaredSize(zip, 'a/bomb.txt', 3)
}

describe('extracting from an archive', () => {
  it('goes on after failures, naming a cut stream and a refused path in the result', async () => {
    const { openArchive } = await import('../../lib/archive')
    const { extractAll } = await import('./archiveActions')
    const { appStore } = await import('../../stores/app')
    fake.shell.answers.open.push('/home/anna/out')
    await extractAll(openArchive(zipWithBomb(), 'Материалы.ZIP'), 'Материалы.ZIP')
    expect(fake.shell.dialogs.at(-1)?.args).toMatchObject({ title: 'Куда извлечь архив', directory: true })
    expect(fake.callsOf('extract_folder').map((c) => c.args)).toEqual([{ dir: '/home/anna/out', name: 'Материалы' }])
    expect([...fake.extracted.keys()]).toEqual(['/home/anna/out/Материалы/a/one.txt', '/home/anna/out/Материалы/two.txt'])
    expect(appStore.toast).toMatchObject({
      text:
        'Извлечено 2 из 4. Пропущены: «a/bomb.txt» — размер после распаковки не совпадает с заявленным; ' +
        '«../evil.txt» — небезопасный путь в архиве (например, с «..»): файл пропущен',
      error: false,
    })
  })

  it('reports a whole extraction with the new folder, and a failed folder', async () => {
    const { openArchive } = await import('../../lib/archive')
    const { extractAll, extractEntry } = await import('./archiveActions')
    const { appStore } = await import('../../stores/app')
    const listing = openArchive(zipSync({ 'docs/a.txt': strToU8('a') }), 'x.zip')
    fake.shell.answers.open.push('/tmp/t', '/tmp/t')
    await extractAll(listing, 'x.zip')
    await extractAll(listing, 'x.zip')
    expect(appStore.toast?.text).toBe('Извлечено файлов: 1, в папку «x (2)»')
    await extractAll(listing, 'x.zip') // cancelled in the dialog
    expect(fake.callsOf('extract_folder')).toHaveLength(2)
    fake.shell.answers.open.push('/tmp/t')
    fake.fail('extract_folder', 'Permission denied (os error 13)', 1)
    await extractAll(listing, 'x.zip')
    expect(appStore.toast).toMatchObject({
      text: 'Не удалось извлечь: нет прав на запись: выберите другую папку.\n(Permission denied (os error 13))',
      error: true,
    })

    fake.shell.answers.open.push('/tmp/one')
    await extractEntry(
      listing,
      listing.entries.find((e) => !e.dir)!,
    )
    expect(fake.shell.dialogs.at(-1)?.args).toMatchObject({ title: 'Куда извлечь файл' })
    expect(fake.extracted.has('/tmp/one/a.txt')).toBe(true)
    expect(appStore.toast?.text).toBe('Извлечён файл «a.txt»')
  })

  it('shows nothing succeeded as an error', async () => {
    const { openArchive } = await import('../../lib/archive')
    const { extractAll } = await import('./archiveActions')
    const { appStore } = await import('../../stores/app')
    fake.shell.answers.open.push('/tmp/t')
    fake.fail('extract_file', 'No space left on device (os error 28)')
    await extractAll(openArchive(zipSync({ 'a.txt': strToU8('a') }), 'a.zip'), 'a.zip')
    expect(appStore.toast).toMatchObject({
      text: 'Извлечено 0 из 1. Пропущены: «a.txt» — На диске нет места: освободите место и повторите.\n(No space left on device (os error 28))',
      error: true,
    })
  })

  it('names a file shadowed by a later one under the same path', async () => {
    const { openArchive } = await import('../../lib/archive')
    const { extractAll } = await import('./archiveActions')
    const { appStore } = await import('../../stores/app')
    const zip = zipSync({ 'a.txt': strToU8('first'), 'b.txt': strToU8('second') })
    // fflate keys members by name: the second is renamed to the first in both headers.
    for (let at = 0; at + 5 <= zip.length; at++) if (new TextDecoder().decode(zip.subarray(at, at + 5)) === 'b.txt') zip[at] = 0x61
    fake.shell.answers.open.push('/tmp/t')
    await extractAll(openArchive(zip, 'd.zip'), 'd.zip')
    expect([...fake.extracted.keys()]).toEqual(['/tmp/t/d/a.txt'])
    expect(appStore.toast?.text).toBe('Извлечено 1 из 2. Пропущены: «a.txt» — в архиве есть ещё файл с этим путём, извлечён последний')
  })

  it('refuses an archive that would unpack far beyond its size before asking where', async () => {
    const { openArchive } = await import('../../lib/archive')
    const { extractAll } = await import('./archiveActions')
    const { appStore } = await import('../../stores/app')
    // The sizes claimed are what is judged, before any entry is read.
    const members: Record<string, Uint8Array> = {}
    for (let i = 0; i < 4; i++) members[`z${i}.bin`] = new Uint8Array(1000)
    let zip = zipSync(members)
    for (let i = 0; i < 4; i++) zip = withDeclaredSize(zip, `z${i}.bin`, 19_000_000)
    await extractAll(openArchive(zip, 'bomb.zip'), 'bomb.zip')
    expect(fake.shell.dialogs).toHaveLength(0)
    expect(fake.callsOf('extract_folder')).toHaveLength(0)
    expect(appStore.toast).toMatchObject({
      text: 'Архив не извлечён: он сжат подозрительно сильно (после распаковки 72,5 МБ), похоже на архив-бомбу',
      error: true,
    })
  })
})
