import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type DiffResult, parseUnifiedDiff } from '../../model/diffModel';
import DiffView from './DiffView.svelte';
import { type LayoutStub, stubLayout } from './testLayout';

const VIEWPORT = 200;
const ROW = 20;

/** git's text: a file header, then for each hunk its header and lines. */
function gitText(...hunks: string[][]): string {
  const header = ['diff --git a/l b/r', 'index 1111111..2222222 100644', '--- a/l', '+++ b/r'];
  return [...header, ...hunks.flat(), ''].join('\n');
}
/** A hunk of `count` unchanged lines "line 1".. with the given lines put in front. */
function hunk(start: number, count: number, changes: string[] = []): string[] {
  const body = Array.from({ length: count }, (_, i) => ` line ${start + i}`);
  return [`@@ -${start},${count} +${start},${count} @@`, ...changes, ...body];
}
const diffOf = (text: string, left = '/home/u/old.txt', right = '/work/back\\slash\\new.txt') =>
  parseUnifiedDiff(text, left, right);

let layout: LayoutStub;
beforeEach(() => (layout = stubLayout(VIEWPORT, ROW)));
afterEach(() => {
  cleanup();
  layout.restore();
});

function show(diff: DiffResult, props: Record<string, unknown> = {}) {
  return render(DiffView, { props: { diff, onToggleWhitespace: () => {}, ...props } });
}
const text = (selector: string) => document.querySelector(selector)?.textContent?.trim();
const press = (key: string, mods: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
  window.dispatchEvent(event);
  return event;
};
const drawnRowIds = () =>
  [...document.querySelectorAll('.diff-scroll [id^="row-"]')].map((el) => el.id);
// The list's own writes (its first position) are not the view's scrolling.
const smoothScrolls = () => layout.scrolls.filter((s) => s.behavior === 'smooth');
const lastScroll = () => smoothScrolls().at(-1);
const searchInput = () => screen.getByPlaceholderText<HTMLInputElement>('Find in diff…');
async function search(query: string) {
  await fireEvent.click(screen.getByTitle('Find in diff (⌘F)'));
  await fireEvent.input(searchInput(), { target: { value: query } });
}

describe('DiffView states', () => {
  it('an identical pair: the message, the status and disabled hunk buttons; search finds nothing', async () => {
    show(diffOf(''));
    expect(text('.state-msg')).toBe('Files are identical.');
    expect(text('.sb-stats')).toBe('✓ Identical');
    expect(text('.hunk-label')).toBe('No changes');
    expect(document.querySelector('.diff-scroll')).toBeNull();
    for (const title of ['Previous hunk (⌘↑)', 'Next hunk (⌘↓)']) {
      expect(screen.getByTitle<HTMLButtonElement>(title).disabled).toBe(true);
    }
    await search('line');
    expect(text('.match-count')).toBe('No results');
  });

  it('a pair that git does not compare as text says so, with no rows and no identical note', () => {
    show(diffOf('diff --git a/l b/r\nindex 1..2 100644\nBinary files a/l and b/r differ\n'));
    expect(text('.state-msg')).toBe('The files differ, but they are not text.');
    expect(document.querySelector('.diff-scroll')).toBeNull();
    expect(document.body.textContent).not.toContain('identical');
    expect(document.body.textContent).not.toContain('Identical');
  });

  it('counts added and removed lines, a plus before 0 for removals only', () => {
    show(diffOf(gitText(hunk(1, 3, ['-a', '-b']))));
    expect([text('.stat-added'), text('.stat-removed')]).toEqual(['+0', '−2']);
    expect(text('.hunk-label')).toBe('Hunk 1 of 1');
  });

  it('names both files in the split header, with the whole paths as tooltips, and joined in unified view', async () => {
    show(diffOf(gitText(hunk(1, 2, ['-a', '+b']))));
    const left = document.querySelector('.col-filename.left-name')!;
    const right = document.querySelector('.col-filename.right-name')!;
    expect([left.textContent, left.getAttribute('title')]).toEqual(['old.txt', '/home/u/old.txt']);
    expect([right.textContent, right.getAttribute('title')]).toEqual([
      'back\\slash\\new.txt',
      '/work/back\\slash\\new.txt',
    ]);
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    const headers = document.querySelector('.col-headers.unified-headers')!;
    expect(headers.querySelector('.col-filename')?.textContent).toBe(
      'old.txt → back\\slash\\new.txt',
    );
    expect(headers.querySelector('[title]')).toBeNull();
    expect(screen.queryByTitle('Swap files')).toBeNull();
    expect(screen.getByTitle('Switch to split view').classList.contains('active')).toBe(true);
  });

  it('reports swap and the negated whitespace setting', async () => {
    const onSwap = vi.fn();
    const onToggleWhitespace = vi.fn();
    show(diffOf(gitText(hunk(1, 1, ['+x']))), {
      onSwap,
      onToggleWhitespace,
      ignoreWhitespace: true,
    });
    await fireEvent.click(screen.getByTitle('Swap files'));
    await fireEvent.click(screen.getByTitle('Whitespace ignored — click to show'));
    expect(onSwap).toHaveBeenCalledOnce();
    expect(onToggleWhitespace).toHaveBeenCalledWith(false);
  });
});

