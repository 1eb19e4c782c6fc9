// What the user sees and does holds at every size, in the real window: a selection over rows far
// apart and its copy, the sideways range of the unified list, very long lines, and the welcome
// screens in a short window.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  clipboardText,
  dismissOnboarding,
  launch,
  onScreen,
  pageWait,
  pressStatusBar,
  sandbox,
  sleep,
  text,
  windowId,
  xdotool,
} from './harness.js';

const lines = (list) => list.map((l) => `${l}\n`).join('');

/** The program on two files of `box` (name and lines each), its first rows drawn. */
async function openPair(box, [leftName, left], [rightName, right]) {
  const app = await launch(box, {
    args: [
      '--local',
      box.write(leftName, lines(left)),
      '--remote',
      box.write(rightName, lines(right)),
    ],
  });
  await dismissOnboarding(app.browser);
  await pageWait(app.browser, () => document.querySelector('.diff-scroll [data-index]') !== null);
  return app;
}

/** The page box of an item's text in a column (`data-index`, `data-column`), or null. */
const textBox = (browser, index, column) =>
  browser.execute(
    (i, c) => {
      const el = document.querySelector(`.diff-scroll [data-index="${i}"] [data-column="${c}"]`);
      if (!el) return null;
      const { left, top, right, bottom } = el.getBoundingClientRect();
      return { left, top, right, bottom };
    },
    index,
    column,
  );

/** The left and right line numbers that an item's gutters show. */
const lineNumbers = (browser, index) =>
  browser.execute((i) => {
    const gutters = document.querySelectorAll(`.diff-scroll [data-index="${i}"] .gutter`);
    return [...gutters].map((g) => Number(g.textContent) || null);
  }, index);

/** Presses with the real pointer at the start (or the end) of an item's text. */
async function click(browser, index, column, { end = false, shift = false, count = 1 } = {}) {
  const box = await textBox(browser, index, column);
  assert.ok(box, `item ${index} has no drawn text in ${column}`);
  const [x, y] = await onScreen(
    browser,
    end ? box.right - 2 : box.left + 1,
    (box.top + box.bottom) / 2,
  );
  await xdotool('mousemove', String(x), String(y));
  if (shift) await xdotool('keydown', 'shift');
  await xdotool('click', '--repeat', String(count), '--delay', '80', '1');
  if (shift) await xdotool('keyup', 'shift');
  await sleep(150);
}

async function keys(...names) {
  await xdotool('windowfocus', await windowId());
  for (const name of names) {
    await xdotool('key', name);
    await sleep(80);
  }
  await sleep(150);
}

/** Scrolls the list as a scroll bar would and waits for the rows to be drawn there. */
async function scrollList(browser, { top, left }) {
  await browser.execute(
    (t, l) => {
      const list = document.querySelector('.diff-scroll');
      if (t !== null) list.scrollTop = t;
      if (l !== null) list.scrollLeft = l;
    },
    top ?? null,
    left ?? null,
  );
  await browser.executeAsync((done) =>
    requestAnimationFrame(() => requestAnimationFrame(() => done())),
  );
  await sleep(200);
}

/** What the selection's highlight paints, range by range. */
const painted = (browser) =>
  browser.execute(() => [...(CSS.highlights.get('list-selection') ?? [])].map((r) => `${r}`));

async function copied() {
  await keys('ctrl+c');
  return clipboardText();
}

