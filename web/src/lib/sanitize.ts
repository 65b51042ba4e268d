import createDOMPurify, { type DOMPurify } from 'dompurify'

/**
 * The one door for rendered HTML. Three profiles:
 * - display: DOMPurify's defaults, for HTML put into this page;
 * - server: the defaults without forms and with SVG pictures as `object`,
 *   for the HTML other readers see in the server's web client;
 * - diagram: SVG with its HTML labels, for drawn diagrams.
 */

let display: DOMPurify | undefined
let server: DOMPurify | undefined
let diagram: DOMPurify | undefined

const WEB_ADDRESS = /^https?:\/\/[^\s]/i

/** An SVG picture the server may show: an inert type and a web address. */
function isSvgPicture(node: Element): boolean {
  return (
    (node.getAttribute('type') ?? '').toLowerCase() === 'image/svg+xml' &&
    WEB_ADDRESS.test(node.getAttribute('data') ?? '')
  )
}

function serverPurifier(): DOMPurify {
  const purify = createDOMPurify(window)
  purify.addHook('uponSanitizeElement', (node, data) => {
    // Decided per element: the allow-list is shared by the rest of the walk.
    if (data.tagName === 'object') data.allowedTags.object = isSvgPicture(node as Element)
  })
  purify.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName === 'data' && node.nodeName.toLowerCase() === 'object') {
      data.forceKeepAttr = isSvgPicture(node as Element)
    }
  })
  return purify
}

/** HTML rendered from a note, to be shown in this page. */
export function sanitizeDisplay(html: string): string {
  display ??= createDOMPurify(window)
  return display.sanitize(html)
}

/** HTML rendered from a note, to be stored on the server for other readers. */
export function sanitizeServer(html: string): string {
  server ??= serverPurifier()
  return server.sanitize(html, { FORBID_TAGS: ['form'] })
}

/** A drawn diagram (SVG whose labels are HTML inside `foreignObject`). */
export function sanitizeDiagram(svg: string): string {
  diagram ??= createDOMPurify(window)
  return diagram.sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true, html: true },
    ADD_TAGS: ['foreignObject'],
    HTML_INTEGRATION_POINTS: { foreignobject: true },
  })
}