describe('DiffView windowed rows', () => {
  const big = () => diffOf(gitText(hunk(1, 2000, ['-first line', '+First line'])));

  it('draws only the rows near the visible area, in a space as tall as all rows', async () => {
    const diff = big();
    show(diff);
    const rows = diff.hunks[0].pairedLines;
    // The first frame has the rows it shows; those drawn ahead for scrolling follow it.
    expect(drawnRowIds().length).toBe(VIEWPORT / ROW);
    await waitFor(() => expect(drawnRowIds().length).toBeGreaterThan(VIEWPORT / ROW));
    const drawn = drawnRowIds();
    expect(drawn.length).toBeLessThan(40);
    expect(drawn.slice(0, 3)).toEqual(rows.slice(0, 3).map((r) => `row-${r.id}`));
    const space = document.querySelector<HTMLElement>('.diff-scroll > div')!;
    expect(space.style.height).toBe(`${rows.length * ROW}px`);
  });

  it('makes the first screen’s rows with the view: they are there when the list is first measured', async () => {
    // The list's height is read from the element (a layout in the engine): once, with its rows.
    const stubbed = Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight')!;
    const rowsAtRead: number[] = [];
    Object.defineProperty(Element.prototype, 'clientHeight', {
      configurable: true,
      get(this: HTMLElement) {
        if (this.classList.contains('diff-scroll')) rowsAtRead.push(drawnRowIds().length);
        return stubbed.get!.call(this);
      },
    });
    show(big());
    expect(rowsAtRead[0]).toBeGreaterThan(VIEWPORT / ROW);
    rowsAtRead.length = 0;
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    expect(rowsAtRead[0]).toBeGreaterThan(VIEWPORT / ROW);
  });

  it('draws the inline highlight of a drawn replaced pair', () => {
    show(big());
    expect(text('.word-hl-removed')).toBe('f');
    expect(text('.word-hl-added')).toBe('F');
  });

  it('the view toggle shows the other list from its top', async () => {
    show(big());
    const list = document.querySelector<HTMLElement>('.diff-scroll')!;
    list.scrollTo({ top: 5000 });
    await tick();
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    const unified = document.querySelector<HTMLElement>('.diff-scroll')!;
    expect(unified).not.toBe(list);
    expect(unified.scrollTop).toBe(0);
    expect(document.querySelector('.unified-row')).toBeTruthy();
  });
});

describe('DiffView unified rows', () => {
  const pairDiff = () => diffOf(gitText(['@@ -1,3 +1,2 @@', ' keep', '-r1', '-r2', '+a1']));

  it('lists a replaced block pair by pair, the rows of one pair under one id', async () => {
    const diff = pairDiff();
    show(diff);
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    const rows = [...document.querySelectorAll('.unified-row')];
    const summary = rows.map((r) => [
      r.id,
      r.querySelector('.u-prefix')?.textContent ?? 'sep',
      r.querySelector('code')?.textContent,
    ]);
    const [header, keep, first, second] = diff.hunks[0].pairedLines.map((r) => `row-${r.id}`);
    expect(summary).toEqual([
      [header, 'sep', '@@ -1,3 +1,2 @@'],
      [keep, ' ', 'keep'],
      [first, '−', 'r1'],
      [first, '+', 'a1'],
      [second, '−', 'r2'],
    ]);
    expect(rows[2].classList.contains('u-removed')).toBe(true);
    expect(rows[3].classList.contains('u-added')).toBe(true);
  });

  it('tints and outlines both rows of a matching pair, without marks', async () => {
    show(pairDiff());
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    await search('a1');
    const rows = [...document.querySelectorAll('.unified-row')];
    expect(rows.map((r) => r.classList.contains('search-current'))).toEqual([
      false,
      false,
      true,
      true,
      false,
    ]);
    expect(rows.map((r) => !!r.querySelector('.u-content.search-match'))).toEqual([
      false,
      false,
      true,
      true,
      false,
    ]);
    expect(document.querySelector('mark')).toBeNull();
  });

  it('word wrap sets the white-space mode of every row', async () => {
    show(pairDiff());
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    await fireEvent.click(screen.getByTitle('Word wrap off — click to turn on'));
    const modes = [...document.querySelectorAll<HTMLElement>('.unified-row')].map(
      (r) => r.style.whiteSpace,
    );
    expect(new Set(modes)).toEqual(new Set(['pre-wrap']));
  });
});

