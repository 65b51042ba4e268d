// The look in Chromium: accents from the sign-in view, the dock icons after a drag, code blocks in
// every highlighting theme with dark blocks on and off, and the table grid in the dark theme.
import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import type { Locator, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { SCREENSHOTS, shoot, startBrowser, violationsOf, type Browser } from './harness'
import { openNote, openSignedIn, submitSignIn } from './notePage'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
})
afterAll(async () => {
  await browser?.close()
})

/** The element in the light and the dark scheme, as build/screenshots/web/<name>-<scheme>.png. */
async function shootPart(page: Page, part: Locator, name: string): Promise<void> {
  await mkdir(SCREENSHOTS, { recursive: true })
  for (const colorScheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme })
    await part.screenshot({ path: join(SCREENSHOTS, `${name}-${colorScheme}.png`) })
  }
  await page.emulateMedia({ colorScheme: null })
}

// Counted in the page: each call carries two 1024-pixel PNGs, too much to copy out every time.
const iconCalls = (page: Page) => page.evaluate(() => window.__velmar!.fake!.callsOf('set_dock_icons').length)

/** The calls once the page has no icons left on their way: a change made before may still be. */
async function settledIconCalls(page: Page): Promise<number> {
  const pending = () => page.evaluate(() => (window.__velmar!.stores.dockIcon as { dockIconsPending(): boolean }).dockIconsPending())
  await expect.poll(pending).toBe(false)
  return iconCalls(page)
}

const rootStyle = (page: Page, name: string) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name)

