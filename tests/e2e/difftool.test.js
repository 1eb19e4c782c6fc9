// git difftool with the integration set up: git starts the program through the launcher, and the
// window shows the comparison of the file's two versions. git runs the launcher itself, so the
// driver attaches to the running program's inspector server instead of starting a program.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { remote } from 'webdriverio';
import { dismissOnboarding, git, invoke, launch, pageWait, sandbox, screenshot } from './harness.js';

const shots = process.env.KESTROLIN_E2E_SHOTS;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

async function waitForPort(port, timeoutMs = 15000) {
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

function endGroup(child) {
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {}
}

const text = (browser, selector) =>
  browser.execute((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);

describe('git difftool through the integration', { timeout: 180000 }, () => {
  let box;
  let repo;
  const children = [];
  let browser;

  before(async () => {
    box = sandbox('difftool');
    const app = await launch(box);
    const setup = await invoke(app.browser, 'run_git_setup');
    assert.deepEqual(setup, { ok: true, value: null });
    await app.end();

    repo = box.path('repo');
    box.write('repo/notes.txt', 'alpha\nthe beta line\ngamma\ndelta\n');
    const id = ['-c', 'user.name=Test', '-c', 'user.email=test@example.org'];
    for (const args of [
      ['init', '-q'],
      ['add', 'notes.txt'],
      [...id, 'commit', '-qm', 'first'],
    ]) {
      assert.equal((await git(box, args, repo)).code, 0);
    }
    box.write('repo/notes.txt', 'alpha\nthe BETA line\ngamma\ndelta\nepsilon\n');
  });
  after(async () => {
    await browser?.deleteSession().catch(() => {});
    for (const child of children) endGroup(child);
    box?.remove();
  });

  it('starts the program on the two versions and shows their comparison', async () => {
    const inspector = await freePort();
    const env = { ...box.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` };
    // The launcher starts the program in git's process group; the shell keeps the bus alive.
    const tool = spawn(
      'dbus-run-session',
      ['--', 'sh', '-c', 'git difftool notes.txt && exec sleep 600'],
      { cwd: repo, env, stdio: 'ignore', detached: true },
    );
    children.push(tool);
    await waitForPort(inspector);

    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspector}`], {
      env: box.env,
      stdio: 'ignore',
      detached: true,
    });
    children.push(driver);
    await waitForPort(port);
    browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'error',
      capabilities: { browserName: 'kestrolin', 'wdio:enforceWebDriverClassic': true },
    });

    const launchArgs = await invoke(browser, 'get_launch_args');
    assert.equal(launchArgs.value[1], '--local');
    assert.deepEqual(launchArgs.value.slice(3), ['--remote', path.join(repo, 'notes.txt')]);

    const shown = await pageWait(
      browser,
      () =>
        (document.querySelector('.diff-view') && 'diff') ||
        document.querySelector('.error, [class*="error"]')?.textContent?.trim(),
      15000,
    );
    assert.equal(shown, 'diff');
    assert.equal(await text(browser, '.stat-added'), '+2');
    assert.equal(await text(browser, '.stat-removed'), '−1');
    assert.equal(await text(browser, '.col-filename.left-name'), 'notes.txt');
    assert.equal(await text(browser, '.col-filename.right-name'), 'notes.txt');
    assert.equal(await text(browser, '.word-hl-added'), 'BETA');
    // A first launch shows the onboarding sheet over the comparison.
    await dismissOnboarding(browser);
    if (shots) {
      // Let the window draw the page's latest state first.
      await browser.executeAsync((done) =>
        requestAnimationFrame(() => requestAnimationFrame(done)),
      );
      await sleep(800);
      await screenshot(path.join(shots, 'difftool.png'));
    }
  });
});
