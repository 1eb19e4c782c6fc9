// The page, the command channel and its services in one window started as git's mergetool
// would start it: four paths, the merged file two folders below HOME.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { attach, git, invoke, launch, pageWait, program, sandbox } from './harness.js';

/** git's comparison of two files as the host runs it, before the two paths. */
const DIFF_ARGS = ['diff', '--no-index', '--no-ext-diff', '--unified=100000', '--'];

/** A digest of the UTF-16 units of a string, or of the bytes of an ArrayBuffer, with the count
 *  of lone surrogates that stand for bytes. Runs in the page too (by its source). */
function digest(value) {
  const units = typeof value === 'string' ? value : new Uint8Array(value);
  let hash = 0x811c9dc5;
  let lone = 0;
  for (let i = 0; i < units.length; i++) {
    const u = typeof value === 'string' ? units.charCodeAt(i) : units[i];
    if (typeof value === 'string' && u >= 0xdc80 && u <= 0xdcff) lone++;
    hash = Math.imul(hash ^ u, 0x01000193) >>> 0;
  }
  return { length: units.length, lone, hash };
}

/** In the page: the command called around the runtime, with or without the header that takes
 *  compressed answers; what the answer's body is. */
function rawCall(name, args, accept) {
  return new Promise((resolve) => {
    const r = new XMLHttpRequest();
    r.open('POST', 'kestrolin://localhost/__ipc/' + encodeURIComponent(name));
    r.setRequestHeader('Content-Type', 'application/json');
    if (accept) r.setRequestHeader('Kestrolin-Accept-Encoding', 'deflate-raw');
    r.responseType = 'arraybuffer';
    r.onload = () =>
      resolve({
        encoding: r.getResponseHeader('Kestrolin-Encoding'),
        type: r.getResponseHeader('Content-Type'),
        length: r.response.byteLength,
      });
    r.send(JSON.stringify(args));
  });
}

/** The page's own copies of the helpers above. */
const helpers = `const digest = ${digest}; const rawCall = ${rawCall};`;

