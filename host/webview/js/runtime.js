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
  const Request = window.XMLHttpRequest;
  const decoder = new TextDecoder();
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
        const json = (request.getResponseHeader('Content-Type') || '').startsWith(
          'application/json',
        );
        let value;
        try {
          value = json ? JSON.parse(decoder.decode(request.response)) : request.response;
        } catch (error) {
          reject(error);
          return;
        }
        if (request.status >= 200 && request.status < 300) resolve(value);
        else reject(value);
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
