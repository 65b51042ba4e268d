// The dock icon drawn from the accent colour, in a dark and a light variant, sent to the host.
import { api, inShell } from '../api'
import { darken, lighten } from './colors'

const LAMP = '#f2a93b'

function wave(y: number, m: number, d: number, fill: string, opacity: number): string {
  const w = 452 / 3
  let path = `M30 ${y}`
  for (let k = 0; k < 3; k++) {
    const x0 = 30 + k * w
    path += ` C${x0 + w / 4} ${y - m * d} ${x0 + w / 4} ${y - m * d} ${x0 + w / 2} ${y}`
    path += ` S${x0 + (3 * w) / 4} ${y + m * d} ${x0 + w} ${y}`
  }
  path += ' L482 480 L30 480 Z'
  return `<path d="${path}" fill="${fill}" fill-opacity="${opacity}"/>`
}

function lighthouse(body: string, band: string): string {
  return (
    `<path d="M232 240 L280 240 L312 400 L200 400 Z" fill="${body}"/>` +
    `<path d="M219 305 L293 305 L300 340 L212 340 Z" fill="${band}"/>` +
    `<rect x="218" y="228" width="76" height="13" rx="3" fill="${body}"/>` +
    `<rect x="190" y="398" width="132" height="14" rx="6" fill="${body}"/>` +
    `<path d="M229 186 L283 186 L283 228 L229 228 Z" fill="${body}"/>` +
    `<rect x="236" y="191" width="40" height="33" rx="2" fill="#fff"/>` +
    `<circle cx="256" cy="207" r="11" fill="${LAMP}"/>` +
    `<path d="M226 186 L256 158 L286 186 Z" fill="${body}"/>` +
    `<circle cx="256" cy="152" r="5" fill="${body}"/>`
  )
}

export function dockIconSvg(a: string, dark: boolean): string {
  const stops = dark
    ? [
        [0, a],
        [0.45, darken(a, 0.55)],
        [1, '#0a1217'],
      ]
    : [
        [0, a],
        [0.5, lighten(a, 0.5)],
        [1, '#f3f6f8'],
      ]
  const body = dark ? '#f4f8fa' : '#16222b'
  const band = dark ? darken(a, 0.4) : a
  const beam = dark ? 0.5 : 0.75
  const waves = dark
    ? [wave(380, 14, 1, darken(a, 0.45), 1), wave(404, 14, -1, darken(a, 0.7), 1), wave(430, 12, 1, darken(a, 0.86), 1)]
    : [wave(380, 14, 1, darken(a, 0.12), 0.95), wave(404, 14, -1, darken(a, 0.38), 1), wave(430, 12, 1, darken(a, 0.62), 1)]
  const crest = dark ? [lighten(a, 0.55), 0.6] : ['#fff', 0.55]
  const outline = dark ? '' : '<rect x="50" y="50" width="412" height="412" rx="92" fill="none" stroke="#000" stroke-opacity="0.1" stroke-width="2"/>'
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512" width="512" height="512"><defs>' +
    '<radialGradient id="g" cx="165" cy="171.5" r="330" gradientUnits="userSpaceOnUse">' +
    stops.map(([o, c]) => `<stop offset="${o}" stop-color="${c}"/>`).join('') +
    '</radialGradient>' +
    '<linearGradient id="b" x1="165" y1="0" x2="480" y2="0" gradientUnits="userSpaceOnUse">' +
    `<stop offset="0" stop-color="#fff" stop-opacity="${beam}"/><stop offset="1" stop-color="#fff" stop-opacity="0"/>` +
    '</linearGradient>' +
    '<clipPath id="c"><rect x="50" y="50" width="412" height="412" rx="92"/></clipPath></defs>' +
    '<g clip-path="url(#c)">' +
    '<rect x="50" y="50" width="412" height="412" fill="url(#g)"/>' +
    '<polygon points="173,164.5 480,40 480,250 173,178.5" fill="url(#b)"/>' +
    `<g transform="translate(165 520) scale(1.7) translate(-256 -412)">${lighthouse(body, band)}</g>` +
    waves.join('') +
    `<path d="M30 380 q56 -26 113 0 t113 0 t113 0 t113 0" fill="none" stroke="${crest[0]}" stroke-opacity="${crest[1]}" stroke-width="4" stroke-linecap="round"/>` +
    '</g>' +
    outline +
    '</svg>'
  )
}

export function svgToPngBytes(svg: string, size: number): Promise<number[]> {
  return new Promise((resolve, reject) => {
    const img = new Image()
    img.onerror = () => reject(new Error('icon'))
    img.onload = () => {
      const canvas = document.createElement('canvas')
      canvas.width = size
      canvas.height = size
      const ctx = canvas.getContext('2d')
      if (!ctx) return reject(new Error('png'))
      ctx.drawImage(img, 0, 0, size, size)
      canvas.toBlob((blob) => {
        if (!blob) return reject(new Error('png'))
        blob.arrayBuffer().then((buf) => resolve(Array.from(new Uint8Array(buf))), reject)
      }, 'image/png')
    }
    img.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg)
  })
}

let lastSent: string | null = null
let timer: ReturnType<typeof setTimeout> | null = null
let drawing = 0

/** Whether icons are still on their way to the host: a burst not yet over, or icons being drawn. */
export function dockIconsPending(): boolean {
  return timer !== null || drawing > 0
}

export function sendDockIcons(accent: string): void {
  if (!inShell() || accent === lastSent) return
  if (timer) clearTimeout(timer)
  timer = setTimeout(() => {
    timer = null
    drawing++
    Promise.all([svgToPngBytes(dockIconSvg(accent, true), 1024), svgToPngBytes(dockIconSvg(accent, false), 1024)])
      .then(([dark, light]) => api.setDockIcons(dark, light))
      .then(() => {
        lastSent = accent
      })
      .catch(() => {})
      .finally(() => drawing--)
  }, 350)
}
