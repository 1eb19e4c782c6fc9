import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { parseUnifiedDiff } from '../../model/diffModel';
import DiffView from './DiffView.svelte';
import { LONG_LINE } from './longLines';
import {
  type GeometryStub,
  type LayoutStub,
  copyCommand,
  stubGeometry,
  stubLayout,
} from './testLayout';

const ROW = 20;

// 2,000 lines, "line 1 text".. on both sides, with line 3 replaced and a line added after 10.
const LEFT = Array.from({ length: 2000 }, (_, i) => `line ${i + 1} text`);
function bigDiff(extra: (lines: string[]) => string[] = (l) => l) {
  const body = extra(LEFT).map((line, i) => {
    if (i === 2) return `-${line}\n+${line} changed`;
    if (i === 9) return ` ${line}\n+added after 10`;
    return ` ${line}`;
  });
  const text = [
    'diff --git a/l b/r',
    'index 1111111..2222222 100644',
    '--- a/l',
    '+++ b/r',
    '@@ -1,2000 +1,2001 @@',
    ...body,
    '',
  ].join('\n');
  return parseUnifiedDiff(text, '/w/left.txt', '/w/right.txt');
}
// The file's lines as each side has them.
const RIGHT = [
  ...LEFT.slice(0, 2),
  `${LEFT[2]} changed`,
  ...LEFT.slice(3, 10),
  'added after 10',
  ...LEFT.slice(10),
];

let layout: LayoutStub;
let geometry: GeometryStub;
beforeEach(() => {
  layout = stubLayout(200, ROW);
  geometry = stubGeometry({ left: [50, 390], right: [450, 790], unified: [130, 790] }, ROW);
});
afterEach(() => {
  cleanup();
  geometry.restore();
  layout.restore();
});

const list = () => document.querySelector<HTMLElement>('.diff-scroll')!;
const textAt = (index: number, column: string) =>
  [...list().querySelectorAll<HTMLElement>('[data-column]')].find(
    (el) =>
      el.dataset.column === column &&
      el.closest<HTMLElement>('[data-index]')!.dataset.index === `${index}`,
  )!;

async function pressAt(index: number, column: string, offset: number, init: MouseEventInit = {}) {
  const { x, y } = geometry.pointAt(index, column, offset);
  const target = textAt(index, column);
  target.dispatchEvent(
    new MouseEvent('mousedown', {
      bubbles: true,
      cancelable: true,
      button: 0,
      clientX: x,
      clientY: y,
      detail: 1,
      ...init,
    }),
  );
  return { x, y };
}
async function moveTo(index: number, column: string, offset: number) {
  const { x, y } = geometry.pointAt(index, column, offset);
  window.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, buttons: 1 }));
}
const release = () => window.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
async function scrollTo(top: number) {
  list().scrollTo({ top });
  await tick();
  await tick();
}
const key = (key: string, init: KeyboardEventInit = {}) =>
  fireEvent.keyDown(list(), { key, ...init });

function show(diff = bigDiff()) {
  return render(DiffView, { props: { diff, onToggleWhitespace: () => {} } });
}

