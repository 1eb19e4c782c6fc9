// Lists taller than the web engine lets one element be (it stops a box at 33,554,432 px, about
// 1.68 million rows of 20 px), in the real window: every row is reached by dragging the scroll
// bar to its end, by search and by conflict navigation, and each line number shows whole.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  clipboardText,
  dismissOnboarding,
  launch,
  onScreen,
  pageWait,
  pressStatusBar,
  sandbox,
  screenshot,
  sleep,
  text,
  windowId,
  xdotool,
} from './harness.js';

const shots = process.env.KESTROLIN_E2E_SHOTS;

/** `count` lines "line 1", "line 2", ... written to `file` in pieces. */
function writeLines(file, count, from = 1) {
  const fd = fs.openSync(file, 'a');
  for (let start = from; start < from + count; start += 100000) {
    const end = Math.min(start + 100000, from + count);
    let chunk = '';
    for (let i = start; i < end; i++) chunk += `line ${i}\n`;
    fs.writeSync(fd, chunk);
  }
  fs.closeSync(fd);
}

async function keys(...names) {
  await xdotool('windowfocus', await windowId());
  for (const name of names) {
    await xdotool('key', name);
    await sleep(80);
  }
}

/** Presses Control+C and waits for the clipboard to hold something other than `before` (a copy
 *  of millions of rows reaches it a while after the key). */
async function copyOver(before) {
  await keys('ctrl+c');
  for (let waited = 0; waited < 60000; waited += 500) {
    const now = await clipboardText();
    if (now !== before) return now;
    await sleep(500);
  }
  throw new Error('the clipboard did not change');
}

/** Drags the vertical scroll bar of `list` (a selector) from its top to past its bottom. */
async function dragToEnd(browser, list) {
  const box = await browser.execute((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { right: r.right, top: r.top, bottom: r.bottom };
  }, list);
  const [x, y] = await onScreen(browser, box.right - 4, box.top + 6);
  const [, end] = await onScreen(browser, box.right - 4, box.bottom + 80);
  await xdotool('mousemove', String(x), String(y));
  await xdotool('mousedown', '1');
  for (let k = 1; k <= 8; k++) {
    await xdotool('mousemove', String(x), String(Math.round(y + ((end - y) * k) / 8)));
    await sleep(60);
  }
  await xdotool('mouseup', '1');
}

/** The drawn rows of `list` inside its visible area: their `data-index`, first to last. */
const shownRows = (browser, list) =>
  browser.execute((s) => {
    const el = document.querySelector(s);
    const box = el.getBoundingClientRect();
    return [...el.querySelectorAll('[data-index]')]
      .filter((row) => {
        const r = row.getBoundingClientRect();
        return r.bottom > box.top + 1 && r.top < box.bottom - 1;
      })
      .map((row) => Number(row.dataset.index));
  }, list);

/** Every number cell of `selector` that does not hold its text (cut, or running on). */
const cutNumbers = (browser, selector) =>
  browser.execute(
    (s) =>
      [...document.querySelectorAll(s)]
        .filter((cell) => cell.textContent !== '' && cell.scrollWidth > cell.clientWidth)
        .map((cell) => cell.textContent.split('\n').pop()),
    selector,
  );

