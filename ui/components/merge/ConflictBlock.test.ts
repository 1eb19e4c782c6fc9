import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type Conflict, type Resolution, RESOLUTION_ORDERS } from '../../model/mergeModel';
import ConflictBlockFixture from './ConflictBlockFixture.svelte';
import EditResolution from './EditResolution.svelte';

afterEach(cleanup);

const twoWay: Conflict = {
  id: 'c1',
  leftLines: ['mine 1', 'mine 2', 'mine 3'],
  baseLines: [],
  rightLines: ['theirs 1'],
  resolution: { type: 'unresolved' },
};
const threeWay: Conflict = {
  id: 'c2',
  leftLines: ['m1', 'm2', 'm3'],
  baseLines: ['b1', 'b2'],
  rightLines: ['t'],
  resolution: { type: 'unresolved' },
};
const withResolution = (c: Conflict, resolution: Resolution): Conflict => ({ ...c, resolution });

/** Renders every part of a block, with its resolutions fed back in, as the merge view does. */
function mount(conflict: Conflict, index = 0, total = 1) {
  const sent: Resolution[] = [];
  const onEdit = vi.fn();
  const view = render(ConflictBlockFixture, {
    props: {
      conflict,
      index,
      total,
      onEdit,
      onResolve: (r: Resolution) => {
        sent.push(r);
        void view.rerender({ conflict: withResolution(conflict, r) });
      },
    },
  });
  return { ...view, sent, onEdit };
}

const button = (name: string) => screen.getByRole('button', { name });
const texts = (container: Element, selector: string) =>
  [...container.querySelectorAll(selector)].map((e) => e.textContent ?? '');
const textarea = () => document.querySelector<HTMLTextAreaElement>('.modal-textarea')!;

