// The note renderer with forServer in the real window (JavaScriptCore, the e2e build) against bare
// markdown-it on the same text: the same notes and figures as render.chromium.ts. The page offers
// no sanitiser alone here, so its share is the resave less the renderer alone. Prints one table;
// asserts nothing.
// By hand, from web/ after the e2e build and the host's test build:
//   xvfb-run -a dbus-run-session -- npx vitest run --config ../bench/web/vitest.config.mjs render.window
import { it } from 'vitest'
import { RENDER_CASES, renderRows } from './renderNote'
import { windowForFile } from './start'

const { inWindow } = windowForFile()

it('measures', async () => {
  // One case a call: the driver's client gives up on a request after a minute.
  const rows: string[] = []
  for (const [i, one] of RENDER_CASES.entries()) {
    rows.push(
      ...(await inWindow<string[]>(
        `const m = await window.__velmar.markdown()
        // The same markdown-it with none of our plugins.
        const bare = new m.noteRenderer.constructor('default', { html: true, linkify: true })
        return (${renderRows.toString()})({
          bare: (md) => bare.render(md),
          render: (md, forServer) => m.renderMarkdown(md, undefined, { forServer }),
          rendererOnly: (md) => m.noteRenderer.render(md, { html: true, forServer: true }),
        }, args[0], args[1])`,
        [one],
        i === 0,
      )),
    )
  }
  console.log(['JavaScriptCore', ...rows].join('\n'))
}, 1_500_000)
