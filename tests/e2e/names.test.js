// File names that hold "\" or bytes that are not UTF-8, end to end: such files are compared,
// merged and exported from the command line and through git. Every byte of their paths crosses
// to the page and back; the page shows "\" as it is and each byte that is not UTF-8 as U+FFFD.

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
  program,
  sandbox,
  text,
  unmerged,
  waitForFile,
} from './harness.js';

/** The bytes of a name: texts as UTF-8, numbers as single bytes, buffers as they are. */
const bytes = (...parts) =>
  Buffer.concat(
    parts.map((p) =>
      typeof p === 'string' ? Buffer.from(p) : Buffer.isBuffer(p) ? p : Buffer.from([p]),
    ),
  );
// "café.txt" with its é as the one Latin-1 byte 0xE9, which is no UTF-8.
const CAFE = bytes('caf', 0xe9, '.txt');

describe('file names with backslashes and bytes that are not UTF-8', { timeout: 240000 }, () => {
  let box;
  let dir;
  const ends = [];

  before(async () => {
    box = sandbox('names');
    dir = box.path('work\\dir');
    fs.mkdirSync(dir, { recursive: true });
    const app = await launch(box);
    assert.deepEqual(await invoke(app.browser, 'run_git_setup'), { ok: true, value: null });
    await app.browser.execute(() => localStorage.setItem('hasCompletedOnboarding', 'true'));
    await app.end();
  });
  after(async () => {
    for (const end of ends) await end();
    box?.remove();
  });

  /** Runs `script` (sh) in `cwd` and attaches a session to the program it starts. */
  async function start(script, cwd, env = {}) {
    const { browser, end } = await attach(box, {
      script,
      cwd,
      env: { KESTROLIN: program, DIR: dir, ...env },
    });
    ends.push(end);
    await dismissOnboarding(browser);
    return browser;
  }

  /** Saves the merge and gives the message that the save shows. */
  async function markResolved(browser) {
    await (await browser.$('button=Mark as Resolved')).click();
    return pageWait(browser, () =>
      document.querySelector('.save-success, .save-error')?.textContent?.trim(),
    );
  }

  it('compares and exports from the command line', async () => {
    fs.writeFileSync(bytes(`${dir}/`, CAFE), 'one\ntwo\n');
    const right = path.join(dir, 'back\\slash\\n.txt');
    fs.writeFileSync(right, 'one\nTWO\n');
    // The save dialog's answer names a file that is not UTF-8 either (JSON: "\udce9").
    const answers = path.join(box.root, 'answers.json');
    fs.writeFileSync(answers, JSON.stringify([`${dir}/out-\udce9.patch`]));
    const browser = await start(
      // printf turns \351 into the byte.
      `exec "$KESTROLIN" --local "$(printf '%s/caf\\351.txt' "$DIR")" --remote "$RIGHT"`,
      dir,
      { RIGHT: right, KESTROLIN_TEST_DIALOG_ANSWERS: answers },
    );
    const shown = await pageWait(
      browser,
      () =>
        (document.querySelector('.diff-view') && 'diff') ||
        document.querySelector('.error')?.textContent,
      15000,
    );
    assert.equal(shown, 'diff');
    assert.equal(await text(browser, '.col-filename.left-name'), 'caf\uFFFD.txt');
    assert.equal(await text(browser, '.col-filename.right-name'), 'back\\slash\\n.txt');
    assert.equal(
      await browser.execute(() => document.querySelector('.col-filename.left-name').title),
      `${dir}/caf\uFFFD.txt`,
    );
    assert.equal(await text(browser, '.stat-added'), '+1');
    assert.equal(await text(browser, '.stat-removed'), '−1');

    await (await browser.$('button=Export Patch')).click();
    const patch = bytes(`${dir}/out-`, 0xe9, '.patch');
    await browser.waitUntil(() => fs.existsSync(patch), { timeoutMsg: 'no patch written' });
    await browser.waitUntil(() => fs.readFileSync(patch).includes('+TWO\n'));
    const written = fs.readFileSync(patch);
    assert.deepEqual(
      written.subarray(0, written.indexOf('\n')),
      bytes('diff --git a/', CAFE, ' b/back\\slash\\n.txt'),
    );
    assert.ok(written.includes(bytes('\n--- a/', CAFE, '\n+++ b/back\\slash\\n.txt\n')));
  });

  it('merges from the command line', async () => {
    const file = bytes(`${dir}/merge-`, CAFE);
    fs.writeFileSync(file, 'a\n<<<<<<< ours\nmine\n=======\ntheirs\n>>>>>>> theirs\nz\n');
    const browser = await start(
      'M=$(printf \'%s/merge-caf\\351.txt\' "$DIR"); exec "$KESTROLIN" --local "$M" --remote "$M" --merged "$M"',
      dir,
    );
    await pageWait(
      browser,
      () => document.querySelector('.merge-view [data-index], .merge-view .state-view'),
      15000,
    );
    assert.equal(await text(browser, '.col-header-filename'), 'merge-caf\uFFFD.txt');
    await (await browser.$('button=Use Theirs')).click();
    assert.equal(await markResolved(browser), 'Saved to merge-caf\uFFFD.txt');
    assert.equal(fs.readFileSync(file, 'utf8'), 'a\ntheirs\nz\n');
  });

  it('merges through git mergetool and compares through git difftool', async () => {
    const { repo, file } = await conflictedRepo(box, 'repo\\dir', 'merge', CAFE);
    const status = path.join(box.root, 'mergetool.status');
    let browser = await start('git mergetool --no-prompt; echo $? > "$STATUS"', repo, {
      STATUS: status,
    });
    await pageWait(
      browser,
      () => document.querySelector('.merge-view [data-index], .merge-view .state-view'),
      15000,
    );
    assert.equal(await text(browser, '.col-header-filename'), 'caf\uFFFD.txt');
    // The page holds the path's bytes: the merged file it was given is the repository's own.
    assert.equal(
      await browser.executeAsync((repo, done) => {
        window.__KESTROLIN__
          .invoke('get_launch_args')
          .then((args) => done(args[args.indexOf('--merged') + 1] === `${repo}/caf\udce9.txt`));
      }, repo),
      true,
    );
    await (await browser.$('button=Use Mine')).click();
    assert.equal(await markResolved(browser), 'Saved to caf\uFFFD.txt');
    await closeWindow(browser);
    assert.equal(await waitForFile(status), '0');
    assert.equal(fs.readFileSync(file, 'utf8'), 'alpha\nbeta from main\ngamma\n');
    assert.equal(await unmerged(box, repo), '');

    const id = ['-c', 'user.name=Test', '-c', 'user.email=test@example.org'];
    assert.equal((await git(box, [...id, 'commit', '-qm', 'merged'], repo)).code, 0);
    fs.writeFileSync(file, 'alpha\nbeta changed\ngamma\n');
    browser = await start('git difftool && exec sleep 600', repo);
    await pageWait(browser, () => document.querySelector('.diff-view'), 15000);
    assert.equal(await text(browser, '.col-filename.left-name'), 'caf\uFFFD.txt');
    assert.equal(await text(browser, '.col-filename.right-name'), 'caf\uFFFD.txt');
    assert.equal(await text(browser, '.stat-added'), '+1');
  });
});
