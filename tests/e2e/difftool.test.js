// git difftool with the integration set up: git starts the program through the launcher, and the
// window shows the comparison of the file's two versions. git runs the launcher itself, so the
// driver attaches to the running program's inspector server instead of starting a program.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  attach,
  dismissOnboarding,
  git,
  invoke,
  launch,
  pageWait,
  pasteGitCommands,
  sandbox,
  screenshot,
  sleep,
  text,
} from './harness.js';

const shots = process.env.KESTROLIN_E2E_SHOTS;

// Waits for the diff view or an error, and says which ('diff' or the error's text).
const diffOrError = (browser) =>
  pageWait(
    browser,
    () =>
      (document.querySelector('.diff-view') && 'diff') ||
      document.querySelector('.error, [class*="error"]')?.textContent?.trim(),
    15000,
  );

describe('git difftool through the integration', { timeout: 180000 }, () => {
  let box;
  let repo;
  let browser;
  let end;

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
    await end?.();
    box?.remove();
  });

  it('starts the program on the two versions and shows their comparison', async () => {
    // The launcher starts the program in git's process group; the shell keeps the bus alive.
    ({ browser, end } = await attach(box, {
      script: 'git difftool notes.txt && exec sleep 600',
      cwd: repo,
    }));

    const launchArgs = await invoke(browser, 'get_launch_args');
    assert.equal(launchArgs.value[1], '--local');
    assert.deepEqual(launchArgs.value.slice(3), ['--remote', path.join(repo, 'notes.txt')]);

    const shown = await diffOrError(browser);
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

  it('the commands the settings show, pasted in a shell with ~/.local/bin on PATH, start it too', async () => {
    await end();
    end = null;
    const app = await launch(box);
    const env = await pasteGitCommands(box, app.browser);
    await app.end();
    const cmd = await git(box, ['config', '--global', 'difftool.kestrolin.cmd']);
    assert.equal(cmd.stdout, 'kestrolin-git "$LOCAL" "$REMOTE"\n');

    ({ browser, end } = await attach(box, {
      script: 'git difftool notes.txt && exec sleep 600',
      cwd: repo,
      env,
    }));
    const shown = await diffOrError(browser);
    assert.equal(shown, 'diff');
    assert.equal(await text(browser, '.word-hl-added'), 'BETA');
  });
});
