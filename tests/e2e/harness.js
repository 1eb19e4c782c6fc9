// Starts the real program for end-to-end tests: a sandboxed HOME per test, WebKitWebDriver
// under its own session bus, and a WebdriverIO session on the program's window. The display
// (Xvfb) is started by ./run; every process a test starts is ended by its process group.

import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const program = process.env.KESTROLIN_PROGRAM ?? path.join(repo, 'build/kestrolin');
const underTest = path.join(here, 'bin/kestrolin-under-test');
const run = promisify(execFile);
/** Resolves after `ms` milliseconds. */
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The trimmed text of the page's first element that matches `selector`, or null. */
export const text = (browser, selector) =>
  browser.execute((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);

/** A fresh HOME with its XDG folders and an isolated git; APPDATA unset. */
export function sandbox(name = 'test') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `kestrolin-e2e-${name}-`));
  const home = path.join(root, 'home');
  const dirs = {
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
  };
  for (const dir of [home, ...Object.values(dirs)])
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const env = { ...process.env, HOME: home, ...dirs };
  delete env.APPDATA;
  delete env.WEBKIT_INSPECTOR_SERVER;
  Object.assign(env, {
    GIT_CONFIG_GLOBAL: path.join(home, '.gitconfig'),
    GIT_CONFIG_NOSYSTEM: '1',
    NO_AT_BRIDGE: '1',
    LANG: 'C.UTF-8',
  });
  return {
    root,
    home,
    env,
    /** Absolute path below HOME. */
    path: (rel) => path.join(home, rel),
    /** Writes a file below HOME (folders made) and returns its absolute path. */
    write(rel, content) {
      const file = path.join(home, rel);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, content);
      return file;
    },
    /** The application's folder under the roaming application-data folder. */
    appDir: () => path.join(dirs.XDG_DATA_HOME, 'com.pemberfox.kestrolin'),
    remove: () => fs.rmSync(root, { recursive: true, force: true }),
  };
}

/** A TCP port on 127.0.0.1 that nothing listens on now. */
export async function freePort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

/** Resolves once something accepts connections on the port of 127.0.0.1. */
export async function waitForPort(port, timeoutMs = 15000) {
  for (let waited = 0; waited < timeoutMs; waited += 100) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.destroy();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await sleep(100);
  }
  throw new Error(`nothing listens on port ${port}`);
}

// The process groups started and not yet ended; a test file that ends early (a failed test, a
// missed end()) still ends them when its process exits.
const groups = new Set();
process.on('exit', () => {
  for (const pid of groups) {
    try {
      process.kill(-pid, 'SIGTERM');
    } catch {}
  }
});

/** Starts `command` as the leader of a process group of its own, ended by endGroup. */
export function spawnGroup(command, args, options) {
  const child = spawn(command, args, { ...options, detached: true });
  if (child.pid) groups.add(child.pid);
  return child;
}

/** Ends the process group of a child started by spawnGroup. */
export function endGroup(child) {
  groups.delete(child.pid);
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {}
}

/**
 * Starts the program with `args` through WebKitWebDriver. Resolves with
 * { browser, exited(): Promise<code>, end(), pid() }.
 */
