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
  // A text answer (text/plain, git's diff) is decoded the same way and given as it is: the
  // JSON.parse of a 100 MB string held the page's thread for seconds in one task.
  // Each chunk costs the page's thread about the same whatever it holds, and no frame is drawn
  // while they come one after another, so the host compresses a long answer when the page says
  // that it can inflate one. A long answer is inflated and decoded a mebibyte at a time, each
  // step a task of its own, and what the caller does with it comes a task after its parsing, so
  // that the page goes on answering meanwhile; answers are still settled in the order in which
  // they came.
  // git's diff comes in pieces instead, while git still writes it: the engine carries a script
  // message's answer in one go, about three times as fast as a body's 8 KiB chunks, and as a
  // string, which needs no decoding here.
  const Request = window.XMLHttpRequest;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const pieces = handlers && handlers.kestrolinPieces;
  const askPiece = pieces && pieces.postMessage.bind(pieces);
  const STEP = 1 << 20;
  const inflates = typeof DecompressionStream === 'function';
  let settled = Promise.resolve();

  const nextTask = () => new Promise((done) => setTimeout(done, 0));

  // Compressed text inflates to several times its size: an eighth of a step of it is about a
  // step's worth of bytes (a merged file of 4 MB came in 0.6 MB, and inflated in one task it kept
  // the page from drawing for 40 ms).
  const INFLATE_STEP = STEP >> 3;

  /** The pieces that raw DEFLATE bytes inflate to, about a step of them per task. */
  async function inflate(bytes) {
    const stream = new DecompressionStream('deflate-raw');
    const writer = stream.writable.getWriter();
    const reader = stream.readable.getReader();
    const pieces = [];
    const reading = (async () => {
      for (let read = await reader.read(); !read.done; read = await reader.read()) {
        pieces.push(read.value);
      }
    })();
    reading.catch(() => {}); // the writer's failure below says the same
    for (let at = 0; at < bytes.length; at += INFLATE_STEP) {
      if (at > 0) await nextTask();
      await writer.write(bytes.subarray(at, at + INFLATE_STEP));
    }
    await writer.close();
    await reading;
    return pieces;
  }

  /** The text of UTF-8 bytes given in pieces, a step of them decoded per task. Bytes that the host
   *  says are ASCII alone are read as Latin-1, byte for character, which makes the engine's string
   *  of one byte per character; its UTF-8 decoder makes one of two bytes per character (a diff of
   *  3.7 MB: 3.7 MB more, and about 10 ms more to decode). */
  async function decode(pieces, ascii = false) {
    const decoder = new TextDecoder(ascii ? 'latin1' : 'utf-8');
    const parts = [];
    let decoded = 0; // in this task
    for (const piece of pieces) {
      for (let at = 0; at < piece.length; at += STEP) {
        if (decoded >= STEP) {
          await nextTask();
          decoded = 0;
        }
        const bytes = piece.subarray(at, at + STEP);
        parts.push(decoder.decode(bytes, { stream: true }));
        decoded += bytes.length;
      }
    }
    parts.push(decoder.decode());
    return parts.join('');
  }

  /** One ArrayBuffer of the pieces' bytes; a piece that is all of its buffer is not copied. */
  function joined(pieces) {
    const only = pieces.length === 1 && pieces[0];
    if (only && only.byteOffset === 0 && only.byteLength === only.buffer.byteLength) {
      return only.buffer;
    }
    const out = new Uint8Array(pieces.reduce((length, piece) => length + piece.length, 0));
    let at = 0;
    for (const piece of pieces) {
      out.set(piece, at);
      at += piece.length;
    }
    return out.buffer;
  }

  /** The text of the stream under `token`; the next piece is asked for while one is taken. With
   *  `onPiece`, each piece goes to it (awaited) as it comes, and the text is null: the pieces are
   *  not joined into another copy of all of them. Rejects with the answer's failure. */
  async function streamed(token, onPiece) {
    const parts = onPiece ? null : [];
    let failure = null;
    let next = askPiece(token);
    for (;;) {
      const got = await next;
      if (got === null) break;
      if (typeof got !== 'string') throw got && 'error' in got ? got.error : got;
      next = askPiece(token);
      if (parts) parts.push(got);
      // A caller's failure ends the handing on, not the taking: the host waits for it.
      if (onPiece && failure === null) {
        try {
          await onPiece(got);
        } catch (error) {
          failure = { error };
        }
      }
    }
    if (failure) throw failure.error;
    return parts ? parts.join('') : null;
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
    if (inflates) headers['Kestrolin-Accept-Encoding'] = 'deflate-raw';
    if (askPiece) headers['Kestrolin-Accept-Pieces'] = '1';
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
        const type = request.getResponseHeader('Content-Type') || '';
        const json = type.startsWith('application/json');
        const text = type.startsWith('text/plain');
        const ascii = text && /;\s*charset=us-ascii/i.test(type);
        const deflated = request.getResponseHeader('Kestrolin-Encoding') === 'deflate-raw';
        const bytes = request.response;
        const token = ok && request.getResponseHeader('Kestrolin-Stream');
        if (token) {
          // Settles once its last piece has come, while other answers settle meanwhile.
          streamed(token, options && options.onPiece).then(resolve, reject);
          return;
        }
        settled = settled.then(async () => {
          try {
            const pieces = deflated
              ? await inflate(new Uint8Array(bytes))
              : [new Uint8Array(bytes)];
            const length = pieces.reduce((sum, piece) => sum + piece.length, 0);
            let value = bytes;
            if (json) value = JSON.parse(await decode(pieces));
            else if (text) value = await decode(pieces, ascii);
            else if (deflated) value = joined(pieces);
            if (length > STEP) await nextTask();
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