describe('DiffView selection and copy', () => {
  it('a selection over rows far apart survives scrolling, and copies one side from the model', async () => {
    show();
    // Row 0 is the hunk header; row k holds line k of the left file (row 11 is the added line).
    await pressAt(2, 'left', 5);
    release();
    await scrollTo(1990 * ROW);
    expect(textAt(2, 'left')).toBeUndefined();
    await pressAt(1995, 'left', 4, { shiftKey: true });
    release();
    await scrollTo(0);
    const expected = [LEFT[1].slice(5), ...LEFT.slice(2, 1993), LEFT[1993].slice(0, 4)].join('\n');
    expect(copyCommand()).toBe(expected);
    // Only one side: the right side's changed and added lines are not in it.
    expect(expected).not.toContain('changed');
  });

  it('a drag selects, scrolling the list when it passes the bottom edge', async () => {
    show();
    await pressAt(4, 'right', 0);
    await moveTo(6, 'right', 3);
    expect(copyCommand()).toBe(`${RIGHT[3]}\n${RIGHT[4]}\n${RIGHT[5].slice(0, 3)}`);
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 500, clientY: 260, buttons: 1 }));
    // The automatic scrolling runs on animation frames.
    await new Promise((resolve) => setTimeout(resolve, 100));
    release();
    expect(list().scrollTop).toBeGreaterThan(0);
    const copied = copyCommand()!;
    expect(copied.startsWith(`${RIGHT[3]}\n${RIGHT[4]}\n${RIGHT[5]}\n`)).toBe(true);
  });

  it('Control+A selects the whole side pressed last, without placeholders or the hunk header', async () => {
    show();
    await pressAt(1, 'right', 0);
    release();
    await key('a', { ctrlKey: true });
    expect(copyCommand()).toBe(RIGHT.map((line) => `${line}\n`).join(''));
    await pressAt(1, 'left', 0);
    release();
    await key('a', { metaKey: true });
    expect(copyCommand()).toBe(LEFT.map((line) => `${line}\n`).join(''));
  });

  it('Control+A outside the rows selects the whole side last selected or pressed, left when none', async () => {
    show();
    const whole = (lines: string[]) => lines.map((line) => `${line}\n`).join('');
    const selectAll = async (target: Element) => {
      const event = new KeyboardEvent('keydown', {
        key: 'a',
        ctrlKey: true,
        bubbles: true,
        cancelable: true,
      });
      target.dispatchEvent(event);
      await tick();
      return event.defaultPrevented;
    };
    // The page itself, before anything was pressed: the left side.
    expect(await selectAll(document.body)).toBe(true);
    expect(document.activeElement).toBe(list());
    expect(copyCommand()).toBe(whole(LEFT));
    // A status-bar button, after a press on the right side.
    await pressAt(4, 'right', 1);
    release();
    const button = screen.getByTitle('Word wrap off — click to turn on');
    button.focus();
    expect(await selectAll(button)).toBe(true);
    expect(copyCommand()).toBe(whole(RIGHT));
    // The search box takes Control+A for its own text; after Escape the page has the focus.
    await fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    await tick();
    const input = screen.getByPlaceholderText<HTMLInputElement>('Find in diff…');
    expect(document.activeElement).toBe(input);
    expect(await selectAll(input)).toBe(false);
    await fireEvent.keyDown(input, { key: 'Escape' });
    await tick();
    expect(document.activeElement).toBe(document.body);
    expect(await selectAll(document.body)).toBe(true);
    expect(copyCommand()).toBe(whole(RIGHT));
    // In unified view: every line.
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    await tick();
    expect(await selectAll(document.body)).toBe(true);
    expect(copyCommand()!.split('\n').length).toBe(2000 + 2 + 1);
  });

  it('in unified view Control+A selects every line, without prefixes', async () => {
    show();
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    list().focus();
    await key('a', { ctrlKey: true });
    const copied = copyCommand()!;
    const lines = copied.split('\n');
    expect(lines.slice(0, 5)).toEqual([LEFT[0], LEFT[1], LEFT[2], `${LEFT[2]} changed`, LEFT[3]]);
    expect(lines.length).toBe(2000 + 2 + 1);
    expect(copied).not.toMatch(/^[+−]/m);
  });

  it('keys extend the selection from a click, line by line and to a line end', async () => {
    show();
    await pressAt(1, 'left', 2);
    release();
    await key('ArrowDown', { shiftKey: true });
    await key('ArrowDown', { shiftKey: true });
    await key('End', { shiftKey: true });
    await key('ArrowLeft', { shiftKey: true });
    expect(copyCommand()).toBe(`${LEFT[0].slice(2)}\n${LEFT[1]}\n${LEFT[2].slice(0, -1)}`);
    // A page down goes on past the drawn rows and scrolls to where it ends.
    for (let i = 0; i < 20; i++) await key('PageDown', { shiftKey: true });
    await tick();
    expect(list().scrollTop).toBeGreaterThan(100 * ROW);
    expect(copyCommand()!.split('\n').length).toBeGreaterThan(150);
  });

  it('a double click selects a word and a triple click the line with its line feed', async () => {
    show();
    await pressAt(5, 'left', 1, { detail: 2 });
    release();
    expect(copyCommand()).toBe('line');
    await pressAt(5, 'left', 1, { detail: 3 });
    release();
    expect(copyCommand()).toBe(`${LEFT[4]}\n`);
  });

  it('copy is the page’s own while the focus is elsewhere, or when nothing is selected', async () => {
    show();
    await pressAt(1, 'left', 0);
    release();
    expect(copyCommand()).toBeNull();
    await key('a', { ctrlKey: true });
    await fireEvent.click(screen.getByTitle('Find in diff (⌘F)'));
    await tick();
    screen.getByPlaceholderText<HTMLInputElement>('Find in diff…').focus();
    expect(copyCommand()).toBeNull();
  });

  it('a new diff ends the selection', async () => {
    const view = show();
    await pressAt(1, 'left', 0);
    release();
    await key('a', { ctrlKey: true });
    await view.rerender({ diff: bigDiff() });
    await tick();
    list().focus();
    expect(copyCommand()).toBeNull();
  });
});

