// Diff mode in the real window: comparisons opened from the command line and from the recent
// list, checked against git's own figures, and driven through the page's controls.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import {
  dismissOnboarding,
  dragFiles,
  git,
  launch,
  pageWait,
  sandbox,
  screenshot,
  sleep,
  text,
} from './harness.js';

const shots = process.env.KESTROLIN_E2E_SHOTS;
const run = promisify(execFile);

async function openDiff(box, left, right, env = {}) {
  const app = await launch(box, { args: ['--local', left, '--remote', right], env });
  await dismissOnboarding(app.browser);
  await pageWait(app.browser, () => document.querySelector('.diff-view') !== null);
  return app;
}

const counts = async (browser) => ({
  added: await text(browser, '.stat-added'),
  removed: await text(browser, '.stat-removed'),
});

/** `git diff --numstat` of the pair, as the status bar writes it. */
async function numstat(box, left, right, ...flags) {
  const r = await git(box, ['diff', '--no-index', '--numstat', ...flags, left, right]);
  const [added, removed] = r.stdout.split('\t');
  return { added: `+${added}`, removed: `−${removed}` };
}

const lines = (list) => list.map((l) => `${l}\n`).join('');

/**
 * Saves the display as it is on the screen, in the light and in the dark set. (WebDriver's own
 * screenshot waits for a compositing frame, which never comes: the window draws without one.)
 */
async function shootBothAppearances(browser, name) {
  if (!shots) return;
  for (const appearance of ['dark', 'light']) {
    await browser.execute(
      (a) => document.documentElement.setAttribute('data-appearance', a),
      appearance,
    );
    await sleep(500);
    await screenshot(path.join(shots, `${name}-${appearance}.png`));
  }
  await browser.execute(() => document.documentElement.removeAttribute('data-appearance'));
}

