import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useBridge } from '../api/bridge'
import { FakeHost } from '../api/fake'
import { darken, lighten } from './colors'
import { dockIconSvg, sendDockIcons } from './dockIcon'

const stops = (svg: string) => [...svg.matchAll(/<stop offset="([\d.]+)" stop-color="(#[0-9a-f]{6})"\/>/g)].map((m) => `${m[1]}:${m[2]}`)

describe('dock icon art', () => {
  it('mixes channels half up', () => {
    expect([darken('#02aeb6', 0.55), lighten('#02aeb6', 0.5)]).toEqual(['#014e52', '#81d7db'])
  })

  it('runs the gradient of each variant through the mixed accent', () => {
    expect(stops(dockIconSvg('#02aeb6', true))).toEqual(['0:#02aeb6', '0.45:#014e52', '1:#0a1217'])
    expect(stops(dockIconSvg('#02aeb6', false))).toEqual(['0:#02aeb6', '0.5:#81d7db', '1:#f3f6f8'])
    expect(dockIconSvg('#02aeb6', false)).toContain('stroke="#000" stroke-opacity="0.1" stroke-width="2"')
    expect(dockIconSvg('#02aeb6', true)).not.toContain('stroke-opacity="0.1"')
  })
})

describe('sending the icons', () => {
  let fake: FakeHost
  beforeEach(() => {
    vi.useFakeTimers()
    fake = new FakeHost()
    useBridge(fake)
    // jsdom draws nothing: an image that loads at once and a canvas that encodes three bytes.
    vi.stubGlobal(
      'Image',
      class {
        onload: (() => void) | null = null
        onerror: (() => void) | null = null
        set src(_: string) {
          queueMicrotask(() => this.onload?.())
        }
      },
    )
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage() {} } as never)
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((cb) => cb(new Blob([new Uint8Array([1, 2, 3])])))
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
    useBridge(null)
  })

  it('collapses a burst into one call for the last accent, and skips the accent last sent', async () => {
    sendDockIcons('#111111')
    await vi.advanceTimersByTimeAsync(200)
    sendDockIcons('#222222')
    await vi.advanceTimersByTimeAsync(349)
    expect(fake.callsOf('set_dock_icons')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(10)
    await vi.waitFor(() => expect(fake.callsOf('set_dock_icons')).toHaveLength(1))
    expect(fake.callsOf('set_dock_icons')[0].args).toEqual({ dark: [1, 2, 3], light: [1, 2, 3] })
    sendDockIcons('#222222')
    await vi.advanceTimersByTimeAsync(1000)
    expect(fake.callsOf('set_dock_icons')).toHaveLength(1)
  })

  it('renders nothing outside the shell', async () => {
    useBridge(null)
    sendDockIcons('#333333')
    await vi.advanceTimersByTimeAsync(1000)
    expect(HTMLCanvasElement.prototype.getContext).not.toHaveBeenCalled()
  })
})