export async function launch(box, { args = [], env = {} } = {}) {
  const port = await freePort();
  const exitFile = path.join(box.root, `exit-${port}`);
  const driverEnv = {
    ...box.env,
    ...env,
    KESTROLIN_E2E_PROGRAM: program,
    KESTROLIN_E2E_EXIT_FILE: exitFile,
  };
  const log = fs.openSync(path.join(box.root, `driver-${port}.log`), 'a');
  const driver = spawnGroup('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`], {
    env: driverEnv,
    stdio: ['ignore', log, log],
  });
  fs.closeSync(log);
  let browser;
  try {
    for (let i = 0; ; i++) {
      try {
        const res = await fetch(`http://127.0.0.1:${port}/status`);
        if (res.ok) break;
      } catch {}
      if (i > 100) throw new Error('WebKitWebDriver did not start');
      await sleep(100);
    }
    browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'error',
      connectionRetryCount: 0,
      capabilities: {
        browserName: 'kestrolin',
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary: underTest, args },
      },
    });
    // The session may begin before the window's page has loaded.
    await browser.waitUntil(
      () =>
        browser.execute(
          () =>
            location.href.startsWith('kestrolin://localhost/') &&
            document.readyState === 'complete',
        ),
      { timeout: 15000, interval: 100, timeoutMsg: 'the page did not load' },
    );
  } catch (err) {
    await browser?.deleteSession().catch(() => {});
    endGroup(driver);
    throw err;
  }
  const exited = async (timeoutMs = 15000) => {
    for (let waited = 0; waited < timeoutMs; waited += 50) {
      if (fs.existsSync(exitFile)) {
        const text = fs.readFileSync(exitFile, 'utf8').trim();
        if (text) return Number(text);
      }
      await sleep(50);
    }
    throw new Error('the program did not exit');
  };
  const end = async () => {
    // A session that no longer answers must not keep the test waiting.
    await Promise.race([browser.deleteSession().catch(() => {}), sleep(10000)]);
    endGroup(driver);
  };
  const pid = () => Number(fs.readFileSync(`${exitFile}.pid`, 'utf8').trim());
  return { browser, exited, end, pid };
}

/**
 * Runs `script` with sh in `cwd`, under a session bus of its own and with the inspector server
 * open, and attaches a WebDriver session to the program that it starts (git's launcher starts it,
 * and it inherits the server's address). Resolves with { browser, end() }; end() closes the
 * session and ends the script's and the driver's process groups.
 */
export async function attach(box, { script, cwd, env = {} }) {
  const inspector = await freePort();
  const groups = [];
  let browser;
  const end = async () => {
    if (browser) await Promise.race([browser.deleteSession().catch(() => {}), sleep(10000)]);
    for (const child of groups) endGroup(child);
  };
  try {
    groups.push(
      spawnGroup('dbus-run-session', ['--', 'sh', '-c', script], {
        cwd,
        env: {
          ...box.env,
          ...env,
          WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
        },
        stdio: 'ignore',
      }),
    );
    await waitForPort(inspector);
    const port = await freePort();
    groups.push(
      spawnGroup('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspector}`], {
        env: box.env,
        stdio: 'ignore',
      }),
    );
    await waitForPort(port);
    browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'error',
      capabilities: {
        browserName: 'kestrolin',
        'wdio:enforceWebDriverClassic': true,
      },
    });
  } catch (err) {
    await end();
    throw err;
  }
  return { browser, end };
}

/** Calls a host command from the page; resolves with {ok, value} or {ok: false, reason}. */
export async function invoke(browser, name, args, options) {
  return browser.executeAsync(
    function (name, args, options, done) {
      window.__KESTROLIN__
        .invoke(name, args, options)
        .then((value) => {
          if (value instanceof ArrayBuffer) value = { bytes: Array.from(new Uint8Array(value)) };
          done({ ok: true, value });
        })
        .catch((error) => done({ ok: false, reason: error }));
    },
    name,
    args ?? {},
    options ?? {},
  );
}

/** Closes the first-launch onboarding sheet through its own button, when it shows. */
export async function dismissOnboarding(browser) {
  const button = await browser.$('button=Get Started');
  if (await button.isExisting()) await button.click();
}

/** Waits until `fn` (run in the page) returns a truthy value, and returns it. */
export async function pageWait(browser, fn, timeoutMs = 10000) {
  for (let waited = 0; ; waited += 100) {
    const value = await browser.execute(fn);
    if (value) return value;
    if (waited > timeoutMs) {
      throw new Error(`timed out waiting in the page for ${fn} (last: ${JSON.stringify(value)})`);
    }
    await sleep(100);
  }
}

/** Runs the program without WebDriver and collects its exit code and output. */
export function runProgram(box, { args = [], env = {}, timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawnGroup('dbus-run-session', ['--', program, ...args], {
      env: { ...box.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      endGroup(child);
      reject(new Error(`the program did not end within ${timeoutMs} ms`));
    }, timeoutMs);
    child.on('close', (code) => {
      clearTimeout(timer);
      endGroup(child);
      resolve({ code, stdout, stderr });
    });
  });
}

/** xdotool with the sandbox's display; resolves with its output, trimmed. */
export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

