// Calls a page could make to hurt the host: bodies nested without end, paths with a NUL or none
// at all, addresses with control characters, and a git that leaves a process running which
// does not listen. The host refuses each with a clear text, goes on answering, and leaves
// nothing running behind it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeWindow, git, invoke, launch, sandbox, sleep } from './harness.js';

/** In the page: the command called with this very body text; its status and answer. */
function rawCall(name, body) {
  return new Promise((resolve) => {
    const r = new XMLHttpRequest();
    r.open('POST', 'kestrolin://localhost/__ipc/' + encodeURIComponent(name));
    r.setRequestHeader('Content-Type', 'application/json');
    r.onload = () => resolve({ status: r.status, answer: JSON.parse(r.responseText) });
    r.onerror = () => resolve({ status: 'no answer' });
    r.send(body);
  });
}

/** Whether the process is gone (or ended and waiting to be reaped). */
function gone(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z';
  } catch {
    return true;
  }
}

describe('hostile calls', { timeout: 240000 }, () => {
  let box;
  let app;
  let file;

  before(async () => {
    box = sandbox('hostile');
    file = box.write('notes.txt', 'one\ntwo\n');
    app = await launch(box);
  });

  after(async () => {
    await app?.end();
    box?.remove();
  });

  it('refuses bodies nested deeper than 512 levels before reading them, and goes on', async () => {
    const commands = [
      'plugin:fs|read_text_file',
      'run_git_diff',
      'plugin:event|emit',
      'get_launch_args',
      'plugin:dialog|open',
      'plugin:opener|open_url',
      'plugin:window-state|restore_state',
      'plugin:fs|write_text_file',
      'plugin:event|listen',
      'check_git_status',
      'no_such_command',
    ];
    const deepest = ['plugin:fs|read_text_file', 'run_git_diff', 'plugin:event|emit'];
    const depths = [512, 513, 20000, 1000000, 10000000];
    const leaves = ['"\\u0000"', '"\\udc80"', '1'];
    const seen = [];
    // A script per body, with time for bodies of 20 MB to cross under load.
    await app.browser.setTimeout({ script: 120000 });
    for (const depth of depths) {
      for (const leaf of leaves) {
        const some = await app.browser.executeAsync(
          async function (helpers, commands, deepest, depth, leaf, done) {
            const { rawCall } = new Function(`${helpers} return { rawCall };`)();
            // The record itself is the first level.
            const nest = '['.repeat(depth - 1) + leaf + ']'.repeat(depth - 1);
            const body = `{"event":"hostile","payload":${nest}}`;
            const out = [];
            for (const name of commands) {
              // Within the limit a dialog would open. The host's own tests send every command
              // the deepest body; here the three that read theirs first take it.
              if (depth <= 512 && name.startsWith('plugin:dialog|')) continue;
              if (depth > 1000000 && !deepest.includes(name)) continue;
              out.push({ name, depth, leaf, ...(await rawCall(name, body)) });
            }
            done(out);
          },
          `const rawCall = ${rawCall};`,
          commands,
          deepest,
          depth,
          leaf,
        );
        seen.push(...some);
      }
    }
    assert.equal(
      seen.length,
      (commands.length * (depths.length - 1) - 1 + deepest.length) * leaves.length,
    );
    for (const r of seen) {
      const what = `${r.name} at ${r.depth} levels holding ${r.leaf}`;
      if (r.depth > 512) {
        assert.deepEqual(
          [r.status, r.answer],
          [
            400,
            `command ${r.name}: the call's arguments are nested more than 512 levels deep, the most a call may hold`,
          ],
          what,
        );
      } else {
        assert.notEqual(r.status, 'no answer', what);
        assert.doesNotMatch(String(r.answer), /nested/, what);
      }
    }
    assert.deepEqual(
      seen.filter((r) => r.depth === 512 && r.name === 'plugin:event|emit').map((r) => r.status),
      [200, 200, 200],
    );
    assert.equal((await invoke(app.browser, 'get_launch_args')).ok, true);
  });

  it('refuses a path that is empty or holds a NUL, and names it', async () => {
    const diff = (leftPath, rightPath) =>
      invoke(app.browser, 'run_git_diff', { leftPath, rightPath, ignoreWhitespace: false });
    const nul = 'holds a NUL character, which no file name can hold';
    const cases = [
      [diff('', file), 'command run_git_diff: argument leftPath is empty'],
      [diff(file, ''), 'command run_git_diff: argument rightPath is empty'],
      [diff(`${file}\u0000zz`, file), `command run_git_diff: argument leftPath ${nul}`],
      [diff(file, `${file}\u0000`), `command run_git_diff: argument rightPath ${nul}`],
      [
        invoke(app.browser, 'plugin:fs|read_text_file', { path: '' }),
        'command plugin:fs|read_text_file: argument path is empty',
      ],
      [
        invoke(app.browser, 'plugin:fs|read_text_file', { path: `${file}\u0000zz` }),
        `command plugin:fs|read_text_file: argument path ${nul}`,
      ],
      [
        invoke(app.browser, 'plugin:dialog|save', { options: { defaultPath: `${file}\u0000` } }),
        `command plugin:dialog|save: option defaultPath ${nul}`,
      ],
    ];
    for (const header of ['', encodeURIComponent(`${file}\u0000zz`)]) {
      const written = app.browser.executeAsync(function (header, done) {
        window.__KESTROLIN__
          .invoke('plugin:fs|write_text_file', new Uint8Array([0x78]), {
            headers: { path: header, options: '{}' },
          })
          .then(
            (v) => done({ ok: true, value: v }),
            (e) => done({ ok: false, reason: e }),
          );
      }, header);
      const fault = header ? nul : 'is empty';
      cases.push([written, `command plugin:fs|write_text_file: the header path ${fault}`]);
    }
    for (const [answer, reason] of cases) assert.deepEqual(await answer, { ok: false, reason });
    assert.equal(fs.readFileSync(file, 'utf8'), 'one\ntwo\n');
  });

  it('refuses an address holding a control character or a blank', async () => {
    for (const url of [
      'http://x\nfile:///etc/passwd',
      'https://example.com/\u0000',
      'https://example.com/a b',
      'https://example.com/\t',
      'https://example.com/\u007f',
    ]) {
      assert.deepEqual(await invoke(app.browser, 'plugin:opener|open_url', { url }), {
        ok: false,
        reason: `Not allowed to open url ${url}`,
      });
    }
  });

  it('ends with the program what a git left running that does not listen', async () => {
    const realGit = `${(await git(box, ['--exec-path'])).stdout.trim()}/git`;
    const bin = box.path('bin-deaf');
    const pids = box.path('deaf-pids');
    fs.mkdirSync(bin, { recursive: true });
    // One stays on git's output, one leaves it: either outlives git itself.
    fs.writeFileSync(
      path.join(bin, 'git'),
      `#!/bin/sh\n( trap "" TERM; exec sleep 61 ) &\necho $! >> '${pids}'\n` +
        `( trap "" TERM; exec sleep 62 ) >/dev/null 2>&1 &\necho $! >> '${pids}'\n` +
        `exec '${realGit}' "$@"\n`,
      { mode: 0o755 },
    );
    const deaf = await launch(box, { env: { PATH: `${bin}:${process.env.PATH}` } });
    let left = [];
    try {
      // The first answer waits for the sleep that holds git's output; the second call's git
      // leaves only the other kind.
      deaf.browser.execute((file) => {
        window.__KESTROLIN__.invoke('run_git_diff', {
          leftPath: file,
          rightPath: file,
          ignoreWhitespace: false,
        });
      }, file);
      for (
        let i = 0;
        i < 200 && !(fs.existsSync(pids) && fs.readFileSync(pids, 'utf8').split('\n').length > 2);
        i++
      )
        await sleep(50);
      left = fs.readFileSync(pids, 'utf8').trim().split('\n').map(Number);
      assert.equal(left.length, 2);
      await closeWindow(deaf.browser);
      assert.equal(await deaf.exited(30000), 0);
      // The system may take a moment to reap what was killed.
      for (let i = 0; i < 100 && !left.every(gone); i++) await sleep(50);
      assert.deepEqual(
        left.filter((pid) => !gone(pid)),
        [],
      );
    } finally {
      for (const pid of left) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
      await deaf.end();
    }
  });
});