describe('diff mode in the real window', { timeout: 300000 }, () => {
  let box;
  let app;
  let left;
  let right;

  before(() => {
    box = sandbox('diff');
    // 400 lines: near the top a replaced line, two removed and one added line; further down
    // whitespace-only changes, two removed lines and one more added line.
    const base = Array.from({ length: 400 }, (_, i) => `line ${i + 1} of the file`);
    const changed = base.map((l, i) => {
      if (i === 9) return 'line 10 of the filed';
      if (i === 100 || i === 101) return `    ${l}`;
      if (i === 250) return l.replace(/ /g, '  ');
      return l;
    });
    changed.splice(350, 0, 'another new line');
    changed.splice(300, 2);
    changed.splice(20, 0, 'a new line');
    changed.splice(14, 2);
    left = box.write('work/old/notes.txt', lines(base));
    right = box.write('work/new/notes-v2.txt', lines(changed));
  });
  after(async () => {
    await app?.end();
    box?.remove();
  });

  it('--local and --remote open the split view with git --numstat counts', async () => {
    app = await openDiff(box, left, right);
    const { browser } = app;
    assert.deepEqual(await counts(browser), await numstat(box, left, right));
    assert.equal(await text(browser, '.col-filename.left-name'), 'notes.txt');
    assert.equal(await text(browser, '.col-filename.right-name'), 'notes-v2.txt');
    assert.equal(
      await browser.execute(() => document.querySelector('.col-filename.left-name').title),
      left,
    );
    // The replaced line 10 carries its inline highlight; only the rows near the view are drawn.
    assert.equal(await text(browser, '.word-hl-added'), 'd');
    const drawn = await browser.execute(() => document.querySelectorAll('[id^="row-"]').length);
    assert.ok(drawn > 10 && drawn < 120, `${drawn} rows drawn`);
    await shootBothAppearances(browser, 'diff-split');
  });

  it('search marks the matches and counts them over all rows', async () => {
    const { browser } = app;
    await browser.$('button[title="Find in diff (⌘F)"]').click();
    const input = await browser.$('.search-input');
    await input.setValue('new line');
    assert.equal(await text(browser, '.match-count'), '1 of 2');
    // The current match is far below the first screen: the marks show once Next scrolls there.
    await browser.keys('Enter');
    await pageWait(
      browser,
      () => document.querySelector('.split-row.search-current mark') !== null,
    );
    assert.equal(await text(browser, '.match-count'), '2 of 2');
    assert.equal(await text(browser, '.split-row.search-current mark'), 'new line');
    await browser.keys('Escape');
    await pageWait(browser, () => document.querySelector('.search-bar') === null);
  });

  it('the unified view lists the lines with their prefixes', async () => {
    const { browser } = app;
    await browser.$('button[title="Switch to unified view"]').click();
    await pageWait(browser, () => document.querySelector('.unified-row') !== null);
    assert.equal(await text(browser, '.unified-headers .col-filename'), 'notes.txt → notes-v2.txt');
    const replaced = await browser.execute(() =>
      [...document.querySelectorAll('.unified-row.u-removed, .unified-row.u-added')]
        .slice(0, 2)
        .map(
          (r) =>
            `${r.querySelector('.u-prefix').textContent}${r.querySelector('.u-content').textContent}`,
        ),
    );
    assert.deepEqual(replaced, ['−line 10 of the file', '+line 10 of the filed']);
    await shootBothAppearances(browser, 'diff-unified');
    await browser.$('button[title="Switch to split view"]').click();
  });

  it('the whitespace toggle and the swap run git again', async () => {
    const { browser } = app;
    await browser.$('button[title="Ignore whitespace changes"]').click();
    const ignored = await numstat(box, left, right, '--ignore-all-space');
    await pageWait(
      browser,
      () => document.querySelector('button.active[title^="Whitespace ignored"]') !== null,
    );
    await browser.waitUntil(async () => (await counts(browser)).added === ignored.added, {
      timeout: 10000,
      timeoutMsg: 'the counts did not follow the whitespace setting',
    });
    assert.deepEqual(await counts(browser), ignored);

    await browser.$('button[title="Swap files"]').click();
    await browser.waitUntil(
      async () => (await text(browser, '.col-filename.left-name')) === 'notes-v2.txt',
      {
        timeout: 10000,
      },
    );
    assert.deepEqual(await counts(browser), await numstat(box, right, left, '--ignore-all-space'));
  });

  it('back keeps both paths on the welcome screen', async () => {
    const { browser } = app;
    await browser.$('button=Open Files').click();
    await pageWait(browser, () => document.querySelector('.welcome') !== null);
    assert.equal(await text(browser, '[aria-label="Original file"] .dz-hint'), 'notes-v2.txt');
    assert.equal(await text(browser, '[aria-label="Modified file"] .dz-hint'), 'notes.txt');
    assert.equal(
      await browser.execute(() => document.querySelector('.compare-btn').disabled),
      false,
    );
    await shootBothAppearances(browser, 'diff-welcome');
    await app.end();
    app = null;
  });

  it('Next hunk scrolls to the next hunk', async () => {
    // Changes more than twice git's 100000 lines of context apart make two hunks.
    const many = Array.from({ length: 200010 }, (_, i) => `${i + 1}`);
    const a = box.write('work/long/a.txt', lines(many));
    const b = box.write('work/long/b.txt', lines(['first', ...many.slice(1, -1), 'last']));
    app = await openDiff(box, a, b);
    const { browser } = app;
    assert.equal(await text(browser, '.hunk-label'), 'Hunk 1 of 2');
    const top = () => browser.execute(() => document.querySelector('.diff-scroll').scrollTop);
    assert.equal(await top(), 0);
    await browser.$('button[title="Next hunk (⌘↓)"]').click();
    assert.equal(await text(browser, '.hunk-label'), 'Hunk 2 of 2');
    await browser.waitUntil(
      () =>
        browser.execute(() =>
          document.querySelector('.separator-row code')?.textContent.startsWith('@@ -100010'),
        ),
      { timeout: 15000, timeoutMsg: 'the second hunk header was not drawn' },
    );
    // Centred: the header row sits in the middle of the list.
    const offset = await browser.execute(() => {
      const list = document.querySelector('.diff-scroll').getBoundingClientRect();
      const header = [...document.querySelectorAll('.separator-row')].pop().getBoundingClientRect();
      return Math.abs(header.top + header.height / 2 - (list.top + list.height / 2));
    });
    assert.ok(offset < 30, `header ${offset}px from the middle`);
    assert.ok((await top()) > 100000 * 18);
    await app.end();
    app = null;
  });

  it('with word wrap on, stepping to a match below wrapped lines centres it in both views', async () => {
    // Lines of about 400 characters wrap to several lines each; the rows' heights are known only
    // once they are drawn.
    const long = (i) => `${i} ` + 'wrapping words of a long line '.repeat(13);
    const a = Array.from({ length: 600 }, (_, i) => long(i));
    const b = a.map((l, i) => (i === 3 || i === 500 ? `${l} needle` : l));
    app = await openDiff(
      box,
      box.write('work/wrap/a.txt', lines(a)),
      box.write('work/wrap/b.txt', lines(b)),
    );
    const { browser } = app;
    await browser.$('button[title="Word wrap off — click to turn on"]').click();
    await browser.$('button[title="Find in diff (⌘F)"]').click();
    await (await browser.$('.search-input')).setValue('needle');
    const centred = async (selector) => {
      await browser.keys('Enter');
      await browser.waitUntil(
        () =>
          browser.execute((sel) => {
            const row = document.querySelector(sel);
            if (!row) return false;
            const list = document.querySelector('.diff-scroll').getBoundingClientRect();
            const box = row.getBoundingClientRect();
            return Math.abs(box.top + box.height / 2 - (list.top + list.height / 2)) < 30;
          }, selector),
        { timeout: 15000, timeoutMsg: `${selector} was not scrolled to the middle` },
      );
      return browser.execute((sel) => document.querySelector(sel).textContent, selector);
    };
    assert.match(await centred('.split-row.search-current'), /^501\s*500 wrapping.*needle$/s);
    const rowHeight = await browser.execute(
      () => document.querySelector('.split-row.search-current').getBoundingClientRect().height,
    );
    assert.ok(rowHeight > 60, `a wrapped row is ${rowHeight}px high`);
    // Back to the first match, then the unified view steps to the second one again.
    await browser.keys('Enter');
    await browser.$('button[title="Switch to unified view"]').click();
    await browser.$('.search-input').click();
    assert.match(await centred('.unified-row.search-current'), /500 wrapping/);
    assert.equal(await text(browser, '.match-count'), '2 of 2');
    await app.end();
    app = null;
  });

  it('a recent pair stored earlier opens its comparison and moves to the front', async () => {
    app = await launch(box);
    const { browser } = app;
    await dismissOnboarding(browser);
    const a = box.write('work/recent/before.txt', lines(['one', 'two']));
    const b = box.write('work/recent/after.txt', lines(['one', '2']));
    const pair = (l, r) => ({
      leftPath: l,
      rightPath: r,
      date: '2024-01-01T00:00:00.000Z',
      id: `${l}|${r}`,
    });
    await browser.execute(
      (list) => localStorage.setItem('recentFilePairs', JSON.stringify(list)),
      [pair('/x/first.txt', '/x/second.txt'), pair(a, b)],
    );
    await browser.execute(() => location.reload());
    await pageWait(browser, () => document.querySelectorAll('.recent-row').length === 2);
    const names = await browser.execute(() =>
      [...document.querySelectorAll('.recent-row .left-name')].map((n) => n.textContent),
    );
    assert.deepEqual(names, ['first.txt', 'before.txt']);
    await (await browser.$$('.recent-row'))[1].click();
    await pageWait(browser, () => document.querySelector('.diff-view') !== null);
    assert.deepEqual(await counts(browser), { added: '+1', removed: '−1' });
    const stored = await browser.execute(() => JSON.parse(localStorage.getItem('recentFilePairs')));
    assert.deepEqual(
      stored.map((p) => p.id),
      [`${a}|${b}`, '/x/first.txt|/x/second.txt'],
    );
    await app.end();
    app = null;
  });

  it('Export Patch writes the patch with bare file names where the save dialog answers', async () => {
    const target = box.path('work/out/exported.patch');
    fs.mkdirSync(path.dirname(target), { recursive: true });
    const answers = path.join(box.root, 'dialog-answers.json');
    fs.writeFileSync(answers, JSON.stringify([target]));
    app = await openDiff(box, left, right, { KESTROLIN_TEST_DIALOG_ANSWERS: answers });
    const { browser } = app;
    await browser.$('button=Export Patch').click();
    await browser.waitUntil(() => fs.existsSync(target), {
      timeout: 10000,
      timeoutMsg: 'no patch written',
    });
    await sleep(200);
    const expected = (
      await git(box, ['diff', '--no-index', '--no-ext-diff', '--unified=100000', left, right])
    ).stdout
      .split('\n')
      .map((line, i, all) => {
        const inHeader = all.slice(0, i + 1).every((l) => !l.startsWith('@@'));
        if (!inHeader) return line;
        if (line.startsWith('diff --git ')) return 'diff --git a/notes.txt b/notes-v2.txt';
        if (line.startsWith('--- ')) return '--- a/notes.txt';
        if (line.startsWith('+++ ')) return '+++ b/notes-v2.txt';
        return line;
      })
      .join('\n');
    assert.equal(fs.readFileSync(target, 'utf8'), expected);
    const request = JSON.parse(fs.readFileSync(`${answers}.log`, 'utf8').trim().split('\n').pop());
    assert.equal(request.command, 'save');
    assert.deepEqual(request.request, {
      title: 'Export Patch',
      defaultPath: 'notes-v2.patch',
      filters: [{ name: 'Patch', extensions: ['patch'] }],
    });
    await app.end();
    app = null;
  });

  it('an exported patch of files that are not UTF-8 applies with git apply and patch', async () => {
    const cases = [
      ['latin-1', 'caf\xe9\nna\xefve\nend\n', 'caf\xe9s\nna\xefve\nend\xa0\n'],
      ['invalid UTF-8', 'a\xff\xfe\n\xc3\nkeep\n', 'a\xff\n\xed\xa0\x80\nkeep\n'],
      ['mixed', 'caf\xc3\xa9 caf\xe9\r\nsame\n', 'caf\xc3\xa9 caf\xe9!\r\nsame\n\xe2\x82'],
    ];
    for (const [name, before, after] of cases) {
      const dir = box.path(`work/bytes-${name}`);
      const old = box.write(`work/bytes-${name}/old/text.txt`, Buffer.from(before, 'latin1'));
      const now = box.write(`work/bytes-${name}/new/text.txt`, Buffer.from(after, 'latin1'));
      const target = path.join(dir, 'out.patch');
      const answers = path.join(box.root, `answers-${name}.json`);
      fs.writeFileSync(answers, JSON.stringify([target]));
      app = await openDiff(box, old, now, { KESTROLIN_TEST_DIALOG_ANSWERS: answers });
      const { browser } = app;
      // The view shows U+FFFD where the bytes are not UTF-8.
      assert.ok(
        await browser.execute(() =>
          document.querySelector('.diff-view').textContent.includes('\uFFFD'),
        ),
        name,
      );
      await browser.$('button=Export Patch').click();
      await browser.waitUntil(() => fs.existsSync(target) && fs.statSync(target).size > 0, {
        timeout: 10000,
        timeoutMsg: `${name}: no patch written`,
      });
      await app.end();
      app = null;
      // From the first hunk on, git's own bytes.
      const own = await run(
        'git',
        ['diff', '--no-index', '--no-ext-diff', '--unified=100000', old, now],
        { env: box.env, encoding: 'buffer' },
      ).catch((err) => err);
      const hunks = (bytes) => bytes.subarray(bytes.indexOf('\n@@'));
      assert.deepEqual(hunks(fs.readFileSync(target)), hunks(own.stdout), name);
      // Both apply in the older file's folder (the patch names it text.txt).
      const cwd = path.dirname(old);
      for (const [tool, args] of [
        ['git', ['apply', '--check', target]],
        ['patch', ['--dry-run', '-p1', '-i', target]],
      ]) {
        const result = await run(tool, args, { env: box.env, cwd }).catch((err) => err);
        assert.equal(result.code ?? 0, 0, `${name}, ${tool}: ${result.stdout}${result.stderr}`);
      }
    }
  });

  it('a file dragged from another program onto a zone becomes its file', async () => {
    app = await launch(box);
    const { browser } = app;
    await dismissOnboarding(browser);
    await pageWait(browser, () => document.querySelector('.drop-zone') !== null);
    const drag = async (file, label) => {
      // The zone's centre on the screen: the page starts below the window's menu bar.
      const [x, y] = await browser.execute((l) => {
        const box = document.querySelector(`[aria-label="${l}"]`).getBoundingClientRect();
        const top = window.screenY + window.outerHeight - window.innerHeight;
        return [window.screenX + box.x + box.width / 2, top + box.y + box.height / 2].map(
          Math.round,
        );
      }, label);
      const source = await dragFiles(
        box,
        [file],
        [
          [x + 40, y + 20],
          [x, y],
        ],
      );
      await sleep(300);
      process.kill(source.pid);
    };
    await drag(right, 'Modified file');
    await pageWait(
      browser,
      () => document.querySelector('[aria-label="Modified file"].has-file .dz-hint')?.textContent,
    );
    assert.equal(await text(browser, '[aria-label="Modified file"] .dz-hint'), 'notes-v2.txt');
    assert.equal(
      await text(browser, '[aria-label="Original file"] .dz-hint'),
      'Drop file here or click to browse',
    );
    await drag(left, 'Original file');
    await pageWait(browser, () => !document.querySelector('.compare-btn').disabled);
    assert.equal(await text(browser, '[aria-label="Original file"] .dz-hint'), 'notes.txt');
    await browser.$('button=Compare Files →').click();
    await pageWait(browser, () => document.querySelector('.diff-view') !== null);
    assert.deepEqual(await counts(browser), await numstat(box, left, right));
    await app.end();
    app = null;
  });

  it('a re-run that fails from the diff screen keeps the result shown and says why', async () => {
    const a = box.write('work/rerun/a.txt', lines(['one', 'two  words', 'three']));
    const b = box.write('work/rerun/b.txt', lines(['one', 'two words', 'three!']));
    app = await openDiff(box, a, b);
    const { browser } = app;
    assert.deepEqual(await counts(browser), { added: '+2', removed: '−2' });
    fs.rmSync(b);
    await browser.$('button[title="Ignore whitespace changes"]').click();
    const said = await pageWait(browser, () => document.querySelector('.rerun-error')?.textContent);
    assert.match(said, /^Could not compare again: .*b\.txt/);
    // The switch and the counts are those of the comparison still on the screen.
    assert.equal(
      await browser.execute(() =>
        document
          .querySelector('button[title="Ignore whitespace changes"]')
          .classList.contains('active'),
      ),
      false,
    );
    assert.deepEqual(await counts(browser), { added: '+2', removed: '−2' });
    await browser.$('button[title="Swap files"]').click();
    await browser.waitUntil(async () => (await text(browser, '.rerun-error')) !== null, {
      timeout: 10000,
    });
    assert.equal(await text(browser, '.col-filename.left-name'), 'a.txt');
    // With the file back, the next re-run shows its result and the note goes.
    fs.writeFileSync(b, lines(['one', 'two words', 'three!']));
    await browser.$('button[title="Ignore whitespace changes"]').click();
    await pageWait(
      browser,
      () => document.querySelector('button.active[title^="Whitespace ignored"]') !== null,
    );
    assert.equal(await text(browser, '.rerun-error'), null);
    assert.deepEqual(await counts(browser), { added: '+1', removed: '−1' });
    await app.end();
    app = null;
  });

  it('a folder, a missing file, a too long diff and a pair that is not text give clear answers', async () => {
    const folder = path.dirname(left);
    const bin1 = box.write('work/bin/one.bin', Buffer.from([0, 1, 2, 3]));
    const bin2 = box.write('work/bin/two.bin', Buffer.from([0, 1, 2, 4]));

    app = await launch(box, { args: ['--local', folder, '--remote', right] });
    await dismissOnboarding(app.browser);
    assert.equal(
      await pageWait(app.browser, () => document.querySelector('.welcome .error')?.textContent),
      `${folder} is a folder, not a file`,
    );
    await app.end();

    app = await launch(box, { args: ['--local', box.path('work/none.txt'), '--remote', right] });
    const missing = await pageWait(
      app.browser,
      () => document.querySelector('.welcome .error')?.textContent,
    );
    assert.match(missing, /none\.txt/);
    await app.end();

    // A git whose output passes the most a comparison takes (made small for the test).
    const bin = path.dirname(
      box.write('work/long-git/git', '#!/bin/sh\nhead -c 2097152 /dev/zero\nexit 1\n'),
    );
    fs.chmodSync(path.join(bin, 'git'), 0o755);
    app = await launch(box, {
      args: ['--local', left, '--remote', right],
      env: { PATH: `${bin}:${box.env.PATH}`, KESTROLIN_TEST_DIFF_LIMIT_MIB: '1' },
    });
    assert.equal(
      await pageWait(app.browser, () => document.querySelector('.welcome .error')?.textContent),
      "git's diff of the two files is larger than 1 MiB, the most that is read",
    );
    await app.end();

    app = await openDiff(box, bin1, bin2);
    assert.equal(await text(app.browser, '.state-msg'), 'The files differ, but they are not text.');
    assert.equal(
      await app.browser.execute(() => document.querySelectorAll('[id^="row-"]').length),
      0,
    );
    assert.equal(await app.browser.$('button=Export Patch').isExisting(), false);
    await app.end();
    app = null;
  });
});