describe('DiffView search', () => {
  // Matches "needle" on rows far apart, so that stepping must scroll to rows not yet drawn.
  function needles() {
    const lines = Array.from({ length: 600 }, (_, i) =>
      i % 200 === 150 ? ' a needle here' : ` plain ${i}`,
    );
    return diffOf(gitText(['@@ -1,600 +1,600 @@', ...lines]));
  }
  const rowIdOfLine = (diff: DiffResult, n: number) => `row-${diff.hunks[0].pairedLines[n].id}`;

  it('counts over all rows; typing makes the first match current without scrolling', async () => {
    const diff = needles();
    show(diff);
    await search('NEEDLE');
    expect(text('.match-count')).toBe('1 of 3');
    expect(smoothScrolls()).toEqual([]);
    expect(drawnRowIds()).not.toContain(rowIdOfLine(diff, 151));
  });

  it('Next and Enter step and scroll smoothly to the middle; both ends wrap around', async () => {
    const diff = needles();
    show(diff);
    await search('needle');
    await fireEvent.click(screen.getByTitle('Next (⌘G)'));
    expect(text('.match-count')).toBe('2 of 3');
    // Row 351 (the header is row 0) to the middle of a 200px list.
    expect(lastScroll()).toEqual({ top: 351 * ROW - VIEWPORT / 2 + ROW / 2, behavior: 'smooth' });
    await waitFor(() => expect(drawnRowIds()).toContain(rowIdOfLine(diff, 351)));
    await waitFor(() =>
      expect(
        document.getElementById(rowIdOfLine(diff, 351))?.querySelector('.search-current'),
      ).toBeTruthy(),
    );
    expect(
      document.getElementById(rowIdOfLine(diff, 351))?.querySelector('mark')?.textContent,
    ).toBe('needle');
    await fireEvent.keyDown(searchInput(), { key: 'Enter' });
    expect(text('.match-count')).toBe('3 of 3');
    await fireEvent.keyDown(searchInput(), { key: 'Enter' });
    expect(text('.match-count')).toBe('1 of 3');
    await fireEvent.keyDown(searchInput(), { key: 'Enter', shiftKey: true });
    expect(text('.match-count')).toBe('3 of 3');
    await fireEvent.click(screen.getByTitle('Previous (⌘⇧G)'));
    expect(text('.match-count')).toBe('2 of 3');
  });

  it('a new query goes back to its first match; an empty one shows no counter or buttons', async () => {
    show(needles());
    await search('needle');
    await fireEvent.click(screen.getByTitle('Next (⌘G)'));
    await fireEvent.input(searchInput(), { target: { value: 'needle ' } });
    expect(text('.match-count')).toBe('1 of 3');
    await fireEvent.input(searchInput(), { target: { value: '' } });
    expect(document.querySelector('.match-count, .search-nav')).toBeNull();
  });

  it('the window shortcuts act wherever the focus is', async () => {
    show(needles());
    const find = press('f', { ctrlKey: true });
    expect(find.defaultPrevented).toBe(true);
    await tick();
    await tick();
    expect(document.activeElement).toBe(searchInput());
    await fireEvent.input(searchInput(), { target: { value: 'needle' } });
    press('g', { metaKey: true });
    await tick();
    expect(text('.match-count')).toBe('2 of 3');
    press('G', { ctrlKey: true, shiftKey: true });
    press('G', { ctrlKey: true, shiftKey: true });
    await tick();
    expect(text('.match-count')).toBe('3 of 3');
    press('G', { ctrlKey: true });
    await tick();
    expect(text('.match-count')).toBe('3 of 3');
    // Command or Control with F on an open bar keeps the query and goes back to the first match.
    press('f', { metaKey: true });
    await tick();
    expect([searchInput().value, text('.match-count')]).toEqual(['needle', '1 of 3']);
    const escape = press('Escape');
    expect(escape.defaultPrevented).toBe(false);
    await tick();
    expect(document.querySelector('.search-bar')).toBeNull();
    await fireEvent.click(screen.getByTitle('Find in diff (⌘F)'));
    expect(searchInput().value).toBe('');
  });

  it('Escape with the bar closed and other keys do nothing', async () => {
    show(needles());
    for (const event of [press('Escape'), press('g'), press('ArrowDown')]) {
      expect(event.defaultPrevented).toBe(false);
    }
    await tick();
    expect(document.querySelector('.search-bar')).toBeNull();
    expect(smoothScrolls()).toEqual([]);
  });

  it('the close button empties the query', async () => {
    show(needles());
    await search('needle');
    await fireEvent.click(screen.getByTitle('Close (Esc)'));
    expect(document.querySelector('.search-bar')).toBeNull();
    await fireEvent.click(screen.getByTitle('Find in diff (⌘F)'));
    expect(searchInput().value).toBe('');
  });
});

