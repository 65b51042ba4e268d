// An accent change in the real window (WebKit, the host's test build): the setter, the next
// painted frame, and the two 1024-pixel dock icons until the host has taken them (the 350 ms
// pause before they are drawn taken off); a font size change beside it. look.chromium.ts has the
// same figures in Chromium.
// By hand, from web/ after the e2e build and the host's test build:
//   xvfb-run -a dbus-run-session -- npx vitest run --config ../bench/web/vitest.config.mjs look.window
import { it } from 'vitest'
import { windowForFile } from './start'

const ICON_PAUSE_MS = 350
const COLOURS = ['#7c3aed', '#a21caf', '#0369a1', '#15803d', '#b45309', '#be123c', '#475569', '#0d62d9', '#de2045', '#1b8f5a', '#f97301']

const { inWindow } = windowForFile()
const ms = (x: number) => x.toFixed(1)
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

it('an accent change and a font size change', async () => {
  // Every answer to set_dock_icons is counted where the page sends it (the host's bridge is frozen).
  await inWindow(`const api = window.__velmar.api
    const send = api.setDockIcons
    window.benchIcons = 0
    api.setDockIcons = (...icons) => send(...icons).then((answer) => {
      window.benchIcons++
      return answer
    })`)
  const accent: Array<{ setter: number; painted: number; icons: number }> = []
  for (const colour of COLOURS)
    accent.push(
      await inWindow(
        `const [colour, pause] = args
        const before = window.benchIcons
        const t0 = performance.now()
        window.__velmar.stores.appearance.setCustomAccent(colour)
        const setter = performance.now() - t0
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
        const painted = performance.now() - t0
        while (window.benchIcons === before) await new Promise((r) => setTimeout(r, 2))
        return { setter, painted, icons: performance.now() - t0 - pause }`,
        colour,
        ICON_PAUSE_MS,
      ),
    )
  const size = await inWindow<{ setter: number[]; painted: number[]; sent: number }>(
    `const [runs, pause] = args
    const before = window.benchIcons
    const out = { setter: [], painted: [], sent: 0 }
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now()
      window.__velmar.stores.appearance.updateLook({ readSize: 15 + (i % 6) })
      out.setter.push(performance.now() - t0)
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      out.painted.push(performance.now() - t0)
    }
    await new Promise((r) => setTimeout(r, pause * 2))
    out.sent = window.benchIcons - before
    return out`,
    COLOURS.length,
    ICON_PAUSE_MS,
  )
  console.table([
    {
      change: `accent (${COLOURS.length} colours)`,
      'setter (ms, median)': ms(median(accent.map((a) => a.setter))),
      'to painted frame (ms, median)': ms(median(accent.map((a) => a.painted))),
      'two 1024² icons taken (ms, median, pause taken off)': ms(median(accent.map((a) => a.icons))),
    },
    {
      change: `font size (${COLOURS.length} sizes)`,
      'setter (ms, median)': ms(median(size.setter)),
      'to painted frame (ms, median)': ms(median(size.painted)),
      'two 1024² icons taken (ms, median, pause taken off)': `${size.sent} sent`,
    },
  ])
}, 600_000)
