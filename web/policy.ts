// The page's content security policy. The desktop host sends the same value with every answer of
// its app scheme; the preview server used by the browser scenarios sends it too, so that they
// meet the page under the rules it ships with.
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob: http: https:; media-src 'self' blob:; font-src 'self' data:; " +
  "connect-src 'self' ipc:; frame-src 'none'; object-src 'none'"
