// The page side of the host channel, injected at document start into every frame. The host
// puts the window's and the web view's labels in place of the two names at the end.
(function (label, webviewLabel) {
  'use strict';
  if (window.__KESTROLIN__) return;
  const post = window.fetch.bind(window);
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
    const response = await post('kestrolin://localhost/__ipc/' + encodeURIComponent(name), {
      method: 'POST',
      headers,
      body,
    });
    const type = response.headers.get('Content-Type') || '';
    const value = type.startsWith('application/json')
      ? await response.json()
      : await response.arrayBuffer();
    if (!response.ok) throw value;
    return value;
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
})(KESTROLIN_WINDOW_LABEL, KESTROLIN_WEBVIEW_LABEL);
