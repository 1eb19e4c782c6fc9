import { cleanup, render } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DiffLine, PairedRow } from '../../model/diffModel';
import { computeInlineDiff } from '../../model/inlineDiff';
import DiffRow from './DiffRow.svelte';

vi.mock('../../model/inlineDiff', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../model/inlineDiff')>();
  return { ...actual, computeInlineDiff: vi.fn(actual.computeInlineDiff) };
});

afterEach(() => {
  cleanup();
  vi.mocked(computeInlineDiff).mockClear();
});

let ids = 0;
const line = (
  type: DiffLine['type'],
  content: string,
  left: number | null,
  right: number | null,
): DiffLine => ({
  id: String(++ids),
  type,
  content,
  lineNumberLeft: left,
  lineNumberRight: right,
});
const row = (leftLine: DiffLine | null, rightLine: DiffLine | null): PairedRow => ({
  id: String(++ids),
  leftLine,
  rightLine,
});

/** Each of the five parts of a split row: its classes and text. */
const parts = () =>
  [...document.querySelector('.split-row')!.children].map((el) => [
    el.className.replace(/\s*svelte-\S+/g, ''),
    el.textContent,
  ]);

describe('DiffRow split rows', () => {
  it.each([
    [
      'a removed line alone',
      row(line('removed', 'gone', 7, null), null),
      [
        ['gutter cell-removed', '7'],
        ['cell cell-removed', 'gone'],
        ['panel-divider', ''],
        ['gutter cell-placeholder', ''],
        ['cell cell-placeholder', ''],
      ],
    ],
    [
      'an added line alone',
      row(null, line('added', 'new', null, 3)),
      [
        ['gutter cell-placeholder', ''],
        ['cell cell-placeholder', ''],
        ['panel-divider', ''],
        ['gutter cell-added', '3'],
        ['cell cell-added', 'new'],
      ],
    ],
    [
      'an unchanged line',
      (() => {
        const l = line('unchanged', 'same', 0, 12);
        return row(l, l);
      })(),
      [
        ['gutter cell-unchanged', '0'],
        ['cell cell-unchanged', 'same'],
        ['panel-divider', ''],
        ['gutter cell-unchanged', '12'],
        ['cell cell-unchanged', 'same'],
      ],
    ],
  ])('%s', (_, r, expected) => {
    render(DiffRow, { props: { row: r } });
    expect(parts()).toEqual(expected);
  });

  it('highlights the changed characters of a replaced pair and shows no marks there', () => {
    const r = row(line('removed', 'abc', 1, null), line('added', 'abd', null, 1));
    render(DiffRow, {
      props: { row: r, isSearchMatch: true, isCurrentMatch: true, searchQuery: 'ab' },
    });
    const spans = (side: number) =>
      [...document.querySelectorAll('.cell')[side].querySelectorAll('span')].map((s) => [
        s.textContent,
        s.className.replace(/\s*svelte-\S+/g, ''),
      ]);
    expect(spans(0)).toEqual([
      ['ab', ''],
      ['c', 'word-hl-removed'],
    ]);
    expect(spans(1)).toEqual([
      ['ab', ''],
      ['d', 'word-hl-added'],
    ]);
    expect(document.querySelector('mark')).toBeNull();
    expect(document.querySelector('.split-row')!.classList.contains('search-current')).toBe(true);
  });

  it('marks a matching pair that has no highlight, and shows markup characters as text', () => {
    const long = 'x'.repeat(501);
    const r = row(line('removed', `<b> & ${long}`, 1, null), line('added', 'b', null, 1));
    render(DiffRow, { props: { row: r, isSearchMatch: true, searchQuery: '<B>' } });
    const marks = [...document.querySelectorAll('mark')].map((m) => m.textContent);
    expect(marks).toEqual(['<b>']);
    expect(document.querySelectorAll('.cell')[0].textContent).toBe(`<b> & ${long}`);
    expect(document.querySelector('.cell b')).toBeNull();
  });

  it('shows plain text when the row is not a match, whatever the query', () => {
    const l = line('unchanged', 'find me', 1, 1);
    render(DiffRow, { props: { row: row(l, l), isSearchMatch: false, searchQuery: 'find' } });
    expect(document.querySelector('mark')).toBeNull();
  });

  it('sets the white-space mode by word wrap', async () => {
    const l = line('unchanged', 'x', 1, 1);
    const view = render(DiffRow, { props: { row: row(l, l) } });
    const el = () => document.querySelector<HTMLElement>('.split-row')!;
    expect(el().style.whiteSpace).toBe('pre');
    await view.rerender({ wordWrap: true });
    expect(el().style.whiteSpace).toBe('pre-wrap');
  });

  it('computes a highlight once per row, across search and wrap changes and redrawing', async () => {
    const r = row(line('removed', 'return x;', 1, null), line('added', 'return y;', null, 1));
    const view = render(DiffRow, { props: { row: r } });
    await view.rerender({
      wordWrap: true,
      isSearchMatch: true,
      searchQuery: 'ret',
      isCurrentMatch: true,
    });
    view.unmount();
    render(DiffRow, { props: { row: r } });
    expect(computeInlineDiff).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.word-hl-added')?.textContent).toBe('y');
  });
});

describe('DiffRow header rows', () => {
  it('draws the header text on the left only, with no numbers, marks or outline', () => {
    const h = line('contextSeparator', '@@ -1,2 +1,2 @@ int main()', null, null);
    render(DiffRow, {
      props: { row: row(h, h), isSearchMatch: true, isCurrentMatch: true, searchQuery: 'main' },
    });
    const sep = document.querySelector('.separator-row')!;
    expect([...sep.children].map((c) => c.className.replace(/\s*svelte-\S+/g, ''))).toEqual([
      'sep-gutter',
      'sep-content',
      'sep-divider',
      'sep-gutter',
      'sep-content',
    ]);
    expect(sep.children[1].querySelector('code')?.textContent).toBe('@@ -1,2 +1,2 @@ int main()');
    expect(sep.children[4].textContent).toBe('');
    expect(document.querySelector('mark, .search-current, .split-row')).toBeNull();
  });
});