// Keyboard menus under a display without a window manager may miss a key that comes before
// the menu is up; `done` tells when a sequence took effect, and it is tried up to three times.
export async function keysUntil(id, names, done) {
  for (let attempt = 0; attempt < 3; attempt++) {
    await keys(id, ...names);
    for (let waited = 0; waited < 2000; waited += 100) {
      if (await done()) return;
      await sleep(100);
    }
  }
}

/** Presses the keys one after another in the window `id`, as xdotool names them. */
export async function keys(id, ...names) {
  await xdotool('windowfocus', id);
  await sleep(300);
  // Each key after the menu has had time to open or move.
  for (const name of names) {
    await xdotool('key', name);
    await sleep(300);
  }
}

/** The X window id of the program's window (its title is "Kestrolin"); of `app`'s when given. */
export async function windowId(app) {
  const owner = app ? ['--pid', String(app.pid())] : [];
  for (let i = 0; i < 50; i++) {
    const ids = await xdotool('search', '--onlyvisible', ...owner, '--name', '^Kestrolin$').catch(
      () => '',
    );
    if (ids) return ids.split('\n').pop();
    await sleep(100);
  }
  throw new Error('no Kestrolin window on the display');
}

/**
 * Drags `files` out of another program's window (tools/drag-source, shown at 1300,100 on the
 * screen) through `waypoints` (screen pixels) and lets go at the last one. Resolves with the
 * source program once the button is up; the caller ends it when the drop has been taken.
 */
export async function dragFiles(box, files, waypoints) {
  const source = spawn(await tool('drag-source'), ['1300', '100', ...files], {
    env: box.env,
    stdio: 'ignore',
  });
  try {
    for (let i = 0; i < 50; i++) {
      if (await xdotool('search', '--onlyvisible', '--name', '^drag-source$').catch(() => ''))
        break;
      await sleep(100);
    }
    await xdotool('mousemove', '1350', '150');
    await sleep(200);
    await xdotool('mousedown', '1');
    for (const [x, y] of [[1340, 160], [1300, 200], ...waypoints]) {
      await xdotool('mousemove', String(x), String(y));
      await sleep(150);
    }
    await xdotool('mouseup', '1');
  } catch (err) {
    process.kill(source.pid);
    throw err;
  }
  return source;
}

/**
 * The git commands of the settings panel's "View git config commands", pasted into `sh` as a
 * user would, with `~/.local/bin` first on PATH as a login shell has it once the folder exists.
 * Resolves with the environment of that shell, for the git runs that follow.
 */
export async function pasteGitCommands(box, browser) {
  // Sent again until the page, which subscribes once it has started, has opened Settings.
  await browser.waitUntil(
    async () => {
      await invoke(browser, 'plugin:event|emit', { event: 'show-settings' });
      return browser.execute(() => document.querySelector('.disclosure-btn') !== null);
    },
    { timeout: 15000, interval: 200, timeoutMsg: 'Settings did not open' },
  );
  await (await browser.$('button=View git config commands')).click();
  const commands = await pageWait(browser, () => document.querySelector('.code-block')?.textContent);
  const env = { PATH: `${box.path('.local/bin')}:${box.env.PATH}` };
  await run('sh', ['-c', commands], { env: { ...box.env, ...env }, cwd: box.home });
  return env;
}

/** Runs git in the sandbox's environment. */
export async function git(box, args, cwd) {
  return run('git', args, { env: box.env, cwd: cwd ?? box.home })
    .then((r) => ({ code: 0, ...r }))
    .catch((err) => ({
      code: err.code,
      stdout: err.stdout,
      stderr: err.stderr,
    }));
}

/** Builds tools/<name>.c (GTK) once per run and returns the program's path. */
export async function tool(name) {
  const binary = path.join(os.tmpdir(), `kestrolin-e2e-${name}`);
  if (!fs.existsSync(binary)) {
    const flags = (await run('pkg-config', ['--cflags', '--libs', 'gtk+-3.0'])).stdout
      .trim()
      .split(/\s+/);
    await run('cc', ['-O2', '-o', binary, path.join(here, `tools/${name}.c`), ...flags]);
  }
  return binary;
}

