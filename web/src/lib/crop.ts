// The square crop of a profile photo, in picture pixels, and its encoding for the upload.

export const MAX_PICTURE_BYTES = 30 * 1024 * 1024
export const OUTPUT_MAX = 512
export const ZOOM_MAX = 6
/** The ring of the cropper's view, in pixels. */
export const RING = 268

export interface Crop {
  cx: number
  cy: number
  side: number
}

export interface Picture {
  image: CanvasImageSource
  width: number
  height: number
}

export interface CropResult {
  bytes: Uint8Array
  type: string
  name: string
  dataUrl: string
}

const shortEdge = (p: { width: number; height: number }) => Math.min(p.width, p.height)

export function startCrop(p: { width: number; height: number }): Crop {
  return { cx: p.width / 2, cy: p.height / 2, side: shortEdge(p) }
}

/** Keeps the side between a sixth of the short edge and all of it, and the square inside the picture. */
export function clampCrop(crop: Crop, p: { width: number; height: number }): Crop {
  const edge = shortEdge(p)
  const side = Math.min(edge, Math.max(edge / ZOOM_MAX, crop.side))
  const half = side / 2
  const within = (v: number, max: number) => Math.min(max - half, Math.max(half, v))
  return { cx: within(crop.cx, p.width), cy: within(crop.cy, p.height), side }
}

export const zoomOf = (crop: Crop, p: { width: number; height: number }): number => shortEdge(p) / crop.side

export function withZoom(crop: Crop, zoom: number, p: { width: number; height: number }): Crop {
  return clampCrop({ ...crop, side: shortEdge(p) / Math.min(ZOOM_MAX, Math.max(1, zoom)) }, p)
}

/** Pictures that may carry transparency stay PNG; the rest become JPEG. */
export function outputType(inputType: string): 'image/png' | 'image/jpeg' {
  return /^image\/(png|gif|webp|svg\+xml|avif)$/i.test(inputType) ? 'image/png' : 'image/jpeg'
}

export const outputSide = (side: number): number => Math.min(OUTPUT_MAX, Math.max(1, Math.round(side)))

export async function loadPicture(file: File): Promise<Picture> {
  if (!file.type.startsWith('image/')) throw new Error('Выберите файл с картинкой.')
  if (file.size > MAX_PICTURE_BYTES) throw new Error('Картинка слишком большая.')
  const url = URL.createObjectURL(file)
  const image = new Image()
  try {
    image.src = url
    await image.decode()
  } catch {
    throw new Error('Не удалось открыть картинку. Попробуйте PNG или JPEG.')
  } finally {
    URL.revokeObjectURL(url)
  }
  if (!image.naturalWidth || !image.naturalHeight) throw new Error('Не удалось открыть картинку.')
  return { image, width: image.naturalWidth, height: image.naturalHeight }
}

const CROP_FAILED = 'Не удалось обработать картинку.'

function toBlob(canvas: HTMLCanvasElement, type: string, quality: number): Promise<Blob | null> {
  return new Promise((done) => canvas.toBlob(done, type, quality))
}

function dataUrlOf(bytes: Uint8Array, type: string): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return `data:${type};base64,${btoa(binary)}`
}

/** Draws a square of a picture onto a canvas of the given side and encodes it. */
export async function encodeSquare(
  image: CanvasImageSource,
  source: { x: number; y: number; side: number },
  side: number,
  type: string,
  quality: number,
): Promise<{ bytes: Uint8Array; dataUrl: string }> {
  const canvas = document.createElement('canvas')
  canvas.width = side
  canvas.height = side
  const g = canvas.getContext('2d')
  if (!g) throw new Error(CROP_FAILED)
  if (type === 'image/jpeg') {
    g.fillStyle = '#fff'
    g.fillRect(0, 0, side, side)
  }
  g.imageSmoothingEnabled = true
  g.imageSmoothingQuality = 'high'
  g.drawImage(image, source.x, source.y, source.side, source.side, 0, 0, side, side)
  const blob = await toBlob(canvas, type, quality)
  if (!blob || !blob.size) throw new Error(CROP_FAILED)
  const bytes = new Uint8Array(await blob.arrayBuffer())
  return { bytes, dataUrl: dataUrlOf(bytes, type) }
}

export async function cropPicture(picture: Picture, crop: Crop, inputType: string): Promise<CropResult> {
  const type = outputType(inputType)
  const c = clampCrop(crop, picture)
  const source = { x: c.cx - c.side / 2, y: c.cy - c.side / 2, side: c.side }
  const { bytes, dataUrl } = await encodeSquare(picture.image, source, outputSide(c.side), type, 0.9)
  return { bytes, type, name: type === 'image/png' ? 'avatar.png' : 'avatar.jpg', dataUrl }
}

/** The local profile keeps a smaller copy of the cropped photo. */
export async function localPhotoOf(result: CropResult): Promise<string> {
  const image = new Image()
  image.src = result.dataUrl
  await image.decode()
  const side = Math.min(image.naturalWidth, image.naturalHeight)
  const png = result.type === 'image/png'
  const { dataUrl } = await encodeSquare(image, { x: 0, y: 0, side }, 256, png ? 'image/png' : 'image/jpeg', png ? 1 : 0.88)
  return dataUrl
}