describe('DiffView hunk navigation', () => {
  const threeHunks = () =>
    diffOf(gitText(hunk(1, 300, ['+a']), hunk(1000, 300, ['+b']), hunk(5000, 300, ['+c'])));

  it('steps from hunk to hunk, scrolling each header to the middle, and wraps around', async () => {
    const diff = threeHunks();
    show(diff);
    const headerIndex = 1 + 300 + 1; // the second hunk's header row in the list
    await fireEvent.click(screen.getByTitle('Next hunk (⌘↓)'));
    expect(text('.hunk-label')).toBe('Hunk 2 of 3');
    expect(lastScroll()).toEqual({
      top: headerIndex * ROW - VIEWPORT / 2 + ROW / 2,
      behavior: 'smooth',
    });
    await waitFor(() => expect(drawnRowIds()).toContain(`row-${diff.hunks[1].pairedLines[0].id}`));
    press('ArrowDown', { metaKey: true });
    press('ArrowDown', { ctrlKey: true });
    await tick();
    expect(text('.hunk-label')).toBe('Hunk 1 of 3');
    const up = press('ArrowUp', { ctrlKey: true });
    expect(up.defaultPrevented).toBe(true);
    await tick();
    expect(text('.hunk-label')).toBe('Hunk 3 of 3');
  });

  it('with one hunk, Next hunk stays on it and scrolls to its header again', async () => {
    show(diffOf(gitText(hunk(1, 50, ['+a']))));
    await fireEvent.click(screen.getByTitle('Next hunk (⌘↓)'));
    await fireEvent.click(screen.getByTitle('Next hunk (⌘↓)'));
    expect(text('.hunk-label')).toBe('Hunk 1 of 1');
    expect(smoothScrolls().length).toBe(2);
  });

  it('in unified view scrolls to the first row of the target', async () => {
    const diff = threeHunks();
    show(diff);
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    await fireEvent.click(screen.getByTitle('Next hunk (⌘↓)'));
    // Unified rows: header, +a, 300 lines, then the second header.
    expect(lastScroll()).toEqual({ top: 302 * ROW - VIEWPORT / 2 + ROW / 2, behavior: 'smooth' });
  });
});

describe('DiffView with a new diff', () => {
  it('keeps its toggles and the open search, and starts again at the first hunk and match without scrolling', async () => {
    const first = diffOf(gitText(hunk(1, 100, ['+x one']), hunk(500, 100, ['+x two'])));
    const view = show(first);
    await fireEvent.click(screen.getByTitle('Word wrap off — click to turn on'));
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    await search('x ');
    await fireEvent.click(screen.getByTitle('Next (⌘G)'));
    await fireEvent.click(screen.getByTitle('Next hunk (⌘↓)'));
    expect([text('.match-count'), text('.hunk-label')]).toEqual(['2 of 2', 'Hunk 2 of 2']);
    const scrolls = smoothScrolls().length;

    const second = diffOf(
      gitText(hunk(1, 100, ['+x a', '+x b', '+x c']), hunk(500, 100), hunk(900, 100)),
    );
    await view.rerender({ diff: second });
    await tick();
    expect([text('.match-count'), text('.hunk-label')]).toEqual(['1 of 3', 'Hunk 1 of 3']);
    expect(searchInput().value).toBe('x ');
    expect(document.querySelector('.unified-headers')).toBeTruthy();
    expect(screen.getByTitle('Word wrap on — click to turn off').classList.contains('active')).toBe(
      true,
    );
    expect(smoothScrolls().length).toBe(scrolls);
  });
});