describe('the diff view at every size', { timeout: 300000 }, () => {
  let box;
  let app;
  // 2,000 lines; on the right line 3 changed, a line added after 10, line 500 removed, and
  // line 30 replaced by a line of 4,000 characters.
  const left = Array.from({ length: 2000 }, (_, i) => `line ${i + 1} of the left file`);
  const wide = `wide ${'0123456789'.repeat(400)}`;
  const right = left.flatMap((line, i) => {
    if (i === 2) return [`${line}, changed`];
    if (i === 9) return [line, 'an added line'];
    if (i === 29) return [wide];
    if (i === 499) return [];
    return [line];
  });

  before(async () => {
    box = sandbox('sizes');
    app = await openPair(box, ['work/left.txt', left], ['work/right.txt', right]);
  });
  after(async () => {
    await app?.end();
    box?.remove();
  });

  it('a selection over rows far apart survives scrolling and copies one side’s lines', async () => {
    const { browser } = app;
    const [first] = await lineNumbers(browser, 2);
    await click(browser, 2, 'left');
    await scrollList(browser, { top: 1990 * 20 });
    assert.equal(await textBox(browser, 2, 'left'), null, 'the first row is no longer drawn');
    const [last] = await lineNumbers(browser, 1995);
    await click(browser, 1995, 'left', { end: true, shift: true });
    await scrollList(browser, { top: 0 });
    assert.ok((await painted(browser)).includes(left[first - 1]), 'drawn again, still selected');
    // Copy from the context menu of a selected row: its first item.
    const row = await textBox(browser, 5, 'left');
    const [x, y] = await onScreen(browser, row.left + 20, (row.top + row.bottom) / 2);
    await xdotool('mousemove', String(x), String(y), 'click', '3');
    await sleep(500);
    await xdotool('key', 'Down', 'Return');
    await sleep(300);
    assert.equal(await clipboardText(), left.slice(first - 1, last).join('\n'));
  });

  it('keys extend the selection; Control+A selects all of a side, which copies as its file', async () => {
    const { browser } = app;
    await click(browser, 5, 'right');
    await keys('shift+Down', 'shift+Down', 'shift+Down', 'shift+End');
    const [, from] = await lineNumbers(browser, 5);
    assert.equal(await copied(), right.slice(from - 1, from + 3).join('\n'));
    await keys('ctrl+a');
    assert.equal(await copied(), lines(right));
    await click(browser, 7, 'left');
    await keys('ctrl+a');
    assert.equal(await copied(), lines(left));
  });

  it('Control+A from the status bar or after the search closes selects a whole side, visibly', async () => {
    const { browser } = app;
    await scrollList(browser, { top: 0 });
    await click(browser, 6, 'right');
    // A press on the status bar takes the focus from the list.
    await pressStatusBar(browser);
    await keys('ctrl+a');
    // The right side's own lines are painted, the left side's line 3 is not.
    const shown = await painted(browser);
    assert.ok(shown.includes(right[2]) && shown.includes('an added line'), 'right side painted');
    assert.ok(!shown.includes(left[2]), 'the left side is not painted');
    assert.equal(await copied(), lines(right));
    await keys('ctrl+f');
    await pageWait(browser, () => document.activeElement?.classList.contains('search-input'));
    await keys('Escape', 'ctrl+a');
    assert.equal(await copied(), lines(right));
  });

  it('the unified list keeps its sideways range and position while rows come and go', async () => {
    const { browser } = app;
    await browser.$('button[title="Switch to unified view"]').click();
    await pageWait(browser, () => document.querySelector('.unified-row') !== null);
    const measure = () =>
      browser.execute(() => {
        const list = document.querySelector('.diff-scroll');
        return {
          left: list.scrollLeft,
          width: list.scrollWidth,
          client: list.clientWidth,
        };
      });
    const start = await measure();
    assert.ok(start.width > 4000 * 6, `the range is ${start.width}px`);
    await scrollList(browser, { left: 15000 });
    await scrollList(browser, { top: 1900 * 20 });
    assert.equal(
      await browser.execute(() => document.body.textContent.includes('wide 0123')),
      false,
      'the wide line is not drawn',
    );
    assert.deepEqual(await measure(), { ...start, left: 15000 });
    await scrollList(browser, { top: 0 });
    assert.deepEqual(await measure(), { ...start, left: 15000 });
    // Every row, tinted or not, spans the whole range.
    const rows = await browser.execute(() =>
      [...document.querySelectorAll('.unified-row')].map((r) => r.getBoundingClientRect().width),
    );
    assert.deepEqual(new Set(rows), new Set([start.width]));
    // Unified Control+A: every line once, without prefixes.
    await scrollList(browser, { left: 0 });
    await click(browser, 1, 'unified');
    await keys('ctrl+a');
    const all = (await copied()).split('\n');
    assert.equal(all.length, 2000 + 3 + 1);
    assert.deepEqual(all.slice(0, 5), [left[0], left[1], left[2], right[2], left[3]]);
    await browser.$('button[title="Switch to split view"]').click();
  });
});

