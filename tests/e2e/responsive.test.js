// The window never waits: git and file work run beside the window, files that would block a
// read or a write are refused, a save at the very end lands whole, a lost web process is
// recovered, and git starts with nothing of the program's own signals or descriptors.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import {
  closeWindow,
  dismissOnboarding,
  endGroup,
  git,
  invoke,
  launch,
  pageWait,
  program,
  sandbox,
  sleep,
  spawnGroup,
} from './harness.js';

const bodyHas = (browser, words) =>
  browser.execute((w) => document.body.textContent.includes(w), words);

/** Waits until `test()` holds, looking every few milliseconds. */
async function waitFor(test, what, timeoutMs = 20000) {
  for (let waited = 0; waited < timeoutMs; waited += 5) {
    if (test()) return;
    await sleep(5);
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Process ids of the processes for which `test({ ppid }, comm)` holds. */
function processes(test) {
  return fs
    .readdirSync('/proc')
    .filter((e) => /^\d+$/.test(e))
    .filter((e) => {
      try {
        const stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        return test({ ppid }, fs.readFileSync(`/proc/${e}/comm`, 'utf8').trim());
      } catch {
        return false;
      }
    })
    .map(Number);
}

/** The program's web processes ("WebKitWebProces", as /proc keeps 15 characters). */
const webProcesses = (pid) =>
  processes((stat, comm) => stat.ppid === pid && comm.startsWith('WebKitWebProc'));

describe('the window never waits', { timeout: 240000 }, () => {
  let box;
  let realGit;
  let left;
  let right;

  before(async () => {
    box = sandbox('responsive');
    realGit = (await git(box, ['--exec-path'])).stdout.trim() + '/git';
    left = box.write('pair/left.txt', 'one\ntwo\nthree\n');
    right = box.write('pair/right.txt', 'one\n2\nthree\n');
  });

  after(() => box?.remove());

  /** A folder holding a stand-in `git` with this shell body, for the front of PATH. */
  function standIn(name, body) {
    const bin = box.path(`bin-${name}`);
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(bin, 'git'), `#!/bin/sh\n${body}\n`, {
      mode: 0o755,
    });
    return { PATH: `${bin}:${process.env.PATH}` };
  }

  it('answers the page and shows the busy label while git runs', async () => {
    // git waits for the test's word (a minute at most).
    const go = box.path('go');
    const env = standIn(
      'slow',
      `n=0; while [ ! -e '${go}' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n` +
        `exec '${realGit}' "$@"`,
    );
    const app = await launch(box, {
      args: ['--local', left, '--remote', right],
      env,
    });
    try {
      await dismissOnboarding(app.browser);
      // A script call is answered while git still runs, and the comparison shows as busy.
      await pageWait(app.browser, () => document.body.textContent.includes('Comparing…'));
      assert.equal(await bodyHas(app.browser, 'Comparing…'), true);
      assert.equal(
        await app.browser.execute(() => document.querySelector('.diff-view') === null),
        true,
      );
      fs.writeFileSync(go, '');
      await pageWait(app.browser, () => document.querySelector('.diff-view') !== null, 30000);
    } finally {
      await app.end();
    }
  });

  it('refuses a named pipe and a link to /dev/zero without waiting', async () => {
    const pipe = box.path('pipe.txt');
    await promisify(execFile)('mkfifo', [pipe]);
    // A link given with --merged admits what it leads to.
    const zero = box.path('merges/zero.txt');
    fs.mkdirSync(path.dirname(zero), { recursive: true });
    fs.symlinkSync('/dev/zero', zero);
    const app = await launch(box, {
      args: ['--local', left, '--remote', right, '--merged', zero],
    });
    try {
      await dismissOnboarding(app.browser);
      // The merge started on the link ends with an error that names it.
      await pageWait(app.browser, () => document.body.textContent.includes('not a regular file'));
      assert.equal(
        await bodyHas(
          app.browser,
          `Could not read file: failed to read ${zero}: not a regular file: it is a character device`,
        ),
        true,
      );
      const refused = `${pipe}: not a regular file: it is a named pipe`;
      const read = await invoke(app.browser, 'plugin:fs|read_text_file', { path: pipe });
      assert.deepEqual(read, { ok: false, reason: `failed to read ${refused}` });
      const written = await app.browser.executeAsync(function (target, done) {
        window.__KESTROLIN__
          .invoke('plugin:fs|write_text_file', new Uint8Array([0x61]), {
            headers: { path: encodeURIComponent(target), options: '{}' },
          })
          .then(
            () => done('written'),
            (e) => done(e),
          );
      }, pipe);
      assert.equal(written, `failed to write ${refused}`);
    } finally {
      await app.end();
    }
  });

  it('refuses a call whose body is larger than 256 MiB, and nothing is written', async () => {
    const target = box.write('big/merged.txt', 'old\n');
    const app = await launch(box, {
      args: ['--local', left, '--remote', right, '--merged', target],
    });
    try {
      // Through the channel's runtime, which does not send it, and sent as it is, which the
      // host refuses: the same answer.
      const answers = await app.browser.executeAsync(
        function (target, size, done) {
          const name = 'plugin:fs|write_text_file';
          const headers = { path: encodeURIComponent(target), options: '{}' };
          const bytes = new Uint8Array(size);
          window.__KESTROLIN__.invoke(name, bytes, { headers }).then(
            () => done(['written']),
            (runtime) => {
              const request = new XMLHttpRequest();
              request.open('POST', 'kestrolin://localhost/__ipc/' + encodeURIComponent(name));
              request.setRequestHeader('Content-Type', 'application/octet-stream');
              for (const [key, value] of Object.entries(headers)) {
                request.setRequestHeader(key, value);
              }
              request.onload = () =>
                done([runtime, request.status, JSON.parse(request.responseText)]);
              request.onerror = () => done([runtime, 'no answer']);
              request.send(bytes);
            },
          );
        },
        target,
        256 * 1024 * 1024 + 1,
      );
      const refused =
        "command plugin:fs|write_text_file: the call's body is larger than 256 MiB, the most a call may carry";
      assert.deepEqual(answers, [refused, 400, refused]);
    } finally {
      await app.end();
    }
    assert.equal(fs.readFileSync(target, 'utf8'), 'old\n');
  });

  it('lands a save chosen just before the window closes, and leaves no temporary', async () => {
    const folder = box.path('save');
    const target = box.write('save/merged.txt', 'old content\n');
    const size = 150 * 1024 * 1024;
    const app = await launch(box, { args: ['--merged', target] });
    try {
      await app.browser.execute(
        (target, size) => {
          window.__saved = window.__KESTROLIN__.invoke(
            'plugin:fs|write_text_file',
            new Uint8Array(size).fill(0x61),
            { headers: { path: encodeURIComponent(target), options: '{}' } },
          );
        },
        target,
        size,
      );
      // The host has taken the save once its temporary is there: the window closes at once.
      await waitFor(
        () => fs.readdirSync(folder).some((n) => n.startsWith('.merged.txt.')),
        'the save to begin',
      );
      await closeWindow(app.browser);
      assert.equal(await app.exited(30000), 0);
    } finally {
      await app.end();
    }
    assert.deepEqual(fs.readdirSync(folder), ['merged.txt']);
    const saved = fs.readFileSync(target);
    assert.equal(saved.length, size);
    assert.equal(
      saved.every((b) => b === 0x61),
      true,
    );
  });

  for (const [settled, what] of [
    [false, 'a pair compared when asked'],
    [true, 'a pair compared ahead, its text given to the page'],
  ]) {
    it(`loads the page again, as at launch, when the web process is killed (${what})`, async () => {
      // A WebDriver session ends with its page's process: the program runs on its own here, and a
      // stand-in git tells when the page has asked for the launch comparison; with the pair
      // compared ahead, the host's timeline tells when its text went to the page or the page's
      // call took it.
      const log = box.path(`git-runs-${settled}`);
      const env = standIn('log', `echo run >> '${log}'\nexec '${realGit}' "$@"`);
      const runs = () =>
        fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').length - 1 : 0;
      // Files written just now are compared only when the page asks (no comparison ahead); older
      // ones are compared at launch, and the page is given git's text as it starts.
      const args = [
        '--local',
        box.write(`${settled}/left.txt`, 'a\nb\n'),
        '--remote',
        box.write(`${settled}/right.txt`, 'a\nc\n'),
      ];
      if (settled) await new Promise((done) => setTimeout(done, 2200));
      let stderr = '';
      const child = spawnGroup('dbus-run-session', ['--', program, ...args], {
        env: { ...box.env, ...env, ...(settled ? { KESTROLIN_TIMELINE: '1' } : {}) },
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      child.stderr.on('data', (d) => (stderr += d));
      // Killed as it starts, before it has answered the program, the web process takes the
      // program with it (the engine's own check): the page has loaded first.
      const taken = () =>
        /launch comparison given to the page$|call run_git_diff$/m.test(stderr) &&
        /load finished$/m.test(stderr);
      try {
        const host = () =>
          processes((stat, comm) => comm === 'kestrolin' && stat.ppid === child.pid)[0];
        await waitFor(() => host() && webProcesses(host()).length === 1, 'the web process');
        // The page has asked for the comparison, or git compared the pair ahead of it.
        await waitFor(() => runs() === 1, 'the page to compare');
        if (settled) await waitFor(taken, 'the page to load, the comparison ahead taken');
        const [web] = webProcesses(host());
        process.kill(web, 'SIGKILL');
        // A new page, started as at launch, asks for the same comparison again.
        await waitFor(() => runs() === 2, 'the page to compare again', 30000);
        const [again] = webProcesses(host());
        assert.ok(again && again !== web, 'no new web process');
        assert.match(
          stderr,
          /^kestrolin: the web process of the window main ended unexpectedly; loading the page again$/m,
        );
      } finally {
        endGroup(child);
      }
    });
  }

  it('starts git with default signals, an empty mask and only descriptors 0-2', async () => {
    const report = box.path('git-report');
    // The shell reports what it was given; `ls` runs in its place (its own listing of the
    // folder aside), so the shell's own descriptors are gone and those from the program stay.
    const env = standIn(
      'report',
      `grep -E '^Sig(Blk|Ign):' /proc/$$/status > '${report}.signals'\n` +
        `exec ls -l /proc/self/fd > '${report}.fds'`,
    );
    const app = await launch(box, { env });
    try {
      await invoke(app.browser, 'run_git_diff', {
        leftPath: left,
        rightPath: right,
        ignoreWhitespace: false,
      });
    } finally {
      await app.end();
    }
    assert.equal(
      fs.readFileSync(`${report}.signals`, 'utf8'),
      'SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n',
    );
    const descriptors = fs
      .readFileSync(`${report}.fds`, 'utf8')
      .split('\n')
      .map((l) => l.match(/ (\d+) -> (.*)$/))
      .filter((m) => m && !m[2].startsWith('/proc/'))
      .map((m) => m[1]);
    assert.deepEqual(descriptors, ['0', '1', '2']);
  });
});
