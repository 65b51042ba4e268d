// The two-factor set-up's QR code: the modules from qrcode-generator, drawn as one SVG path.
import qrcode from 'qrcode-generator'

export type Modules = readonly (readonly boolean[])[]

/** Level M, the smallest version that holds the text, byte mode (an otpauth address is ASCII). */
export function qrModules(text: string): Modules {
  const qr = qrcode(0, 'M')
  qr.addData(text, 'Byte')
  qr.make()
  const n = qr.getModuleCount()
  return Array.from({ length: n }, (_, y) => Array.from({ length: n }, (_, x) => qr.isDark(y, x)))
}

/** One rectangle per run of dark modules in a row: "M x y h n v1 h -n z". */
export function qrPath(modules: Modules): string {
  let d = ''
  modules.forEach((row, y) => {
    let x = 0
    while (x < row.length) {
      if (!row[x]) {
        x++
        continue
      }
      let n = 1
      while (x + n < row.length && row[x + n]) n++
      d += `M${x} ${y}h${n}v1h-${n}z`
      x += n
    }
  })
  return d
}
