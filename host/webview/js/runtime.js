// The page side of the host channel, injected at document start into every frame. The host
// puts the window's and the web view's labels, the largest body a call may carry and the text
// of a call refused for a larger one in place of the four names at the end.
(function (label, webviewLabel, maxBody, bodyTooLarge) {
  'use strict';
  if (window.__KESTROLIN__) return;
  // Calls go through XMLHttpRequest rather than fetch: the engine hands an answer over in
  // chunks of 8 KiB, and a request takes them at about half the cost per chunk of a fetch
  // response's body stream (a diff of 3.8 MB: about 0.1 s against 0.2 s). Every answer is taken
  // as bytes and a JSON one decoded once it is whole: taken as text, each chunk is decoded and
  // appended as it comes, which kept the page from answering for over a second on a 20 MB diff.
  // A long answer is decoded a mebibyte at a time, each in a task of its own, so that the page
  // goes on answering meanwhile; answers are still settled in the order in which they came.
  const Request = window.XMLHttpRequest;
  const DECODE_STEP = 1 << 20;
  let settled = Promise.resolve();

  /** The text of an answer's UTF-8 bytes; a long one is decoded a step at a time. */
  function decode(bytes) {
    const decoder = new TextDecoder();
    if (bytes.length <= DECODE_STEP) return Promise.resolve(decoder.decode(bytes));
    return new Promise((done) => {
      const parts = [];
      let at = 0;
      const step = () => {
        const end = Math.min(at + DECODE_STEP, bytes.length);
        parts.push(decoder.decode(bytes.subarray(at, end), { stream: end < bytes.length }));
        at = end;
        if (at < bytes.length) setTimeout(step, 0);
        else done(parts.join(''));
      };
      step();
    });
  }

  const callbacks = new Map();
  let nextCallback = 1;

  async function invoke(name, args, options) {
    const headers = Object.assign({}, options && options.headers);
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      headers['Content-Type'] = 'application/octet-stream';
      body = args;
    } else {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(args === undefined || args === null ? {} : args);
    }
    // The host refuses it too, but only after the engine has copied all of it across.
    if ((typeof body === 'string' ? body.length : body.byteLength) > maxBody) {
      throw 'command ' + name + bodyTooLarge;
    }
    return new Promise((resolve, reject) => {
      const request = new Request();
      request.open('POST', 'kestrolin://localhost/__ipc/' + encodeURIComponent(name));
      for (const header of Object.keys(headers)) request.setRequestHeader(header, headers[header]);
      request.responseType = 'arraybuffer';
      request.onload = () => {
        const ok = request.status >= 200 && request.status < 300;
        const json = (request.getResponseHeader('Content-Type') || '').startsWith(
          'application/json',
        );
        const bytes = request.response;
        settled = settled.then(async () => {
          try {
            const value = json ? JSON.parse(await decode(new Uint8Array(bytes))) : bytes;
            (ok ? resolve : reject)(value);
          } catch (error) {
            reject(error);
          }
        });
      };
      request.onerror = () => reject(new TypeError('the call ' + name + ' could not be made'));
      request.send(body);
    });
  }

  function registerCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, (payload) => {
      if (once) callbacks.delete(id);
      return fn(payload);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, payload) {
    const fn = callbacks.get(id);
    if (fn) fn(payload);
  }

  Object.defineProperty(window, '__KESTROLIN__', {
    value: Object.freeze({
      label,
      webviewLabel,
      invoke,
      registerCallback,
      unregisterCallback,
      runCallback,
    }),
    enumerable: false,
    writable: false,
    configurable: false,
  });

  // The window-drag marker: a primary press on the element that itself carries it.
  document.addEventListener('mousedown', (e) => {
    const target = e.target;
    if (e.button !== 0 || !(target instanceof Element)) return;
    if (target.getAttribute('data-window-drag') !== '') return;
    const command = e.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    invoke('plugin:window|' + command).catch(() => {});
  });
})(KESTROLIN_WINDOW_LABEL, KESTROLIN_WEBVIEW_LABEL, KESTROLIN_MAX_BODY, KESTROLIN_BODY_TOO_LARGE);
