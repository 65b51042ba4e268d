// The worker goes through the page's own build (see vite.config.ts), so it is a file of the page
// and holds no evaluated code.
import url from 'pdfjs-dist/build/pdf.worker.mjs?worker&url'

export const PDF_WORKER_URL: string = url