describe('DiffView sideways scrolling', () => {
  const wide = 'w'.repeat(4000);
  const withWide = () => bigDiff((lines) => lines.map((line, i) => (i === 29 ? wide : line)));
  const sizer = () => document.querySelector<HTMLElement>('.virtual-sizer');

  it('the unified list is as wide as its longest line, drawn or not', async () => {
    show(withWide());
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    expect(sizer()?.style.width).toBe('calc(calc(2 * var(--gutter-width) + 32px) + 4000ch)');
    await scrollTo(1500 * ROW);
    expect(document.body.textContent).not.toContain(wide);
    expect(sizer()?.style.width).toContain('4000ch');
    // Wrapped lines need no sideways range; the split view cuts lines at the cell's edge.
    await fireEvent.click(screen.getByTitle('Word wrap off — click to turn on'));
    expect(sizer()).toBeNull();
    await fireEvent.click(screen.getByTitle('Switch to split view'));
    expect(sizer()).toBeNull();
  });
});

describe('DiffView long lines', () => {
  const long = 'x'.repeat(40_000) + ' needle ' + 'y'.repeat(9_992);
  const withLong = () => bigDiff((lines) => lines.map((line, i) => (i === 4 ? long : line)));

  // Compared by length and ends: a failure must not print the line.
  const part = (el: Element) => {
    const t = el.textContent ?? '';
    return [t.length, t.slice(0, 3), t.slice(-3)];
  };
  const slice = (from: number, to: number) =>
    part({ textContent: long.slice(from, to) } as Element);

  it('draws the first part of a long line and says that the rest is not shown', async () => {
    show(withLong());
    const drawn = textAt(5, 'left');
    expect(part(drawn)).toEqual(slice(0, LONG_LINE));
    expect(drawn.closest('code')?.querySelector('.line-note')?.textContent).toContain(
      '(40,000 more characters)',
    );
  });

  it('search and copy still read the whole line', async () => {
    show(withLong());
    await fireEvent.click(screen.getByTitle('Find in diff (⌘F)'));
    await fireEvent.input(screen.getByPlaceholderText('Find in diff…'), {
      target: { value: 'needle' },
    });
    expect(document.querySelector('.match-count')?.textContent).toBe('1 of 1');
    await pressAt(5, 'left', 0, { detail: 3 });
    release();
    expect(copyCommand() === `${long}\n`).toBe(true);
  });

  it('unified without wrapping draws the stretch in view, set in by the columns before it', async () => {
    show(withLong());
    await fireEvent.click(screen.getByTitle('Switch to unified view'));
    // Unified row 6 holds line 5: the replaced line 3 takes two rows.
    const drawn = () => textAt(6, 'unified');
    expect(drawn().dataset.offset).toBe('0');
    expect(part(drawn())).toEqual(slice(0, 2 * 1024));
    expect(document.querySelector<HTMLElement>('.virtual-sizer')?.style.width).toContain(
      `${long.length}ch`,
    );
    // 10px characters: scrolled 300,000px sideways, the stretch holds column 30,000.
    list().scrollLeft = 300_000;
    list().dispatchEvent(new Event('scroll'));
    await tick();
    const from = Number(drawn().dataset.offset);
    expect(from).toBeGreaterThan(25_000);
    expect(from).toBeLessThan(30_000);
    expect(part(drawn())).toEqual(slice(from, from + (part(drawn())[0] as number)));
    expect(drawn().closest('code')?.style.paddingLeft).toContain(`${from}ch`);
    // A selection in the stretch maps back to the line.
    await pressAt(6, 'unified', from + 10);
    await moveTo(6, 'unified', from + 20);
    release();
    expect(copyCommand()).toBe(long.slice(from + 10, from + 20));
  });
});
