import { describe, expect, it } from 'vitest'
import { clampCrop, outputSide, outputType, startCrop, withZoom, zoomOf } from './crop'

describe('the crop square', () => {
  const wide = { width: 600, height: 400 }

  it('starts centred on the short edge and zooms to a sixth of it', () => {
    const crop = startCrop(wide)
    expect(crop).toEqual({ cx: 300, cy: 200, side: 400 })
    const zoomed = withZoom(crop, 6, wide)
    expect(zoomed.side).toBeCloseTo(66.67, 1)
    expect(outputSide(zoomed.side)).toBe(67)
    expect(zoomOf(withZoom(crop, 10, wide), wide)).toBeCloseTo(6)
    expect(withZoom(crop, 0.5, wide).side).toBe(400)
  })

  it('keeps the square inside the picture', () => {
    expect(clampCrop({ cx: 0, cy: 1000, side: 100 }, wide)).toEqual({ cx: 50, cy: 350, side: 100 })
    expect(clampCrop({ cx: 300, cy: 200, side: 900 }, wide)).toEqual({ cx: 300, cy: 200, side: 400 })
  })

  it('saves at most 512 pixels a side', () => {
    expect(outputSide(startCrop({ width: 3000, height: 2000 }).side)).toBe(512)
    expect(outputSide(0.2)).toBe(1)
  })

  it.each([
    ['image/png', 'image/png'],
    ['image/gif', 'image/png'],
    ['image/webp', 'image/png'],
    ['image/svg+xml', 'image/png'],
    ['image/avif', 'image/png'],
    ['image/jpeg', 'image/jpeg'],
    ['image/heic', 'image/jpeg'],
    ['image/bmp', 'image/jpeg'],
  ])('%s is saved as %s', (input, output) => expect(outputType(input)).toBe(output))
})
