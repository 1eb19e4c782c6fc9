// The last thing asked for is what the window shows: an answer that comes after a later request
// (here from a stand-in git that holds its answer back) changes nothing.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { dismissOnboarding, git, invoke, launch, pageWait, sandbox, sleep, text } from './harness.js';

/** Waits until `test()` holds. */
async function waitFor(test, what, timeoutMs = 30000) {
  for (let waited = 0; waited < timeoutMs; waited += 20) {
    if (test()) return;
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Returns once every answer the host has given the page has been taken: the host's commands
 *  answer in the order called, and the page takes answers in the order they come. */
async function answersTaken(browser) {
  await invoke(browser, 'get_launch_args');
  await browser.executeAsync((done) => requestAnimationFrame(() => setTimeout(done, 0)));
}

describe('the last request wins', { timeout: 180000 }, () => {
  let box;
  let left;
  let right;
  let env;
  let ended; // one line per git run that has ended
  const hold = () => box.path('hold'); // while it exists, git waits for `go`
  const go = () => box.path('go');
  const runs = () => (fs.existsSync(ended) ? fs.readFileSync(ended, 'utf8').split('\n').length - 1 : 0);

  before(async () => {
    box = sandbox('requests');
    const realGit = (await git(box, ['--exec-path'])).stdout.trim() + '/git';
    ended = box.path('ended');
    const bin = box.path('bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(
      path.join(bin, 'git'),
      '#!/bin/sh\n' +
        `if [ -e '${hold()}' ]; then : > '${box.path('waiting')}'; n=0; ` +
        `while [ ! -e '${go()}' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done; fi\n` +
        `'${realGit}' "$@"; status=$?; echo >> '${ended}'; exit $status\n`,
      { mode: 0o755 },
    );
    env = { PATH: `${bin}:${process.env.PATH}` };
    left = box.write('pair/left.txt', 'one\ntwo  \nthree\n');
    right = box.write('pair/right.txt', 'one\ntwo\n3\n');
  });
  after(() => box?.remove());

  async function openPair() {
    fs.rmSync(ended, { force: true });
    const app = await launch(box, { args: ['--local', left, '--remote', right], env });
    await dismissOnboarding(app.browser);
    await pageWait(app.browser, () => document.querySelector('.diff-view') !== null);
    return app;
  }

  it('stays on the welcome screen when a swap answers after Open Files', async () => {
    const app = await openPair();
    const { browser } = app;
    try {
      fs.writeFileSync(hold(), '');
      await browser.$('.swap-btn').click();
      await waitFor(() => fs.existsSync(box.path('waiting')), 'the swap to reach git');
      await browser.$('button=Open Files').click();
      await pageWait(browser, () => document.querySelector('.welcome') !== null);
      fs.writeFileSync(go(), '');
      await waitFor(() => runs() === 2, 'the swap to end');
      await answersTaken(browser);
      assert.equal(await browser.execute(() => document.querySelector('.diff-view')), null);
      assert.equal(await text(browser, '[aria-label="Original file"] .dz-hint'), 'right.txt');
      assert.equal(await text(browser, '.compare-btn'), 'Compare Files →');
    } finally {
      fs.rmSync(hold(), { force: true });
      fs.rmSync(go(), { force: true });
      await app.end();
    }
  });

  it('ends 100 quick clicks of the whitespace switch where 100 clicks lead', async () => {
    const app = await openPair();
    const { browser } = app;
    try {
      const counts = () =>
        browser.execute(() =>
          ['.stat-added', '.stat-removed'].map((s) => document.querySelector(s).textContent),
        );
      const shown = await counts();
      await browser.executeAsync((done) => {
        let clicks = 0;
        const click = () => {
          document.querySelector('button[title*="hitespace"]').click();
          if (++clicks < 100) setTimeout(click, 10);
          else done();
        };
        click();
      });
      await waitFor(() => runs() === 101, 'the 100 comparisons to end');
      await answersTaken(browser);
      const title = await browser.execute(
        () => document.querySelector('button[title*="hitespace"]').title,
      );
      assert.equal(title, 'Ignore whitespace changes');
      assert.deepEqual(await counts(), shown);
    } finally {
      await app.end();
    }
  });
});