describe('the look in Chromium', () => {
  it('takes an accent and an own colour from the sign-in view, sending the icons once per burst', async () => {
    const { page, errors } = await browser.open()
    await page.getByRole('heading', { name: 'Вход' }).waitFor()
    // Teal, the stylesheet's own, sets nothing; the first icons are for it.
    expect(await rootStyle(page, '--accent-l')).toBe('')
    await expect.poll(() => iconCalls(page)).toBe(1)
    const picker = page.getByRole('radiogroup', { name: 'Цвет акцента' })
    const presets = { blue: 'Синий', red: 'Красный', green: 'Зелёный', yellow: 'Жёлтый', orange: 'Оранжевый', purple: 'Фиолетовый', pink: 'Розовый' }
    for (const [id, label] of Object.entries(presets)) {
      // Collapsed, the row holds the swatch in use; a press on it shows them all.
      expect(await picker.getByRole('radio').count()).toBe(1)
      await picker.getByRole('radio').first().click()
      await picker.getByRole('radio', { name: label, exact: true }).click()
      await shoot(page, `accent-${id}`)
    }
    expect(await rootStyle(page, '--accent-l')).toBe('#ff1f4f')
    await picker.getByRole('radio').first().click()
    await page.getByRole('button', { name: 'Свой цвет', exact: true }).click()
    const square = page.getByRole('slider', { name: 'Насыщенность и яркость' })
    const box = (await square.boundingBox())!
    const sent = await settledIconCalls(page)
    // The icons wait 350 ms after the last change; a loaded machine can leave such a pause between
    // two steps of the drag, and then a second call is right. Count the pauses the page saw.
    await page.evaluate(() => {
      const times: number[] = []
      ;(window as unknown as { dragTimes: number[] }).dragTimes = times
      for (const type of ['pointerdown', 'pointermove']) window.addEventListener(type, () => times.push(performance.now()), true)
    })
    await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.1)
    await page.mouse.down()
    for (let i = 1; i <= 8; i++) await page.mouse.move(box.x + box.width * (0.9 - i * 0.05), box.y + box.height * (0.1 + i * 0.03))
    await page.mouse.up()
    const colour = await page.evaluate(() => (window.__velmar!.stores.uiSettings as { customAccent: string }).customAccent)
    expect(await rootStyle(page, '--accent-l')).toBe(colour)
    await shoot(page, 'accent-custom')
    const pauses = await page.evaluate(() => {
      const times = (window as unknown as { dragTimes: number[] }).dragTimes
      const over = (ms: number) => times.filter((t, i) => i > 0 && t - times[i - 1] > ms).length
      return { surely: over(450), maybe: over(250) }
    })
    const calls = (await settledIconCalls(page)) - sent
    expect(calls).toBeGreaterThanOrEqual(1 + pauses.surely)
    expect(calls).toBeLessThanOrEqual(1 + pauses.maybe)
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('velmar:ui') ?? '{}'))
    expect(stored).toMatchObject({ accent: 'custom', customAccent: colour })
    await page.keyboard.press('Escape')
    expect(await square.count()).toBe(0)
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  }, 180_000)

  it('shows a code block in each highlighting theme, and the dark blocks in the light theme', async () => {
    const { page, errors } = await openSignedIn(browser)
    await page.keyboard.press('Control+Comma')
    const dialog = page.getByRole('dialog', { name: 'Настройки' })
    await dialog.getByRole('tab', { name: 'Код' }).click()
    const sample = dialog.getByRole('complementary', { name: 'Образец' })
    const theme = dialog.getByLabel('Тема подсветки')
    const keyword = sample.locator('.hljs-keyword').first()
    const colours: Record<string, string> = {}
    for (const id of ['velmar', 'github', 'one', 'solarized', 'gruvbox', 'catppuccin', 'tokyo', 'accent']) {
      await theme.selectOption(id)
      colours[id] = await keyword.evaluate((e) => getComputedStyle(e).color)
      await shootPart(page, sample, `code-${id}`)
    }
    expect(new Set(Object.values(colours)).size).toBe(8)
    expect(colours.github).toBe('rgb(207, 34, 46)')
    // Dark blocks: the chosen theme's dark palette while the page is light.
    await theme.selectOption('github')
    await page.emulateMedia({ colorScheme: 'light' })
    await dialog.getByLabel('Блоки кода в светлой теме').selectOption('dark')
    const block = sample.locator('.code-block-wrapper').first()
    expect(await block.evaluate((e) => getComputedStyle(e).getPropertyValue('--code-bg').trim())).toBe('#0d1117')
    expect(await keyword.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(255, 123, 114)')
    await sample.screenshot({ path: join(SCREENSHOTS, 'code-dark-blocks-on-light.png') })
    await dialog.getByLabel('Блоки кода в светлой теме').selectOption('light')
    expect(await keyword.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(207, 34, 46)')
    await sample.screenshot({ path: join(SCREENSHOTS, 'code-dark-blocks-off-light.png') })
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  })

  it('draws the table grid dark in the dark theme', async () => {
    const { page, errors } = await openSignedIn(browser)
    await page.emulateMedia({ colorScheme: 'dark' })
    await openNote(page, { name: 'Таблица', content: '| Имя | Кол-во |\n| --- | --- |\n| кот | 1 |\n| пёс | 2 |\n' })
    const header = page.locator('.cm-grid th').first()
    await header.waitFor()
    const [th, td] = await Promise.all([header, page.locator('.cm-grid td').first()].map((l) => l.evaluate((e) => getComputedStyle(e).backgroundColor)))
    // Chromium gives mixed colours as color(srgb r g b) with channels 0..1, others as rgb().
    const light = (colour: string) => {
      const values = colour.match(/[\d.]+/g)!.map(Number)
      const channels = colour.startsWith('color(') ? values.slice(0, 3).map((v) => v * 255) : values.slice(0, 3)
      return channels.reduce((a, b) => a + b, 0) / 3 > 128
    }
    expect([light(th), light(td)]).toEqual([false, false])
    await shoot(page, 'grid-theme')
    expect(errors).toEqual([])
    await page.close()
  })

  it('writes on the accent in its own text colour: chosen chips, tabs and the main buttons', async () => {
    const { page, errors } = await browser.open()
    // Teal takes the dark text colour; white on it is hard to read. An earlier test may have
    // left another accent in the browser's storage.
    const picker = page.getByRole('radiogroup', { name: 'Цвет акцента' })
    await picker.getByRole('radio').first().click()
    await picker.getByRole('radio', { name: 'Бирюзовый', exact: true }).click()
    await expect.poll(() => rootStyle(page, '--accent-l')).toBe('')
    await page.getByRole('tab', { name: 'С сервером' }).click()
    await submitSignIn(page)
    await page.getByRole('separator', { name: 'Ширина боковой панели' }).waitFor()
    const onAccent = await page.evaluate(() => {
      const probe = document.body.appendChild(document.createElement('span'))
      probe.style.color = 'var(--on-accent)'
      const colour = getComputedStyle(probe).color
      probe.remove()
      return colour
    })
    expect(onAccent).toBe('rgb(20, 38, 46)')
    const textOf = (selector: string) =>
      page
        .locator(selector)
        .first()
        .evaluate((el) => getComputedStyle(el).color)
    const show = (view: string) => page.evaluate((v) => void ((window.__velmar!.stores.appStore as { view: string }).view = v), view)
    for (const [view, selector] of [
      ['dashboard', ".chip[aria-checked='true']"],
      ['files', ".chip[aria-checked='true']"],
      ['map', ".tabs button[aria-selected='true']"],
    ]) {
      await show(view)
      await page.locator(selector).first().waitFor()
      expect(await textOf(selector), `${view} ${selector}`).toBe(onAccent)
    }
    expect(errors).toEqual([])
    await page.close()
  })
})
