// The page's bridge to the host: window.__VELMAR__ (invoke, listen) and the click rule that
// hands external links to the system opener. Injected at document start into the top frame.
(() => {
  'use strict';
  if (window.__VELMAR__) return;

  // The channel's token for this run, written in by the host. It lives only in this closure and
  // in the objects handed to the fetch taken here, before any page script could replace it; they
  // have no prototype, so no getter a page adds to Object.prototype ever sees them. A frame of
  // our origin that calls fetch itself sends no token and is refused.
  const TOKEN = '@CHANNEL_TOKEN@';
  const TOKEN_HEADER = 'velmar-token';
  const send = window.fetch.bind(window);

  const listeners = new Map(); // listener id -> { event, cb }

  const asText = (error) =>
    typeof error === 'string' ? error : (error && error.message) || String(error);

  // WebKitGTK crashes on a Blob handed to fetch as the body: bytes are sent instead.
  async function encodeBody(argsOrBytes) {
    if (argsOrBytes instanceof Blob)
      return [new Uint8Array(await argsOrBytes.arrayBuffer()), 'application/octet-stream'];
    if (argsOrBytes instanceof ArrayBuffer)
      return [new Uint8Array(argsOrBytes), 'application/octet-stream'];
    if (ArrayBuffer.isView(argsOrBytes))
      return [new Uint8Array(argsOrBytes.buffer, argsOrBytes.byteOffset, argsOrBytes.byteLength),
              'application/octet-stream'];
    return [JSON.stringify(argsOrBytes === undefined ? {} : argsOrBytes), 'application/json'];
  }

  async function invoke(name, argsOrBytes, options) {
    let response;
    try {
      const [body, type] = await encodeBody(argsOrBytes);
      const headers = { __proto__: null, 'Content-Type': type };
      const extra = (options && options.headers) || {};
      for (const key of Object.keys(extra)) {
        const value = String(extra[key]);
        // fetch refuses header values beyond Latin-1; such a header is left out.
        if (/[^\u0000-\u00ff]/.test(value) || String(key).toLowerCase() === TOKEN_HEADER) continue;
        headers[key] = value;
      }
      headers[TOKEN_HEADER] = TOKEN;
      response = await send('ipc://localhost/' + encodeURIComponent(name), {
        __proto__: null, method: 'POST', body, headers,
      });
    } catch (error) {
      throw 'IPC call failed: ' + asText(error);
    }
    try {
      if (!response.ok) return Promise.reject(await response.text());
      const type = response.headers.get('Content-Type') || '';
      if (type.startsWith('application/octet-stream'))
        return new Uint8Array(await response.arrayBuffer());
      return await response.json();
    } catch (error) {
      throw 'IPC call failed: ' + asText(error);
    }
  }

  async function listen(event, cb) {
    const id = await invoke('plugin:event|listen', { event });
    listeners.set(id, { event, cb });
    return () => {
      if (!listeners.delete(id)) return;
      invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
    };
  }

  // The host calls this with { event, payload } for every event it sends.
  function deliver(message) {
    for (const { event, cb } of Array.from(listeners.values())) {
      if (event !== message.event) continue;
      try {
        cb({ event: message.event, payload: message.payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__VELMAR_EVENT__', { value: deliver });
  Object.defineProperty(window, '__VELMAR__', {
    value: Object.freeze({ invoke, listen, version: '1.8.0', identifier: 'app.velmar.desktop' }),
  });

  // Links meant for a new window, or clicked with Ctrl or Shift, go to the system opener when
  // their scheme is one it takes; the page's own handlers come first.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const anchor = e.composedPath().find((el) => el instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((error) => console.error(error));
  });
})();