/**
 * The screen point (for xdotool) of a point of the page, in the page's own coordinates (as
 * getBoundingClientRect gives them): the page starts below the window's menu bar.
 */
export async function onScreen(browser, x, y) {
  const [left, top] = await browser.execute(() => [
    window.screenX,
    window.screenY + window.outerHeight - window.innerHeight,
  ]);
  return [Math.round(left + x), Math.round(top + y)];
}

/** Presses the middle of the status bar, where nothing takes the press, and waits for the
 *  keyboard focus to leave the lists. */
export async function pressStatusBar(browser) {
  const bar = await browser.execute(() => {
    const r = document.querySelector('.sb-spacer').getBoundingClientRect();
    return [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
  });
  const [x, y] = await onScreen(browser, ...bar);
  await xdotool('mousemove', String(x), String(y), 'click', '1');
  await pageWait(browser, () => !document.activeElement?.closest('.list-selectable'));
}

/** The text on the display's clipboard, as another program would paste it. */
export async function clipboardText() {
  const { stdout } = await run(await tool('clipboard-text'), [], { maxBuffer: 256 * 1024 * 1024 });
  return stdout;
}

/** Saves the whole display as a PNG. */
export async function screenshot(file) {
  await run(await tool('x11-shot'), [file]);
}

/** Resolves with a file's text, trimmed, once it ends with a line feed (a script's status). */
export async function waitForFile(file, timeoutMs = 20000) {
  for (let waited = 0; waited < timeoutMs; waited += 100) {
    if (fs.existsSync(file)) {
      const text = fs.readFileSync(file, 'utf8');
      if (text.endsWith('\n')) return text.trim();
    }
    await sleep(100);
  }
  throw new Error(`${file} was not written`);
}

const GIT_ID = ['-c', 'user.name=Test', '-c', 'user.email=test@example.org'];

/**
 * A repository below HOME whose merge of `topic` into `main` leaves the file `name` (a text, or
 * the bytes of a name that is not UTF-8) in conflict. Resolves with { repo, file, conflicted };
 * `file` is a Buffer when `name` is.
 */
export async function conflictedRepo(box, folder, style, name = 'notes.txt') {
  const repo = box.path(folder);
  const file = Buffer.isBuffer(name)
    ? Buffer.concat([Buffer.from(`${repo}/`), name])
    : path.join(repo, name);
  const steps = [
    () => ['init', '-q', '-b', 'main'],
    () => (fs.writeFileSync(file, 'alpha\nbeta\ngamma\n'), ['add', '-A']),
    () => [...GIT_ID, 'commit', '-qm', 'base'],
    () => ['checkout', '-q', '-b', 'topic'],
    () => (
      fs.writeFileSync(file, 'alpha\nbeta from topic\ngamma\n'),
      [...GIT_ID, 'commit', '-qam', 'topic']
    ),
    () => ['checkout', '-q', 'main'],
    () => (
      fs.writeFileSync(file, 'alpha\nbeta from main\ngamma\n'),
      [...GIT_ID, 'commit', '-qam', 'main']
    ),
  ];
  fs.mkdirSync(repo, { recursive: true });
  for (const step of steps) {
    const r = await git(box, step(), repo);
    if (r.code !== 0) throw new Error(`git failed: ${r.stderr}`);
  }
  const merge = await git(
    box,
    [...GIT_ID, '-c', `merge.conflictStyle=${style}`, 'merge', 'topic'],
    repo,
  );
  if (merge.code !== 1) throw new Error(`the merge did not conflict: ${merge.stdout}`);
  return { repo, file, conflicted: fs.readFileSync(file, 'utf8') };
}

/** The names of the unmerged files of `repo`, as git lists them. */
export const unmerged = async (box, repo) =>
  (await git(box, ['diff', '--name-only', '--diff-filter=U'], repo)).stdout.trim();

/**
 * Closes the window as the user does; the session ends with it. Straight to the driver: the
 * program may put the close off for a moment (a save on its way), and the client would then
 * switch to the window it still finds, which is gone by the time it asks.
 */
export async function closeWindow(browser) {
  const { hostname, port } = browser.options;
  await fetch(`http://${hostname}:${port}/session/${browser.sessionId}/window`, {
    method: 'DELETE',
  }).catch(() => {});
}
