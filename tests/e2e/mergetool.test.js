// git mergetool with the integration set up: git runs the launcher, the launcher starts the
// program on the conflicted file and waits for it, and git takes the launcher's verdict. git
// starts the program itself, so the driver attaches to the program's inspector server.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  attach,
  closeWindow,
  conflictedRepo,
  dismissOnboarding,
  git,
  invoke,
  launch,
  pageWait,
  pasteGitCommands,
  sandbox,
  unmerged,
  waitForFile,
} from './harness.js';

describe('git mergetool through the integration', { timeout: 240000 }, () => {
  let box;
  const ends = [];

  before(async () => {
    box = sandbox('mergetool');
    const app = await launch(box);
    assert.deepEqual(await invoke(app.browser, 'run_git_setup'), {
      ok: true,
      value: null,
    });
    await app.browser.execute(() => localStorage.setItem('hasCompletedOnboarding', 'true'));
    await app.end();
    const trust = await git(box, ['config', '--global', 'mergetool.kestrolin.trustExitCode']);
    assert.equal(trust.stdout.trim(), 'true');
  });
  after(async () => {
    for (const end of ends) await end();
    box?.remove();
  });

  /** Runs `git mergetool` in `repo` and attaches a session to the program that git starts. */
  async function mergetool(repo, env = {}) {
    const status = path.join(repo, '..', `${path.basename(repo)}.status`);
    const { browser, end } = await attach(box, {
      script: 'git mergetool --no-prompt; echo $? > "$STATUS"',
      cwd: repo,
      env: { ...env, STATUS: status },
    });
    ends.push(end);
    await pageWait(
      browser,
      () => document.querySelector('.merge-view [data-index], .merge-view .state-view'),
      15000,
    );
    await dismissOnboarding(browser);
    return { browser, status: () => waitForFile(status) };
  }

  async function save(browser) {
    await (await browser.$('button=Mark as Resolved')).click();
    const saved = await pageWait(browser, () =>
      document.querySelector('.save-success, .save-error')?.textContent?.trim(),
    );
    assert.equal(saved, 'Saved to notes.txt');
  }

  it('records the file as resolved once it is saved without markers', async () => {
    const { repo, file } = await conflictedRepo(box, 'resolved', 'diff3');
    const { browser, status } = await mergetool(repo);

    const args = (await invoke(browser, 'get_launch_args')).value;
    assert.deepEqual(
      args.filter((_, k) => k % 2 === 1),
      ['--local', '--remote', '--base', '--merged'],
    );
    assert.ok(
      args.slice(1).every((a, k) => k % 2 === 0 || path.isAbsolute(a)),
      args.join(' '),
    );
    assert.equal(args[8], file);
    assert.deepEqual(
      await browser.execute(() =>
        [...document.querySelectorAll('.conflict-row .conflict-cell')].map((c) => c.textContent),
      ),
      ['beta from main', 'beta', 'beta from topic'],
    );

    await (await browser.$('button=Use Both')).click();
    await (await browser.$('button=Mine then Theirs')).click();
    await save(browser);
    await closeWindow(browser);

    // git's run ends only after the launcher's wait, that is, after the program has ended.
    assert.equal(await status(), '0');
    assert.equal(fs.readFileSync(file, 'utf8'), 'alpha\nbeta from topic\nbeta from main\ngamma\n');
    assert.equal(await unmerged(box, repo), '');
    const staged = await git(box, ['diff', '--cached', '--name-only'], repo);
    assert.equal(staged.stdout.trim(), 'notes.txt');
    assert.equal(fs.existsSync(`${file}.orig`), false);
  });

  it('leaves the file unresolved when it is saved with a marker line left', async () => {
    const { repo, file, conflicted } = await conflictedRepo(box, 'marked', 'merge');
    const { browser, status } = await mergetool(repo);

    await (await browser.$('button=Edit Manually')).click();
    const field = await browser.$('.modal-textarea');
    await field.clearValue();
    await field.addValue('<<<<<<< still here');
    await (await browser.$('button=Use This')).click();
    await save(browser);
    assert.equal(fs.readFileSync(file, 'utf8'), 'alpha\n<<<<<<< still here\ngamma\n');
    await closeWindow(browser);

    assert.equal(await status(), '1');
    assert.equal(await unmerged(box, repo), 'notes.txt');
    // git puts the conflicted text back when the tool reports failure.
    assert.equal(fs.readFileSync(file, 'utf8'), conflicted);
  });

  it('the commands the settings show, pasted in a shell with ~/.local/bin on PATH, work too', async () => {
    const app = await launch(box);
    const env = await pasteGitCommands(box, app.browser);
    await app.end();
    const cmd = await git(box, ['config', '--global', 'mergetool.kestrolin.cmd']);
    assert.equal(cmd.stdout, 'kestrolin-git "$LOCAL" "$REMOTE" "$BASE" "$MERGED"\n');

    const { repo, file } = await conflictedRepo(box, 'pasted', 'merge');
    const { browser, status } = await mergetool(repo, env);
    await (await browser.$('button=Use Theirs')).click();
    await save(browser);
    await closeWindow(browser);
    assert.equal(await status(), '0');
    assert.equal(fs.readFileSync(file, 'utf8'), 'alpha\nbeta from topic\ngamma\n');
    assert.equal(await unmerged(box, repo), '');
  });
});