describe('a diff of 2,100,000 rows', { timeout: 600000 }, () => {
  const LINES = 2100000;
  let box;
  let app;

  before(async () => {
    box = sandbox('tall');
    const left = box.write('empty.txt', '');
    const right = path.join(box.home, 'tall.txt');
    writeLines(right, LINES);
    app = await launch(box, { args: ['--local', left, '--remote', right] });
    await dismissOnboarding(app.browser);
    await pageWait(app.browser, () => document.querySelector('.diff-scroll [data-index]'), 120000);
  });
  after(async () => {
    await app?.end();
    box?.remove();
  });

  it('reaches its last row by dragging the scroll bar to the end, its numbers whole', async () => {
    const { browser } = app;
    await dragToEnd(browser, '.diff-scroll');
    // Row 0 is the hunk header: row k holds line k.
    await pageWait(browser, () => !!document.querySelector(`.diff-scroll [data-index="2100000"]`));
    await sleep(300);
    const rows = await shownRows(browser, '.diff-scroll');
    assert.equal(rows.at(-1), LINES, `the last row in view is ${rows.at(-1)}`);
    const numbers = await browser.execute(() =>
      [...document.querySelectorAll('.diff-scroll .gutter')].map((g) => g.textContent),
    );
    assert.ok(numbers.includes(String(LINES)), 'the last line number is drawn');
    assert.deepEqual(await cutNumbers(browser, '.diff-scroll .gutter'), []);
    if (shots) await screenshot(path.join(shots, 'tall-diff-end.png'));
  });

  it('search finds a line past the first 1.68 million rows and brings it to the middle', async () => {
    const { browser } = app;
    await keys('ctrl+f');
    await pageWait(browser, () => document.activeElement?.classList.contains('search-input'));
    // The query at once, as a paste gives it (each keystroke searches all rows again).
    await browser.execute(() => {
      const input = document.querySelector('.search-input');
      input.value = 'line 2000000';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await pageWait(browser, () => document.querySelector('.match-count')?.textContent === '1 of 1');
    await keys('Return');
    await pageWait(browser, () => !!document.querySelector(`.diff-scroll [data-index="2000000"]`));
    await sleep(1500);
    const rows = await shownRows(browser, '.diff-scroll');
    assert.ok(rows.includes(2000000), `rows ${rows[0]}..${rows.at(-1)} are in view`);
    const middle = rows[Math.floor(rows.length / 2)];
    assert.ok(Math.abs(middle - 2000000) <= 2, `the row in the middle is ${middle}`);
    assert.equal(await text(browser, '.match-count'), '1 of 1');
    if (shots) await screenshot(path.join(shots, 'tall-diff-search.png'));
    await keys('Escape');
  });

  it('a page key and a wheel notch move by a page and a notch, passing over no row', async () => {
    const { browser } = app;
    const box = await browser.execute(() => {
      const r = document.querySelector('.diff-scroll').getBoundingClientRect();
      return [r.left + r.width * 0.75, r.top + r.height / 2];
    });
    const [x, y] = await onScreen(browser, ...box);
    await xdotool('mousemove', String(x), String(y), 'click', '1');
    await sleep(300);
    const before = await shownRows(browser, '.diff-scroll');
    await keys('Page_Up');
    await sleep(500);
    const paged = await shownRows(browser, '.diff-scroll');
    assert.ok(paged[0] < before[0], `page up from ${before[0]} to ${paged[0]}`);
    assert.ok(paged.at(-1) >= before[0], `rows ${paged.at(-1) + 1}..${before[0] - 1} passed over`);
    await xdotool('click', '5');
    await sleep(500);
    const wheeled = await shownRows(browser, '.diff-scroll');
    const moved = wheeled[0] - paged[0];
    assert.ok(moved >= 1 && moved <= 6, `a wheel notch moved ${moved} rows`);
  });

  it('selects from the top to the last row and copies it; Control+A outside copies the file', async () => {
    const { browser } = app;
    // Presses in a row's right text: at its start, or past its end (the text is short; the
    // cell's right edge is under the scroll bar).
    const clickText = async (index, { end = false, shift = false } = {}) => {
      const box = await browser.execute((i) => {
        const el = document.querySelector(`.diff-scroll [data-index="${i}"] [data-column="right"]`);
        const r = el?.getBoundingClientRect();
        return r && { left: r.left, top: r.top, bottom: r.bottom };
      }, index);
      assert.ok(box, `row ${index} is drawn`);
      const [x, y] = await onScreen(
        browser,
        box.left + (end ? 200 : 1),
        (box.top + box.bottom) / 2,
      );
      await xdotool('mousemove', String(x), String(y));
      if (shift) await xdotool('keydown', 'shift');
      await xdotool('click', '1');
      if (shift) await xdotool('keyup', 'shift');
      await sleep(200);
    };
    await keys('Home');
    await pageWait(browser, () => !!document.querySelector('.diff-scroll [data-index="5"]'));
    await clickText(5);
    await keys('End');
    await pageWait(browser, () => !!document.querySelector(`.diff-scroll [data-index="2100000"]`));
    await sleep(300);
    await clickText(LINES, { end: true, shift: true });
    const expected = Array.from({ length: LINES - 4 }, (_, i) => `line ${i + 5}`).join('\n');
    const got = await copyOver(await clipboardText());
    assert.ok(got === expected, `copied ${got.length} characters from ${got.slice(0, 12)}`);
    // From the status bar: all of the right side, the side pressed last.
    await pressStatusBar(browser);
    await keys('ctrl+a');
    const copied = await copyOver(got);
    const file = fs.readFileSync(path.join(box.home, 'tall.txt'), 'utf8');
    assert.ok(copied === file, `copied ${copied.length} characters of ${file.length}`);
    const painted = await browser.execute(() =>
      [...(CSS.highlights.get('list-selection') ?? [])].map((r) => `${r}`),
    );
    assert.ok(painted.includes(`line ${LINES}`), 'the last row is painted as selected');
  });
});

describe('a conflicted file of 2,000,000 lines in merge mode', { timeout: 600000 }, () => {
  const LINES = 2000000;
  let box;
  let app;

  before(async () => {
    box = sandbox('tall-merge');
    // A conflict after line 10 and one after the last line.
    const merged = path.join(box.home, 'repo', 'big.txt');
    const conflict = (n) => `<<<<<<< ours\nmine ${n}\n=======\ntheirs ${n}\n>>>>>>> theirs\n`;
    box.write('repo/big.txt', '');
    writeLines(merged, 10);
    fs.appendFileSync(merged, conflict(1));
    writeLines(merged, LINES - 10, 11);
    fs.appendFileSync(merged, conflict(2));
    const [local, remote, base] = ['LOCAL', 'REMOTE', 'BASE'].map((n) =>
      box.write(`repo/big_${n}.txt`, `${n}\n`),
    );
    app = await launch(box, {
      args: ['--local', local, '--remote', remote, '--base', base, '--merged', merged],
    });
    await dismissOnboarding(app.browser);
    await pageWait(
      app.browser,
      () => document.querySelector('.sections-scroll [data-index]') !== null,
      180000,
    );
  });
  after(async () => {
    await app?.end();
    box?.remove();
  });

  it('reaches the last conflict by navigation and the last line by the scroll bar', async () => {
    const { browser } = app;
    await keys('ctrl+Down');
    await pageWait(browser, () => document.querySelector('.nav-label')?.textContent === '2 of 2');
    await pageWait(
      browser,
      () => {
        const head = document.querySelector('.conflict-section[data-conflict="1"]');
        const list = document.querySelector('.sections-scroll').getBoundingClientRect();
        if (!head) return false;
        const r = head.getBoundingClientRect();
        return r.top >= list.top - 1 && r.top < list.bottom;
      },
      20000,
    );
    // The list's end: the frame's end of the last conflict, after the last context line.
    await keys('ctrl+Up');
    await sleep(1000);
    await dragToEnd(browser, '.sections-scroll');
    await sleep(1500);
    const last = await browser.execute(() => {
      const runs = [...document.querySelectorAll('.sections-scroll .ctx-gutter')];
      return runs.length ? runs.at(-1).textContent.split('\n').pop() : null;
    });
    // The first conflict's five lines come before the other context lines.
    assert.equal(last, String(LINES + 5));
    assert.ok(
      await browser.execute(() => !!document.querySelector('.conflict-section[data-conflict="1"]')),
      'the last conflict is drawn at the end',
    );
    assert.deepEqual(await cutNumbers(browser, '.sections-scroll .ctx-gutter'), []);
    if (shots) await screenshot(path.join(shots, 'tall-merge-end.png'));
  });

  it('the output preview reaches its last row by the scroll bar', async () => {
    const { browser } = app;
    await browser.execute(() =>
      document.querySelector('button[title="Show output preview"]')?.click(),
    );
    await pageWait(
      browser,
      () => document.querySelector('.preview-scroll [data-index]') !== null,
      60000,
    );
    await dragToEnd(browser, '.preview-scroll');
    await sleep(1500);
    const numbers = await browser.execute(() =>
      [...document.querySelectorAll('.preview-scroll .preview-gutter')].map((g) =>
        g.textContent.split('\n').pop(),
      ),
    );
    // Every row takes a number, the two placeholders too: the last context line's is LINES + 1.
    assert.ok(numbers.includes(String(LINES + 1)), `the last numbers drawn: ${numbers.slice(-2)}`);
    assert.deepEqual(await cutNumbers(browser, '.preview-scroll .preview-gutter'), []);
    if (shots) await screenshot(path.join(shots, 'tall-preview-end.png'));
  });

  it('holds its seven-digit numbers whole at the smallest and the largest code font', async () => {
    const { browser } = app;
    for (const size of [9, 24]) {
      await browser.execute(
        (px) => document.documentElement.style.setProperty('--code-font-size', `${px}px`),
        size,
      );
      await sleep(1500);
      for (const cells of ['.sections-scroll .ctx-gutter', '.preview-scroll .preview-gutter']) {
        const numbers = await browser.execute(
          (s) => [...document.querySelectorAll(s)].map((g) => g.textContent.split('\n').pop()),
          cells,
        );
        assert.ok(
          numbers.some((n) => n.length === 7),
          `${cells} at ${size} px: ${numbers.slice(-1)}`,
        );
        assert.deepEqual(await cutNumbers(browser, cells), [], `${cells} at ${size} px`);
      }
      if (shots) await screenshot(path.join(shots, `tall-merge-${size}.png`));
    }
  });
});