describe('the page and the command channel', { timeout: 120000 }, () => {
  let box;
  let app;
  let files;
  let args;

  /** Two files of `count` lines beyond ASCII, every seventh of them changed: their paths. */
  const linesPair = (name, count) => {
    const lines = (edit) =>
      Array.from({ length: count }, (_, i) => `${i % 7 ? '' : edit}zeile ${i} "ä→😀" ${'w'.repeat(i % 80)}\n`).join('');
    return [box.write(`${name}-left.txt`, lines('')), box.write(`${name}-right.txt`, lines('neu '))];
  };
  /** git's comparison of two files as the host runs it. */
  const diffText = (left, right) =>
    spawnSync('git', [...DIFF_ARGS, left, right], {
      env: box.env,
      cwd: box.home,
      encoding: 'utf8',
      maxBuffer: 64 * 1024 * 1024,
    }).stdout;

  before(async () => {
    box = sandbox('channel');
    files = {
      local: box.write('left.txt', 'one\ntwo\nthree\n'),
      remote: box.write('right.txt', 'one\n2\nthree\nfour\n'),
      base: box.write('repo/sub/base.txt', 'base\n'),
      merged: box.write(
        'repo/sub/merged.txt',
        'start\n<<<<<<< ours\na\n=======\nb\n>>>>>>> theirs\n',
      ),
      other: box.write('repo/sub/other.txt', 'not admitted\n'),
    };
    args = [
      '--local',
      files.local,
      '--remote',
      files.remote,
      '--base',
      files.base,
      '--merged',
      files.merged,
    ];
    app = await launch(box, { args });
  });

  after(async () => {
    await app?.end();
    box?.remove();
  });

  it('serves the page from the embedded table', async () => {
    const { browser } = app;
    assert.equal(await browser.getUrl(), 'kestrolin://localhost/');
    // The page-file folder of the build that made the program under test.
    const page = path.join(path.dirname(program), 'host/config/page');
    for (const [address, file] of [
      ['/', 'index.html'],
      ['/settings', 'index.html'],
      ['/_app/version.json', '_app/version.json'],
      ['/splash.png', 'splash.png'],
    ]) {
      const served = await browser.executeAsync(function (address, done) {
        fetch(address)
          .then(async (r) =>
            done({
              type: r.headers.get('Content-Type'),
              bytes: Array.from(new Uint8Array(await r.arrayBuffer())),
            }),
          )
          .catch((e) => done({ failed: String(e) }));
      }, address);
      assert.deepEqual(Buffer.from(served.bytes), fs.readFileSync(path.join(page, file)), address);
    }
    assert.equal(await browser.execute(() => typeof window.__KESTROLIN__.invoke), 'function');
    assert.equal(await browser.execute(() => window.__KESTROLIN__.label), 'main');
  });

  it('answers get_launch_args with the process arguments', async () => {
    const r = await invoke(app.browser, 'get_launch_args');
    assert.ok(r.ok, JSON.stringify(r));
    assert.deepEqual(r.value, [program, ...args]);
  });

  it('returns real git text for run_git_diff', async () => {
    const r = await invoke(app.browser, 'run_git_diff', {
      leftPath: files.local,
      rightPath: files.remote,
      ignoreWhitespace: false,
    });
    assert.ok(r.ok, JSON.stringify(r));
    const expected = await git(box, [...DIFF_ARGS, files.local, files.remote]);
    assert.equal(expected.code, 1);
    assert.equal(r.value, expected.stdout);
    assert.match(r.value, /^diff --git /);

    const missing = await invoke(app.browser, 'run_git_diff', {
      leftPath: files.local,
      rightPath: files.remote,
    });
    assert.deepEqual(missing, {
      ok: false,
      reason: 'command run_git_diff: argument ignoreWhitespace is missing',
    });
  });

  it('carries answers of megabytes whole, as text and as bytes', async () => {
    // Quotes, backslashes, tabs, control characters and text beyond ASCII in every line.
    const lines = (edit) =>
      Array.from(
        { length: 40000 },
        (_, i) => `${i % 997 === 0 ? edit : ''}line ${i}\t"ä→\\" \u0001 ${'x'.repeat(i % 50)}\n`,
      ).join('');
    const left = box.write('long-left.txt', lines(''));
    const right = box.write('long-right.txt', lines('changed '));
    const diff = await invoke(app.browser, 'run_git_diff', {
      leftPath: left,
      rightPath: right,
      ignoreWhitespace: false,
    });
    assert.ok(diff.ok, JSON.stringify(diff).slice(0, 200));
    const expected = spawnSync(
      'git',
      ['diff', '--no-index', '--no-ext-diff', '--unified=100000', '--', left, right],
      { env: box.env, cwd: box.home, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 },
    ).stdout;
    assert.ok(expected.length > 1_000_000);
    assert.ok(diff.value === expected, 'the diff text arrived changed');

    const read = await invoke(app.browser, 'plugin:fs|read_text_file', { path: right });
    assert.ok(read.ok, JSON.stringify(read).slice(0, 200));
    assert.ok(Buffer.from(read.value.bytes).equals(fs.readFileSync(right)), 'the bytes differ');
  });

  it('compresses a long answer for the runtime, which gives the page the very same value', async () => {
    // Every line holds bytes that are not UTF-8 (Latin-1 "é", 0xff).
    const line = (i, edit) =>
      Buffer.concat([
        Buffer.from(`${edit}line ${i} "ä→" caf`),
        Buffer.from([0xe9]),
        Buffer.from(` ${'y'.repeat(i % 40)}\t`),
        Buffer.from([0xff]),
        Buffer.from('\n'),
      ]);
    const lines = (edit) =>
      Buffer.concat(Array.from({ length: 40000 }, (_, i) => line(i, i % 1009 ? '' : edit)));
    const left = box.write('latin-left.txt', lines(''));
    const right = box.write('latin-right.txt', lines('changed '));
    const args = { leftPath: left, rightPath: right, ignoreWhitespace: false };
    // git's text decoded as UTF-8, each invalid part one U+FFFD.
    const expected = spawnSync(
      'git',
      ['diff', '--no-index', '--no-ext-diff', '--unified=100000', '--', left, right],
      { env: box.env, cwd: box.home, maxBuffer: 64 * 1024 * 1024 },
    ).stdout.toString('utf8');
    assert.ok(expected.length > 1_500_000);

    const seen = await app.browser.executeAsync(
      function (args, path, helpers, done) {
        const { digest, rawCall } = new Function(`${helpers} return { digest, rawCall };`)();
        const k = window.__KESTROLIN__;
        Promise.all([
          k.invoke('run_git_diff', args).then(digest),
          k.invoke('plugin:fs|read_text_file', { path }).then(digest),
          // The wire itself: the same calls with and without the runtime's request header.
          rawCall('run_git_diff', args, true),
          rawCall('run_git_diff', args, false),
          rawCall('get_launch_args', {}, true),
        ]).then(
          ([diff, read, compressed, plain, short]) =>
            done({ diff, read, compressed, plain, short }),
          (error) => done({ failed: String(error) }),
        );
      },
      args,
      right,
      helpers,
    );
    assert.deepEqual(seen.diff, digest(expected));
    assert.deepEqual(seen.read, digest(new Uint8Array(fs.readFileSync(right)).buffer));
    // Compressed only when asked for; the plain body is git's text itself, as UTF-8, not JSON.
    assert.equal(seen.compressed.encoding, 'deflate-raw');
    assert.equal(seen.compressed.type, 'text/plain; charset=utf-8');
    assert.ok(seen.compressed.length < seen.plain.length / 2, JSON.stringify(seen));
    assert.deepEqual(seen.plain, {
      encoding: null,
      type: 'text/plain; charset=utf-8',
      length: Buffer.byteLength(expected),
    });
    assert.equal(seen.short.encoding, null);
  });

  it('gives a text of ASCII alone, long or short, the same as any other', async () => {
    // Each line with every printable ASCII character and a tab; long enough to be compressed.
    const printable = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i)).join('');
    const lines = (edit, count) =>
      Array.from({ length: count }, (_, i) => `${i % 101 ? '' : edit}${i}\t${printable}\n`).join('');
    const cases = [];
    for (const count of [20, 20000]) {
      const left = box.write(`ascii-${count}-left.txt`, lines('', count));
      const right = box.write(`ascii-${count}-right.txt`, lines('~', count));
      cases.push({ args: { leftPath: left, rightPath: right, ignoreWhitespace: false }, expected: diffText(left, right) });
    }
    assert.ok(cases[1].expected.length > 1_500_000);
    const seen = await app.browser.executeAsync(
      function (cases, helpers, done) {
        const { digest, rawCall } = new Function(`${helpers} return { digest, rawCall };`)();
        const k = window.__KESTROLIN__;
        Promise.all(
          cases.map(({ args }) =>
            Promise.all([k.invoke('run_git_diff', args).then(digest), rawCall('run_git_diff', args, true)]),
          ),
        ).then(done, (error) => done({ failed: String(error) }));
      },
      cases,
      helpers,
    );
    assert.ok(Array.isArray(seen), JSON.stringify(seen));
    seen.forEach(([text, wire], k) => {
      assert.deepEqual(text, digest(cases[k].expected));
      assert.equal(wire.type, 'text/plain; charset=us-ascii');
      assert.equal(wire.encoding, k === 0 ? null : 'deflate-raw');
    });
  });

  it('hands git’s text on in pieces of whole lines, which together are the answer', async () => {
    // About 10 MiB of git's text, past what comes whole, lines beyond ASCII: five pieces at least.
    const [left, right] = linesPair('pieces', 140000);
    const expected = diffText(left, right);
    assert.ok(Buffer.byteLength(expected) > 8 * 1024 * 1024, 'the text would come whole');
    const seen = await app.browser.executeAsync(
      function (args, done) {
        const pieces = [];
        const k = window.__KESTROLIN__;
        // Taken in pieces, the call resolves with null; without a taker, with the pieces joined.
        Promise.all([
          k.invoke('run_git_diff', args, { onPiece: (piece) => pieces.push(piece) }),
          k.invoke('run_git_diff', args),
        ]).then(
          ([resolved, joined]) =>
            done({
              count: pieces.length,
              resolved,
              text: pieces.join(''),
              joined,
              whole: pieces.slice(0, -1).every((piece) => piece.endsWith('\n')),
            }),
          (error) => done({ failed: String(error) }),
        );
      },
      { leftPath: left, rightPath: right, ignoreWhitespace: false },
    );
    const shown = JSON.stringify({ ...seen, text: undefined, joined: undefined });
    assert.ok(seen.count >= 5, shown);
    assert.ok(seen.resolved === null && seen.whole, shown);
    assert.ok(seen.text === expected, 'the diff text arrived changed in pieces');
    assert.ok(seen.joined === expected, 'the diff text arrived changed whole');
  });

  it('answers a text of up to 8 MiB whole, also to a call that takes pieces', async () => {
    // A few lines, and about 4 MiB: more than a piece.
    const [left, right] = linesPair('whole', 60000);
    for (const [a, b] of [[files.local, files.remote], [left, right]]) {
      const args = { leftPath: a, rightPath: b, ignoreWhitespace: false };
      const expected = diffText(a, b);
      const seen = await app.browser.executeAsync(function (args, done) {
        const pieces = [];
        const wire = new Promise((resolve) => {
          const r = new XMLHttpRequest();
          r.open('POST', 'kestrolin://localhost/__ipc/run_git_diff');
          r.setRequestHeader('Content-Type', 'application/json');
          r.setRequestHeader('Kestrolin-Accept-Pieces', '1');
          r.onload = () =>
            resolve({ stream: r.getResponseHeader('Kestrolin-Stream'), body: r.response });
          r.send(JSON.stringify(args));
        });
        Promise.all([
          window.__KESTROLIN__.invoke('run_git_diff', args, { onPiece: (p) => pieces.push(p) }),
          wire,
        ]).then(
          ([text, wire]) =>
            done({ text, pieces: pieces.length, stream: wire.stream, same: wire.body === text }),
          (error) => done({ failed: String(error) }),
        );
      }, args);
      assert.ok(seen.text === expected, seen.failed ?? 'the diff text arrived changed');
      assert.deepEqual(
        { ...seen, text: undefined },
        { text: undefined, pieces: 0, stream: null, same: true },
      );
    }
  });

  it('carries a long answer with lone surrogates for bytes that are not UTF-8', async () => {
    // Six arguments of 100 kB with the Latin-1 "é" 0xE9 in every word: more than 1 MiB of JSON.
    const word = Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x20]);
    const extra = Array.from({ length: 6 }, (_, i) =>
      Buffer.concat([Buffer.from(`${i}:`), ...Array(20000).fill(word)]),
    );
    const list = path.join(box.root, 'long-args');
    fs.writeFileSync(list, Buffer.concat(extra.flatMap((a) => [a, Buffer.from([0])])));
    const { browser, end } = await attach(box, {
      script: 'exec bash -c \'mapfile -d "" A < "$ARGS"; exec "$KESTROLIN" "${A[@]}"\'',
      cwd: box.home,
      env: { KESTROLIN: program, ARGS: list },
    });
    try {
      const seen = await browser.executeAsync(function (helpers, done) {
        const { digest, rawCall } = new Function(`${helpers} return { digest, rawCall };`)();
        Promise.all([
          window.__KESTROLIN__.invoke('get_launch_args').then((a) => digest(a.join('\0'))),
          rawCall('get_launch_args', {}, true),
        ]).then(
          ([args, wire]) => done({ args, wire }),
          (error) => done({ failed: String(error) }),
        );
      }, helpers);
      const expected = [
        program,
        ...extra.map((a) => a.toString('latin1').replaceAll('é', '\udce9')),
      ];
      assert.deepEqual(seen.args, digest(expected.join('\0')));
      assert.equal(seen.args.lone, 120000);
      assert.equal(seen.wire.encoding, 'deflate-raw');
    } finally {
      await end();
    }
  });

  it('reads the --merged file but nothing else two folders below HOME', async () => {
    const merged = await invoke(app.browser, 'plugin:fs|read_text_file', { path: files.merged });
    assert.ok(merged.ok, JSON.stringify(merged));
    assert.equal(Buffer.from(merged.value.bytes).toString(), fs.readFileSync(files.merged, 'utf8'));

    const refused = await invoke(app.browser, 'plugin:fs|read_text_file', { path: files.other });
    assert.deepEqual(refused, { ok: false, reason: `forbidden path: ${files.other}` });
    const escape = box.path('repo/sub/../../left.txt');
    assert.ok((await invoke(app.browser, 'plugin:fs|read_text_file', { path: escape })).ok);
    const climb = box.path('../home/repo/sub/other.txt');
    assert.equal(
      (await invoke(app.browser, 'plugin:fs|read_text_file', { path: climb })).ok,
      false,
    );

    const direct = await invoke(app.browser, 'plugin:fs|read_text_file', { path: files.local });
    assert.equal(Buffer.from(direct.value.bytes).toString(), 'one\ntwo\nthree\n');
  });

  it('writes raw bytes to an admitted file and refuses others', async () => {
    const bytes = [0xef, 0xbb, 0xbf, 0x68, 0x69, 0x0a, 0xff];
    const write = (target) =>
      app.browser.executeAsync(
        function (target, bytes, done) {
          window.__KESTROLIN__
            .invoke('plugin:fs|write_text_file', new Uint8Array(bytes), {
              headers: { path: encodeURIComponent(target), options: '{}' },
            })
            .then(
              (v) => done({ ok: true, value: v }),
              (e) => done({ ok: false, reason: e }),
            );
        },
        target,
        bytes,
      );
    // The answer names what the file now holds.
    const sha256 = crypto.createHash('sha256').update(Buffer.from(bytes)).digest('hex');
    assert.deepEqual(await write(files.merged), {
      ok: true,
      value: { size: bytes.length, sha256 },
    });
    assert.deepEqual([...fs.readFileSync(files.merged)], bytes);
    assert.deepEqual(await write(files.other), {
      ok: false,
      reason: `forbidden path: ${files.other}`,
    });
    assert.equal(fs.readFileSync(files.other, 'utf8'), 'not admitted\n');
  });

  it('delivers a page emit to that page and answers the access check', async () => {
    const { browser } = app;
    await browser.executeAsync(function (done) {
      const k = window.__KESTROLIN__;
      window.__seen = [];
      const handler = k.registerCallback((e) => window.__seen.push(e), false);
      k.invoke('plugin:event|listen', { event: 'show-about', target: { kind: 'Any' }, handler })
        .then(() => k.invoke('plugin:event|emit', { event: 'show-about' }))
        .then(done, done);
    });
    const seen = await pageWait(browser, () => window.__seen.length && window.__seen);
    assert.equal(seen.length, 1);
    assert.equal(seen[0].event, 'show-about');
    assert.equal(seen[0].payload, null);
    assert.equal(typeof seen[0].id, 'number');

    assert.deepEqual(await invoke(browser, 'plugin:window|start_dragging'), {
      ok: false,
      reason: 'Command plugin:window|start_dragging not allowed by ACL',
    });
    assert.deepEqual(await invoke(browser, 'plugin:nothing|here'), {
      ok: false,
      reason: 'Command plugin:nothing|here not allowed by ACL',
    });
    assert.deepEqual(await invoke(browser, 'no_such_command'), {
      ok: false,
      reason: 'command no_such_command not found',
    });
    assert.deepEqual(await invoke(browser, 'plugin:app|version'), { ok: true, value: '1.0.0' });
    const url = await invoke(browser, 'plugin:opener|open_url', { url: 'file:///etc/passwd' });
    assert.deepEqual(url, { ok: false, reason: 'Not allowed to open url file:///etc/passwd' });
  });
});
