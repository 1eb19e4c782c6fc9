// Start-up failures end the process with 101 and say why on the error stream; a launch
// comparison slower than the page's grace time shows the title bar and the welcome screen busy.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import {
  dismissOnboarding,
  git,
  keysUntil,
  launch,
  pageWait,
  runProgram,
  sandbox,
  screenshot,
  text,
  windowId,
} from './harness.js';

describe('a failed start-up', { timeout: 60000 }, () => {
  const box = sandbox('startup');
  after(() => box.remove());

  it('exits 101 when there is no display', async () => {
    const env = { ...box.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const { code, stderr } = await runProgram({ env }, { args: ['--local', 'a'] });
    assert.equal(code, 101);
    assert.match(
      stderr,
      /^kestrolin: thread 'main' failed at host\/shell\/run_app\.cpp:\d+: error while running the application: cannot open the display \(DISPLAY is not set\)$/m,
    );
  });

  it('exits 101 when the application context cannot be built', async () => {
    // Test-only: honoured only while WEBKIT_INSPECTOR_SERVER is set.
    const { code, stderr } = await runProgram(box, {
      env: { KESTROLIN_TEST_FAIL: 'context', WEBKIT_INSPECTOR_SERVER: '127.0.0.1:1' },
    });
    assert.equal(code, 101);
    const lines = stderr.split('\n').filter((l) => l.startsWith('kestrolin:'));
    assert.equal(lines.length, 2, stderr);
    assert.match(
      lines[0],
      /^kestrolin: thread 'gen-app-context' failed at host\/shell\/run_app\.cpp:\d+: /,
    );
    assert.equal(lines[1], 'kestrolin: failed to create the generated application context');
  });

  it('ignores the test-only failure in a normal run', async () => {
    const env = { ...box.env, KESTROLIN_TEST_FAIL: 'context' };
    delete env.DISPLAY;
    const { code, stderr } = await runProgram({ env });
    // It gets as far as the display, so the context was built.
    assert.equal(code, 101);
    assert.match(stderr, /cannot open the display/);
  });
});

describe('a slow launch comparison', { timeout: 180000 }, () => {
  const box = sandbox('slow-launch');
  after(() => box.remove());

  /** Starts the program on a pair with a stand-in git that waits for `go` to exist (a minute
   *  at most) before the real one runs. */
  async function launchSlow(go) {
    const realGit = `${(await git(box, ['--exec-path'])).stdout.trim()}/git`;
    const bin = box.path('bin');
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(
      path.join(bin, 'git'),
      `#!/bin/sh\nn=0; while [ ! -e "$GO" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n` +
        `exec '${realGit}' "$@"\n`,
      { mode: 0o755 },
    );
    const left = box.write('pair/before.txt', 'one\ntwo\n');
    const right = box.write('pair/after.txt', 'one\n2\n');
    return launch(box, {
      args: ['--local', left, '--remote', right],
      env: { PATH: `${bin}:${process.env.PATH}`, GO: go },
    });
  }

  it('shows the title bar and the welcome screen comparing until the rows come', async () => {
    const go = box.path('go');
    const app = await launchSlow(go);
    try {
      const { browser } = app;
      await dismissOnboarding(browser);
      await pageWait(browser, () => document.querySelector('.compare-btn') !== null);
      assert.equal(await text(browser, '.compare-btn'), 'Comparing…');
      assert.equal(await text(browser, '[aria-label="Original file"] .dz-hint'), 'before.txt');
      assert.equal(await text(browser, '[aria-label="Modified file"] .dz-hint'), 'after.txt');
      assert.equal(await text(browser, '.titlebar .seg-btn.active-diff'), 'Diff');
      // The page goes on drawing frames while git runs.
      const frames = await browser.executeAsync((done) => {
        let count = 0;
        const tick = () => (++count < 5 ? requestAnimationFrame(tick) : done(count));
        requestAnimationFrame(tick);
      });
      assert.equal(frames, 5);
      if (process.env.KESTROLIN_E2E_SHOTS)
        await screenshot(path.join(process.env.KESTROLIN_E2E_SHOTS, 'slow-launch.png'));
      fs.writeFileSync(go, '');
      await pageWait(browser, () => document.querySelector('.diff-view') !== null, 30000);
      assert.equal(await text(browser, '.stat-added'), '+1');
    } finally {
      await app.end();
    }
  });

  it('opens Settings and About from the menu while git is still comparing', async () => {
    const go = box.path('go-menu');
    const app = await launchSlow(go);
    try {
      const { browser } = app;
      await dismissOnboarding(browser);
      const id = await windowId(app);
      const shown = (selector) =>
        browser.execute((s) => document.querySelector(s) !== null, selector);
      await keysUntil(id, ['ctrl+comma'], () => shown('.panel-title'));
      assert.equal(await text(browser, '.panel-title'), 'Settings');
      // F10 opens the menu bar on File; Right moves to Help, whose only item is About.
      await keysUntil(id, ['Escape', 'F10', 'Right', 'Down', 'Return'], () =>
        shown('.header-title'),
      );
      assert.equal(await text(browser, '.header-title'), 'About Kestrolin');
      // git has not answered yet.
      assert.equal(await shown('.diff-view'), false);
      fs.writeFileSync(go, '');
      await pageWait(browser, () => document.querySelector('.diff-view') !== null, 30000);
    } finally {
      await app.end();
    }
  });
});