describe('ConflictBlock, unresolved form', () => {
  it('shows its position, the three columns and a row per line of the longest side', () => {
    const { container } = mount(twoWay, 2, 7);
    expect(container.querySelector('.conflict-label')?.textContent).toBe('Conflict 3 of 7');
    expect(container.querySelector('.unresolved-tag')?.textContent).toBe('Unresolved');
    expect(texts(container, '.col-head')).toEqual(['Mine (HEAD)', 'Base', 'Theirs']);
    const rows = [...container.querySelectorAll('.conflict-row')].map((r) =>
      texts(r, '.conflict-cell'),
    );
    expect(rows).toEqual([
      ['mine 1', '', 'theirs 1'],
      ['mine 2', '', ''],
      ['mine 3', '', ''],
    ]);
  });

  it('without base lines: no base actions, a faded head and placeholder base cells only', () => {
    const { container } = mount(twoWay);
    expect(screen.queryByRole('button', { name: 'Use Base' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Use All' })).toBeNull();
    expect(container.querySelectorAll('.col-head')[1].classList.contains('no-base')).toBe(true);
    const placeholders = [...container.querySelectorAll('.conflict-row')].map((r) =>
      [...r.querySelectorAll('.conflict-cell')].map((c) => c.classList.contains('placeholder')),
    );
    expect(placeholders).toEqual(Array(3).fill([false, true, false]));
  });

  it('with base lines: base actions, and a short side is an ordinary empty cell', () => {
    const { container } = mount(threeWay);
    expect(button('Use Base')).toBeTruthy();
    expect(button('Use All')).toBeTruthy();
    expect(container.querySelector('.col-head.no-base')).toBeNull();
    expect(container.querySelector('.placeholder')).toBeNull();
    const third = container.querySelectorAll('.conflict-row')[2];
    expect(texts(third, '.conflict-cell')).toEqual(['m3', '', '']);
  });

  it.each<[string, Resolution, string]>([
    ['Use Mine', { type: 'useLeft' }, 'Using Mine'],
    ['Use Theirs', { type: 'useRight' }, 'Using Theirs'],
    ['Use Both', { type: 'useBoth', leftFirst: true }, 'Using Both — Mine then Theirs'],
    ['Use Base', { type: 'useBase' }, 'Using Base (Common Ancestor)'],
    [
      'Use All',
      { type: 'useAll', order: 'mineBaseTheirs' },
      'Using All Three — Mine, Base, Theirs',
    ],
  ])('"%s" sends %j and shows the resolved form', async (name, resolution, label) => {
    const { container, sent } = mount(threeWay);
    await fireEvent.click(button(name));
    expect(sent).toEqual([resolution]);
    expect(container.querySelector('.resolved-label')?.textContent).toBe(label);
    expect(container.querySelector('.decision-block')).toBeNull();
  });
});

describe('ConflictBlock, resolved form', () => {
  const lines = (container: Element) =>
    [...container.querySelectorAll('.resolved-row')].map((r) => [
      r.querySelector('.gutter-plus')?.textContent,
      r.querySelector('.resolved-code')?.textContent,
    ]);

  it('shows the resolved lines, each after a "+"', () => {
    const { container } = mount(withResolution(threeWay, { type: 'useBase' }));
    expect(lines(container)).toEqual([
      ['+', 'b1'],
      ['+', 'b2'],
    ]);
  });

  it('shows the header alone when the resolution gives no lines', async () => {
    const { container } = mount({ ...twoWay, leftLines: [] });
    await fireEvent.click(button('Use Mine'));
    expect(container.querySelector('.resolved-header')).toBeTruthy();
    expect(lines(container)).toEqual([]);
  });

  it('toggles the order of both sides', async () => {
    const { container, sent } = mount(twoWay);
    await fireEvent.click(button('Use Both'));
    await fireEvent.click(button('Mine then Theirs'));
    expect(sent[1]).toEqual({ type: 'useBoth', leftFirst: false });
    expect(container.querySelector('.resolved-label')?.textContent).toBe(
      'Using Both — Theirs then Mine',
    );
    expect(lines(container).map(([, text]) => text)).toEqual([
      'theirs 1',
      'mine 1',
      'mine 2',
      'mine 3',
    ]);
    await fireEvent.click(button('Theirs then Mine'));
    expect(sent[2]).toEqual({ type: 'useBoth', leftFirst: true });
    expect(screen.queryByRole('button', { name: 'Cycle Order' })).toBeNull();
  });

  it('cycles through the six orders of all three sides and back', async () => {
    const { container, sent } = mount(threeWay);
    await fireEvent.click(button('Use All'));
    await fireEvent.click(button('Cycle Order'));
    expect(container.querySelector('.resolved-label')?.textContent).toBe(
      'Using All Three — Mine, Theirs, Base',
    );
    for (let k = 0; k < 5; k++) await fireEvent.click(button('Cycle Order'));
    expect(sent.slice(1).map((r) => (r as { order: string }).order)).toEqual([
      ...RESOLUTION_ORDERS.slice(1),
      'mineBaseTheirs',
    ]);
    expect(screen.queryByRole('button', { name: /then/ })).toBeNull();
  });

  it.each<Resolution>([
    { type: 'useLeft' },
    { type: 'useBoth', leftFirst: false },
    { type: 'useAll', order: 'theirsBaseMine' },
    { type: 'custom', text: 'x' },
  ])('"Change" on %j returns to the three columns', async (resolution) => {
    const { container, sent } = mount(withResolution(threeWay, resolution));
    await fireEvent.click(button('Change'));
    expect(sent).toEqual([{ type: 'unresolved' }]);
    expect(container.querySelector('.decision-block')).toBeTruthy();
  });
});

describe('ConflictBlock, Edit Manually', () => {
  it('is in the unresolved form only and asks the merge view to edit', async () => {
    const { onEdit, sent } = mount(twoWay);
    await fireEvent.click(button('Edit Manually'));
    expect(onEdit).toHaveBeenCalledOnce();
    expect(sent).toEqual([]);
    await fireEvent.click(button('Use Mine'));
    expect(screen.queryByRole('button', { name: 'Edit Manually' })).toBeNull();
  });
});

describe('EditResolution', () => {
  /** The modal for `conflict`; "Use This" and "Cancel" are recorded. */
  function edit(conflict: Conflict) {
    const used: Resolution[] = [];
    const onCancel = vi.fn();
    const view = render(EditResolution, {
      props: { conflict, onCancel, onUse: (r: Resolution) => used.push(r) },
    });
    return { ...view, used, onCancel };
  }

  it.each<[string, Conflict, string]>([
    ['two-way', twoWay, 'mine 1\nmine 2\nmine 3\ntheirs 1'],
    ['three-way', threeWay, 'm1\nm2\nm3\nb1\nb2\nt'],
  ])('prefills a %s conflict and takes no focus', (_, conflict, prefill) => {
    edit(conflict);
    expect(screen.getByRole('dialog').getAttribute('aria-modal')).toBe('true');
    expect(screen.getByRole('heading', { name: 'Edit Resolution' })).toBeTruthy();
    expect(textarea().value).toBe(prefill);
    expect(document.activeElement).not.toBe(textarea());
  });

  it('"Cancel" sends nothing', async () => {
    const { used, onCancel } = edit(twoWay);
    await fireEvent.input(textarea(), { target: { value: 'typed' } });
    await fireEvent.click(button('Cancel'));
    expect(onCancel).toHaveBeenCalledOnce();
    expect(used).toEqual([]);
  });

  it.each<[string, string]>([
    ['the edited text', 'one\ntwo'],
    ['an empty text', ''],
  ])('"Use This" resolves with %s', async (_, typed) => {
    const { used } = edit(twoWay);
    await fireEvent.input(textarea(), { target: { value: typed } });
    await fireEvent.click(button('Use This'));
    expect(used).toEqual([{ type: 'custom', text: typed }]);
  });

  it.each<[string, Conflict, string, string, string]>([
    [
      'CR LF lines',
      { ...threeWay, leftLines: ['m\r'], baseLines: ['b\r'], rightLines: [] },
      'm\nb',
      'x\ny\n',
      'x\r\ny\r\n\r',
    ],
    [
      'unchanged CR LF lines',
      { ...threeWay, leftLines: ['m\r'], baseLines: ['b\r'], rightLines: [] },
      'm\nb',
      'm\nb',
      'm\r\nb\r',
    ],
  ])(
    'edits %s without their carriage returns and gives them back',
    async (_, conflict, shown, typed, text) => {
      const { used } = edit(conflict);
      expect(textarea().value).toBe(shown);
      await fireEvent.input(textarea(), { target: { value: typed } });
      await fireEvent.click(button('Use This'));
      expect(used).toEqual([{ type: 'custom', text }]);
    },
  );
});