describe('very long lines in the real window', { timeout: 300000 }, () => {
  let box;
  let app;
  const long = `${'abcdefghij'.repeat(20000)} needle ${'klmnopqrst'.repeat(10000)}`;

  before(async () => {
    box = sandbox('long-lines');
    app = await openPair(
      box,
      ['work/a.min.js', ['first', long, 'last']],
      ['work/b.min.js', ['first', `${long};`, 'last']],
    );
  });
  after(async () => {
    await app?.end();
    box?.remove();
  });

  it('draws the first part, says the rest is too long to show, and searches and copies all', async () => {
    const { browser } = app;
    const drawn = await browser.execute(
      () => document.querySelector('[data-index="2"] [data-column="left"]').textContent.length,
    );
    assert.equal(drawn, 10000);
    assert.match(
      await text(browser, '[data-index="2"] .line-note'),
      /too long to show \(290,008 more characters\)$/,
    );
    await browser.$('button[title="Find in diff (⌘F)"]').click();
    await (await browser.$('.search-input')).setValue('needle');
    assert.equal(await text(browser, '.match-count'), '1 of 1');
    await browser.keys('Escape');
    await click(browser, 2, 'left', { count: 3 });
    assert.equal(await copied(), `${long}\n`);
  });

  it('unified without wrapping draws the stretch in view, in its place', async () => {
    const { browser } = app;
    await browser.$('button[title="Switch to unified view"]').click();
    await pageWait(browser, () => document.querySelector('.unified-row') !== null);
    await scrollList(browser, { left: 1_000_000 });
    // The character under a point of the removed line is the one that would be there if the
    // whole line were drawn: as many columns from the text's start as the point is.
    const found = await browser.execute(() => {
      const el = document.querySelector('[data-index="2"] [data-column="unified"]');
      const code = el.closest('code').getBoundingClientRect();
      const box = el.getBoundingClientRect();
      const x = document.querySelector('.diff-scroll').getBoundingClientRect().left + 400;
      const caret = document.caretRangeFromPoint(x, (box.top + box.bottom) / 2);
      const before = document.createRange();
      before.setStart(el, 0);
      before.setEnd(caret.startContainer, caret.startOffset);
      const probe = document.querySelector('.virtual-probe').getBoundingClientRect();
      return {
        offset: Number(el.dataset.offset),
        at: Number(el.dataset.offset) + `${before}`.length,
        expected: (x - (code.left + 8)) / (probe.width / 64),
      };
    });
    assert.ok(found.offset > 100000, `the stretch starts at ${found.offset}`);
    assert.ok(Math.abs(found.at - found.expected) < 1, JSON.stringify(found));
    await browser.$('button[title="Switch to split view"]').click();
  });
});

describe('the welcome screens in a short window', { timeout: 300000 }, () => {
  let box;
  let app;

  before(async () => {
    box = sandbox('short');
    // The merge screen's file dialog answers with a file that is not there.
    const answers = box.write('answers.json', JSON.stringify([box.path('gone/conflicted.txt')]));
    app = await launch(box, {
      env: { KESTROLIN_TEST_DIALOG_ANSWERS: answers },
    });
    await dismissOnboarding(app.browser);
  });
  after(async () => {
    await app?.end();
    box?.remove();
  });

  /** Whether all of the column can be scrolled to: its first and its last element. */
  const reachable = (browser, firstSelector, lastSelector) =>
    browser.executeAsync(
      async (first, last, done) => {
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        const screen = document.querySelector('.welcome');
        const inView = (selector) => {
          const outer = screen.getBoundingClientRect();
          const inner = document.querySelector(selector).getBoundingClientRect();
          return inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
        };
        screen.scrollTop = 0;
        await frame();
        const top = inView(first);
        screen.scrollTop = screen.scrollHeight;
        await frame();
        const bottom = inView(last);
        done({
          top,
          bottom,
          taller: screen.scrollHeight > screen.clientHeight,
        });
      },
      firstSelector,
      lastSelector,
    );

  it('the diff welcome screen with five recent pairs and an error scrolls to all of it', async () => {
    const { browser } = app;
    const pairs = Array.from({ length: 5 }, (_, i) => ({
      leftPath: box.path(`gone/left-${i}.txt`),
      rightPath: box.path(`gone/right-${i}.txt`),
      date: '2024-01-01T00:00:00.000Z',
      id: `${i}`,
    }));
    await browser.execute(
      (list) => localStorage.setItem('recentFilePairs', JSON.stringify(list)),
      pairs,
    );
    await browser.execute(() => location.reload());
    await pageWait(browser, () => document.querySelectorAll('.recent-row').length === 5);
    await (await browser.$$('.recent-row'))[0].click();
    await pageWait(browser, () => document.querySelector('.welcome .error') !== null);
    await xdotool('windowsize', await windowId(), '1000', '500');
    await pageWait(browser, () => window.innerHeight < 500);
    assert.deepEqual(await reachable(browser, '.app-icon', '.recents-list > :last-child'), {
      top: true,
      bottom: true,
      taller: true,
    });
  });

  it('the merge welcome screen with an error scrolls to all of it', async () => {
    const { browser } = app;
    await browser.$('button.seg-btn=Merge').click();
    await browser.$('[aria-label="Conflicted file"]').click();
    await pageWait(browser, () => document.querySelector('.drop-zone.has-file') !== null);
    await browser.$('button=Open File →').click();
    await pageWait(browser, () => document.querySelector('.welcome .error') !== null);
    assert.deepEqual(await reachable(browser, '.merge-icon', '.welcome .error'), {
      top: true,
      bottom: true,
      taller: true,
    });
  });
});
