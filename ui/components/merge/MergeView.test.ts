import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  type BridgeDouble,
  checkWriteExpectation,
  installBridgeDouble,
} from '../../bridge/testing';
import { type MergeFile, parseConflictMarkers } from '../../model/mergeModel';
import { type LayoutStub, copyCommand, stubLayout } from '../diff/testLayout';
import MergeView from './MergeView.svelte';

const text = (...lines: string[]) => lines.map((l) => l + '\n').join('');
// Uint8Array of this realm: jsdom's TextEncoder answers with another realm's.
const bytesOf = (text: string) => Uint8Array.from(new TextEncoder().encode(text));

// The files on disk as the file service sees them.
let disk: Map<string, Uint8Array>;
/** The record of a file read from disk with this content. */
function parseFile(content: string, path: string): MergeFile {
  disk.set(path, bytesOf(content));
  return parseConflictMarkers(content, path, false, disk.get(path));
}
const conflict = (mine: string, theirs: string, base?: string) =>
  base === undefined
    ? text('<<<<<<< HEAD', mine, '=======', theirs, '>>>>>>> topic')
    : text('<<<<<<< HEAD', mine, '||||||| base', base, '=======', theirs, '>>>>>>> topic');

/** Lines 1-2 context; a conflict; line 8 context; a three-way conflict; a conflict; 2 lines. */
const threeConflicts = () =>
  parseFile(
    text('one', 'two') +
      conflict('m1', 't1') +
      text('mid') +
      conflict('m2', 't2', 'b2') +
      conflict('m3', 't3') +
      text('end 1', 'end 2'),
    '/work/repo/config.yaml',
  );
const small = () => parseFile(text('A') + conflict('m', 'X\nY') + text('B'), '/w/small.txt');
const noConflicts = () => parseFile(text('plain', 'text'), '/w/plain.txt');

const LISTS = ['sections-scroll', 'preview-scroll'];
/** A drawn list item is as high as in the window: a run of lines 20 pixels a line, a block's
 *  head and foot as their form has them, any other row 20. */
const itemHeight = (el: HTMLElement) => {
  const gutter = el.querySelector('.ctx-gutter, .preview-gutter');
  if (gutter) return 20 * (gutter.textContent ?? '').split('\n').length;
  if (el.querySelector('.decision-header')) return 50;
  if (el.querySelector('.resolution-bar')) return 43;
  if (el.querySelector('.resolved-header')) return 38;
  if (el.querySelector('.part-foot')) return 7;
  return 20;
};
/** Each line of the drawn runs in `selector`, as [number, text]. */
const runLines = (selector: string, gutter: string, code: string) =>
  all(selector).flatMap((run) => {
    const numbers = run.querySelector(gutter)?.textContent?.split('\n') ?? [];
    return (run.querySelector(code)?.textContent?.split('\n') ?? []).map(
      (line, k): [string, string] => [numbers[k] ?? '', line],
    );
  });
let bridge: BridgeDouble;
let written: { path: string; text: string }[];
let layout: LayoutStub;
/** Lays the lists out anew: `viewport` pixels high, every row 20. */
function relayout(viewport: number): void {
  layout.restore();
  layout = stubLayout(viewport, itemHeight, LISTS);
}

beforeEach(() => {
  written = [];
  disk = new Map();
  // Lists tall enough to draw every row of the small files.
  layout = stubLayout(2000, itemHeight, LISTS);
  bridge = installBridgeDouble({
    'plugin:fs|read_text_file': (args) => {
      const { path } = args as { path: string };
      const bytes = disk.get(path);
      if (!bytes) throw `failed to read ${path}: No such file or directory (os error 2)`;
      return bytes.slice().buffer;
    },
    'plugin:fs|write_text_file': async (args, options) => {
      const { headers } = options as { headers: { path: string } };
      const path = decodeURIComponent(headers.path);
      await checkWriteExpectation(options, path, disk.get(path));
      written.push({ path, text: new TextDecoder().decode(args as Uint8Array) });
      disk.set(path, Uint8Array.from(args as Uint8Array));
    },
  });
});
afterEach(() => {
  cleanup();
  layout.restore();
  bridge.uninstall();
  localStorage.clear();
  document.body.className = '';
});

const draw = (file: MergeFile) => render(MergeView, { props: { initialMergeFile: file } });
/** Mounts the view and waits for its sections' rows: a view draws them after its first frame. */
const mount = async (file: MergeFile) => {
  const view = draw(file);
  await vi.waitFor(() =>
    expect(document.querySelector('.sections-scroll [data-index], .state-view')).toBeTruthy(),
  );
  return view;
};
/** The same with the preview shown, waiting for the preview's rows too: they come a frame after
 *  the sections' rows. */
const mountShown = async (file: MergeFile) => {
  localStorage.setItem('mergePreviewPanelOpen', 'true');
  const view = await mount(file);
  await vi.waitFor(() => expect(document.querySelector('.preview-row')).toBeTruthy());
  return view;
};
const q = (selector: string) => document.querySelector<HTMLElement>(selector);
const all = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const saveButton = () => q('.save-btn') as HTMLButtonElement;
const navLabel = () => q('.nav-label')?.textContent;
const statusLeft = () => q('.status-left')?.textContent?.trim();
/** The head of the k-th conflict's block (from 0), and a button among all its parts. */
const blockOf = (k: number) => all('.conflict-section')[k];
const within = (k: number, name: string) =>
  all(`[data-conflict="${k}"] button`).find((b) => b.textContent?.trim() === name)!;
/** Lets the drawn rows be measured. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
// The list's own writes (its first position) are not the view's scrolling.
const smoothScrolls = () => layout.scrolls.filter((s) => s.behavior === 'smooth');
const key = (key: string, mods: KeyboardEventInit = { ctrlKey: true }) =>
  fireEvent.keyDown(window, { key, ...mods });
const conflictIds = (file: MergeFile) =>
  file.sections.flatMap((s) => (s.type === 'conflict' ? [`conflict-${s.conflict.id}`] : []));

describe('MergeView, sections and status', () => {
  it('names the file, numbers context lines from their start line, wraps each conflict', async () => {
    const file = threeConflicts();
    await mount(file);
    expect(q('.col-header-filename')?.textContent).toBe('config.yaml');
    expect(runLines('.context-section', '.ctx-gutter', '.ctx-code')).toEqual([
      ['1', 'one'],
      ['2', 'two'],
      ['8', 'mid'],
      ['21', 'end 1'],
      ['22', 'end 2'],
    ]);
    expect(all('.conflict-section').map((e) => e.id)).toEqual(conflictIds(file));
    expect(all('.conflict-label').map((e) => e.textContent)).toEqual([
      'Conflict 1 of 3',
      'Conflict 2 of 3',
      'Conflict 3 of 3',
    ]);
  });

  it('counts what remains as conflicts are resolved and changed back', async () => {
    await mount(threeConflicts());
    expect(statusLeft()).toBe('3 conflicts remaining');
    await fireEvent.click(within(0, 'Use Mine'));
    await fireEvent.click(within(1, 'Use Base'));
    expect(statusLeft()).toBe('1 conflict remaining');
    await fireEvent.click(within(2, 'Use Theirs'));
    expect(statusLeft()).toBe('All resolved');
    expect(q('.status-done')).toBeTruthy();
    await fireEvent.click(within(1, 'Change'));
    expect(statusLeft()).toBe('1 conflict remaining');
    expect(navLabel()).toBe('2 of 3');
  });

  it('shows only the state view for a file without conflicts', async () => {
    await mount(noConflicts());
    expect(q('.state-view')?.textContent?.trim()).toBe('No conflict markers found.');
    expect(q('.context-section')).toBeNull();
    expect(statusLeft()).toBe('');
    expect(navLabel()).toBe('');
    expect((button('Previous conflict') as HTMLButtonElement).disabled).toBe(true);
    expect((button('Next conflict') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each<[string, string, string, number]>([
    ['no other conflict', text('a', '<<<<<<< HEAD', 'm', '=======', 't', 'b'), '', 2],
    ['a closed conflict before it', conflict('m', 't') + text('<<<<<<< HEAD', 'x'), 'Use Mine', 6],
  ])(
    'says where a conflict that is never closed opens, with %s, and does not save',
    async (_, content, resolve, line) => {
      await mount(parseFile(content, '/w/open.txt'));
      if (resolve) await fireEvent.click(within(0, resolve));
      const note = screen.getByRole('status');
      expect(note.textContent?.trim()).toBe(
        `The conflict opened at line ${line} is never closed: its lines stay in the file as ` +
          'they are, and the file cannot be marked as resolved.',
      );
      expect(document.body.textContent).not.toMatch(/No conflict markers found|All resolved/);
      expect(saveButton().disabled).toBe(true);
      await key('s');
      await settle();
      expect(written).toEqual([]);
      expect(q('.save-success')).toBeNull();
    },
  );

  it('keeps the other blocks when one conflict is resolved', async () => {
    await mount(threeConflicts());
    const before = all('.conflict-section > *');
    await fireEvent.click(within(1, 'Use Theirs'));
    const after = all('.conflict-section > *');
    expect(after[0]).toBe(before[0]);
    expect(after[2]).toBe(before[2]);
  });
});

describe('MergeView, conflict navigation', () => {
  it('wraps around both ways and scrolls smoothly to the block top', async () => {
    // In a list 100 high every head can reach the top: the first after 8 pixels of padding and
    // two lines; each block is a head (50), a row (20) and a foot (43).
    relayout(100);
    await mount(threeConflicts());
    await settle();
    const tops = [48, 48 + 113 + 20, 48 + 113 + 20 + 113];
    expect(navLabel()).toBe('1 of 3');
    await fireEvent.click(button('Previous conflict'));
    expect(navLabel()).toBe('3 of 3');
    await fireEvent.click(button('Next conflict'));
    expect(navLabel()).toBe('1 of 3');
    await key('ArrowDown', { metaKey: true });
    await key('ArrowDown', { ctrlKey: true, shiftKey: true });
    expect(navLabel()).toBe('3 of 3');
    await key('ArrowUp');
    expect(navLabel()).toBe('2 of 3');
    expect(smoothScrolls().map((s) => s.top)).toEqual([2, 0, 1, 2, 1].map((k) => tops[k]));
  });

  it('with one conflict stays on it and scrolls to it again', async () => {
    await mount(parseConflictMarkers(conflict('a', 'b'), '/w/one.txt'));
    await fireEvent.click(button('Next conflict'));
    await fireEvent.click(button('Previous conflict'));
    expect(navLabel()).toBe('1 of 1');
    expect(smoothScrolls().length).toBe(2);
  });

  it('makes a resolved or edited conflict current without scrolling', async () => {
    await mount(threeConflicts());
    await fireEvent.click(within(2, 'Use Both'));
    expect(navLabel()).toBe('3 of 3');
    await fireEvent.click(within(1, 'Edit Manually'));
    expect(navLabel()).toBe('2 of 3');
    expect(smoothScrolls()).toEqual([]);
  });

  it.each<[string, KeyboardEventInit]>([
    ['ArrowDown', {}],
    ['ArrowDown', { altKey: true }],
    ['a', { ctrlKey: true }],
    ['PageDown', { ctrlKey: true }],
  ])('ignores %s with %j', async (name, mods) => {
    await mount(threeConflicts());
    expect(await key(name, mods)).toBe(true);
    expect(navLabel()).toBe('1 of 3');
  });

  it('takes the keys while the focus is in an edit text field', async () => {
    await mount(threeConflicts());
    await fireEvent.click(within(0, 'Edit Manually'));
    const field = q('.modal-textarea')!;
    field.focus();
    await fireEvent.keyDown(field, { key: 'ArrowDown', ctrlKey: true });
    expect(navLabel()).toBe('2 of 3');
  });
});

describe('MergeView, keyboard focus', () => {
  /** The button after `from` in the order Tab takes among the drawn sections. */
  const nextButton = (from: Element | null) => {
    const buttons = all('.sections-scroll button');
    return buttons[buttons.indexOf(from as HTMLElement) + 1];
  };

  it.each<[string, (k: number) => Promise<unknown>, string]>([
    ['Use Mine', (k) => fireEvent.click(within(k, 'Use Mine')), 'Change'],
    [
      'Change',
      async (k) => {
        await fireEvent.click(within(k, 'Use Theirs'));
        await settle();
        await fireEvent.click(within(k, 'Change'));
      },
      'Use Mine',
    ],
    [
      'the edit modal',
      async (k) => {
        await fireEvent.click(within(k, 'Edit Manually'));
        button('Use This').focus();
        await fireEvent.click(button('Use This'));
      },
      'Change',
    ],
  ])('keeps the focus in its block after %s, so Tab goes on', async (_, act, focused) => {
    await mount(threeConflicts());
    // As a key pressed on a focused button clicks it.
    const focusClicked = (e: Event) => (e.target as HTMLElement).focus?.();
    document.addEventListener('click', focusClicked, true);
    await act(0);
    await settle();
    document.removeEventListener('click', focusClicked, true);
    expect(document.activeElement).toBe(within(0, focused));
    if (focused === 'Change')
      expect(nextButton(document.activeElement)).toBe(within(1, 'Use Mine'));
  });
});

describe('MergeView, saving', () => {
  const resolveAll = async () => {
    await fireEvent.click(within(0, 'Use Mine'));
    await fireEvent.click(within(1, 'Use All'));
    await fireEvent.click(within(2, 'Use Theirs'));
  };
  const expected = text('one', 'two', 'm1', 'mid', 'm2', 'b2', 't2', 't3', 'end 1', 'end 2');

  it.each<[string, () => MergeFile, number, boolean, string]>([
    ['no conflicts', noConflicts, 0, true, 'Mark as Resolved (⌘S)'],
    ['three unresolved', threeConflicts, 0, true, 'Resolve 3 remaining conflicts first'],
    ['one unresolved', threeConflicts, 2, true, 'Resolve 1 remaining conflict first'],
    ['all resolved', threeConflicts, 3, false, 'Mark as Resolved (⌘S)'],
  ])('button with %s', async (_, file, resolve, disabled, title) => {
    await mount(file());
    const actions = ['Use Mine', 'Use Theirs', 'Use Mine'];
    for (let k = 0; k < resolve; k++) await fireEvent.click(within(k, actions[k]));
    expect(saveButton().disabled).toBe(disabled);
    expect(saveButton().title).toBe(title);
    expect(saveButton().textContent?.trim()).toBe('Mark as Resolved');
  });

  it('writes the resolved text over the file and says so', async () => {
    await mount(threeConflicts());
    await resolveAll();
    await fireEvent.click(saveButton());
    await vi.waitFor(() =>
      expect(q('.save-success')?.textContent?.trim()).toBe('Saved to config.yaml'),
    );
    expect(written).toEqual([{ path: '/work/repo/config.yaml', text: expected }]);
    expect(saveButton().disabled).toBe(false);
    await fireEvent.click(within(0, 'Change'));
    expect(q('.save-success')).toBeNull();
    expect(saveButton().disabled).toBe(true);
  });

  it('tells the host of the save at the click, before anything is read or composed', async () => {
    let announced = 0;
    bridge.handle('plugin:fs|announce_write', (args) => {
      expect(args).toEqual({ path: '/work/repo/config.yaml' });
      return ++announced;
    });
    bridge.handle('plugin:fs|withdraw_write', () => null);
    await mount(threeConflicts());
    await resolveAll();
    const before = bridge.calls.length;
    saveButton().click();
    // Within the click's own task: a close of the window from now on waits for the save.
    expect(bridge.calls.slice(before).map((c) => c.cmd)).toEqual(['plugin:fs|announce_write']);
    expect(window.__KESTROLIN_SAVES_ANNOUNCING__).toBe(1);
    await vi.waitFor(() => expect(written.length).toBe(1));
    expect(window.__KESTROLIN_SAVES_ANNOUNCING__).toBe(0);
    const [write] = bridge.callsOf('plugin:fs|write_text_file');
    expect((write.options as { headers: Record<string, string> }).headers.announced).toBe('1');
    expect(bridge.callsOf('plugin:fs|read_text_file')).toEqual([]);
    expect(bridge.callsOf('plugin:fs|withdraw_write')).toEqual([]);

    // The host's check of the file comes with the write, which answers its announcement.
    disk.set('/work/repo/config.yaml', Uint8Array.of(0x78));
    saveButton().click();
    await vi.waitFor(() => expect(q('.save-error')).not.toBeNull());
    const again = bridge.callsOf('plugin:fs|write_text_file')[1];
    expect((again.options as { headers: Record<string, string> }).headers.announced).toBe('2');
    expect(written.length).toBe(1);
  });

  it('saves with Control or Command and "s" only while all is resolved', async () => {
    await mount(threeConflicts());
    expect(await key('s')).toBe(false);
    expect(await key('S', { ctrlKey: true, shiftKey: true })).toBe(true);
    await resolveAll();
    expect(await key('s', { metaKey: true })).toBe(false);
    await vi.waitFor(() => expect(written.length).toBe(1));
    expect(written[0].text).toBe(expected);
  });

  it('saves a file without conflicts with the key although the button is disabled', async () => {
    await mount(noConflicts());
    await key('s');
    await vi.waitFor(() =>
      expect(q('.save-success')?.textContent?.trim()).toBe('Saved to plain.txt'),
    );
    expect(written).toEqual([{ path: '/w/plain.txt', text: 'plain\ntext\n' }]);
  });

  it('shows a refused write until the next save, through changes of resolutions', async () => {
    bridge.handle('plugin:fs|write_text_file', () => {
      throw 'forbidden path: /work/repo/config.yaml';
    });
    await mount(threeConflicts());
    await resolveAll();
    await fireEvent.click(saveButton());
    const error = () => q('.save-error')?.textContent;
    await vi.waitFor(() => expect(error()).toBe('forbidden path: /work/repo/config.yaml'));
    expect(q('.save-success')).toBeNull();
    await fireEvent.click(within(0, 'Change'));
    await fireEvent.click(within(0, 'Use Theirs'));
    expect(error()).toBe('forbidden path: /work/repo/config.yaml');
    bridge.handle('plugin:fs|write_text_file', () => null);
    await fireEvent.click(saveButton());
    await vi.waitFor(() => expect(q('.save-success')).toBeTruthy());
    expect(q('.save-error')).toBeNull();
  });

  it('runs a save asked for during a write after it, with the file as it then stood', async () => {
    const releases: (() => void)[] = [];
    bridge.handle('plugin:fs|write_text_file', (args) => {
      written.push({ path: '', text: new TextDecoder().decode(args as Uint8Array) });
      return new Promise<void>((resolve) =>
        releases.push(() => {
          disk.set('/work/repo/config.yaml', Uint8Array.from(args as Uint8Array));
          resolve();
        }),
      );
    });
    await mount(threeConflicts());
    await resolveAll();
    await key('s');
    await vi.waitFor(() => expect(written.length).toBe(1));
    await fireEvent.click(within(2, 'Change'));
    await fireEvent.click(within(2, 'Use Mine'));
    await fireEvent.click(saveButton());
    await new Promise((r) => setTimeout(r, 10));
    expect(written.length).toBe(1);
    releases[0]();
    await vi.waitFor(() => expect(written.length).toBe(2));
    expect(q('.save-success')).toBeNull();
    releases[1]();
    await vi.waitFor(() => expect(q('.save-success')).toBeTruthy());
    expect(written.map((w) => w.text)).toEqual([expected, expected.replace('t3', 'm3')]);
  });
});

describe('MergeView, output preview', () => {
  /** Each row of the drawn runs: its number, its text and its run's classes. */
  const rows = () =>
    all('.preview-row').flatMap((r) => {
      const numbers = r.querySelector('.preview-gutter')?.textContent?.split('\n') ?? [];
      const classes = ['preview-unresolved', 'preview-resolved', 'preview-current']
        .filter((c) => r.classList.contains(c))
        .join(' ');
      return (r.querySelector('.preview-code')?.textContent ?? '')
        .split('\n')
        .map((line, k) => [numbers[k] ?? '', line, classes]);
    });
  const toggle = () => q('.preview-toggle') as HTMLButtonElement;

  it('opens and closes from the toggle and stores the state', async () => {
    await mount(small());
    expect(q('.preview-panel')).toBeNull();
    expect(toggle().title).toBe('Show output preview');
    await fireEvent.click(toggle());
    expect(localStorage.getItem('mergePreviewPanelOpen')).toBe('true');
    expect(toggle().title).toBe('Hide preview');
    expect(toggle().classList.contains('active')).toBe(true);
    expect(q('.preview-header')?.textContent).toBe('Output Preview');
    expect(screen.getByRole('separator', { name: 'Resize preview panel' })).toBeTruthy();
    await fireEvent.click(toggle());
    expect(localStorage.getItem('mergePreviewPanelOpen')).toBe('false');
    expect(q('.preview-panel')).toBeNull();
  });

  it('draws the panel with the view, the sections’ rows after the first frame, then its rows', async () => {
    localStorage.setItem('mergePreviewPanelOpen', 'true');
    draw(small());
    expect(q('.preview-panel')?.style.width).toBe('340px');
    expect(q('.preview-header')?.textContent).toBe('Output Preview');
    expect(q('.status-conflicts')?.textContent).toBe('1 conflict remaining');
    expect(all('.sections-scroll [data-index]')).toEqual([]);
    expect(rows()).toEqual([]);
    await vi.waitFor(() => expect(all('.sections-scroll [data-index]').length).toBeGreaterThan(0));
    await vi.waitFor(() => expect(rows()).toHaveLength(3));
  });

  it('shows the lines to be saved, skipping the number of an unresolved conflict', async () => {
    await mountShown(small());
    expect(rows()).toEqual([
      ['1', 'A', ''],
      ['', '  ⚠  Unresolved conflict', 'preview-unresolved preview-current'],
      ['3', 'B', ''],
    ]);
    expect(q('.preview-unresolved .preview-code')?.classList).toContain('preview-conflict-text');
    await fireEvent.click(within(0, 'Use Theirs'));
    expect(rows()).toEqual([
      ['1', 'A', ''],
      ['2', 'X', 'preview-resolved preview-current'],
      ['3', 'Y', 'preview-resolved preview-current'],
      ['4', 'B', ''],
    ]);
  });

  it('moves the accent with the current conflict', async () => {
    await mountShown(threeConflicts());
    const current = () =>
      all('.preview-current').flatMap((r) =>
        (r.querySelector('.preview-code')?.textContent ?? '').split('\n'),
      );
    expect(current()).toEqual(['  ⚠  Unresolved conflict']);
    await fireEvent.click(within(1, 'Use All'));
    expect(current()).toEqual(['m2', 'b2', 't2']);
  });

  it.each<[string | null, string | null, boolean, string]>([
    ['TRUE', '412.5', false, ''],
    ['true', null, true, '340px'],
    ['true', '150', true, '200px'],
    ['true', '900', true, '700px'],
    ['true', 'abc', true, '340px'],
    ['true', '412.5', true, '412.5px'],
  ])('stored open %j and width %j', async (open, width, shown, px) => {
    if (open !== null) localStorage.setItem('mergePreviewPanelOpen', open);
    if (width !== null) localStorage.setItem('mergePreviewPanelWidth', width);
    await mount(small());
    expect(!!q('.preview-panel')).toBe(shown);
    if (shown) expect(q('.preview-panel')?.style.width).toBe(px);
  });

  it.each<[string, number[], number]>([
    ['left widens', [240], 440],
    ['right narrows to the least width', [500, 640], 200],
    ['far left stops at the greatest width', [-1000], 700],
    ['a click without a move keeps it', [], 340],
  ])('resize drag: %s', async (_, moves, width) => {
    localStorage.setItem('mergePreviewPanelOpen', 'true');
    await mount(small());
    const handle = screen.getByRole('separator');
    const down = await fireEvent.mouseDown(handle, { clientX: 340 });
    expect(down).toBe(false);
    expect(document.body.classList.contains('dragging-panel')).toBe(true);
    expect(handle.classList.contains('dragging')).toBe(true);
    for (const x of moves) await fireEvent.mouseMove(window, { clientX: x });
    expect(q('.preview-panel')?.style.width).toBe(`${width}px`);
    expect(localStorage.getItem('mergePreviewPanelWidth')).toBeNull();
    await fireEvent.mouseUp(window, { clientX: 0 });
    expect(localStorage.getItem('mergePreviewPanelWidth')).toBe(String(width));
    expect(document.body.classList.contains('dragging-panel')).toBe(false);
    await fireEvent.mouseMove(window, { clientX: 0 });
    expect(q('.preview-panel')?.style.width).toBe(`${width}px`);
  });
});

describe('MergeView, a long file in windowed lists', () => {
  /** 20 conflicts, each after 96 context lines "line N" (N its number in the file), and 96
   *  lines after the last; 2,076 rows. */
  const long = () => {
    const lines = (first: number) =>
      text(...Array.from({ length: 96 }, (_, j) => `line ${first + j}`));
    let content = '';
    for (let k = 0; k < 20; k++) {
      content += lines(k * 101 + 1) + conflict(`mine ${k + 1}`, `theirs ${k + 1}`);
    }
    return parseFile(content + lines(20 * 101 + 1), '/w/long.txt');
  };
  const drawn = (selector: string) => all(`${selector} [data-index]`);
  /** Few of the file's 2,076 lines and blocks are drawn. */
  const fewDrawn = () => {
    expect(drawn('.sections-scroll').length).toBeLessThan(20);
    expect(ctxRows().length).toBeLessThan(250);
  };
  const ctxRows = () => runLines('.context-section', '.ctx-gutter', '.ctx-code');
  const previewList = () => q('.preview-scroll')!;
  const previewRows = () =>
    all('.preview-row').flatMap((r) =>
      runLines(
        `.preview-row[data-index="${r.dataset.index}"]`,
        '.preview-gutter',
        '.preview-code',
      ).map(([n, line]): [string, string, boolean] => [
        n,
        line,
        r.classList.contains('preview-current'),
      ]),
    );
  /** Scrolls a list to `top` as the user would, and lets it draw. */
  const scrollList = async (list: HTMLElement, top: number) => {
    list.scrollTop = top;
    await fireEvent.scroll(list);
    await settle();
  };

  beforeEach(() => relayout(200));

  /** Where a drawn item's top lies in its list: the drawn window's offset, then the items
   *  drawn before it. */
  const topInList = (item: HTMLElement) => {
    const window = item.parentElement!;
    const offset = Number(/translateY\((.*)px\)/.exec(window.style.transform)![1]);
    const before = [...window.children].slice(0, [...window.children].indexOf(item));
    return offset + before.reduce((sum, e) => sum + (e as HTMLElement).offsetHeight, 0);
  };
  const list = () => q('.sections-scroll')!;
  /** Mounts the long file with its first block brought to the top by navigation. */
  const mountAtFirstBlock = async () => {
    await mount(long());
    await settle();
    await key('ArrowUp');
    await key('ArrowDown');
    await settle();
  };

  it('draws rows near the visible area only, and navigation brings each block to the top', async () => {
    await mount(long());
    await settle();
    fewDrawn();
    expect(ctxRows()[0]).toEqual(['1', 'line 1']);
    for (const [keyName, label, lastLine] of [
      ['ArrowUp', '20 of 20', 'line 2015'],
      ['ArrowDown', '1 of 20', 'line 96'],
      ['ArrowDown', '2 of 20', 'line 197'],
    ]) {
      await key(keyName);
      expect(navLabel()).toBe(label);
      await settle();
      const k = Number(label.split(' ')[0]);
      const head = all('.conflict-section').find(
        (e) => e.querySelector('.conflict-label')?.textContent === `Conflict ${k} of 20`,
      )!;
      expect(list().scrollTop).toBe(topInList(head));
      expect(smoothScrolls().at(-1)?.top).toBe(list().scrollTop);
      // The context lines before it keep their numbers in the file.
      const before = ctxRows().filter(([n]) => Number(n) < 101 * k);
      expect(before.at(-1)).toEqual([lastLine.slice(5), lastLine]);
      fewDrawn();
    }
  });

  it('numbers the preview over the whole file, and moves its current rows with navigation', async () => {
    await mountShown(long());
    await settle();
    expect(previewRows().length).toBeLessThan(250);
    // Rows 97, 194, ... are placeholders: the row after one shows two more than the one before.
    await scrollList(previewList(), 20 * 190);
    const around = previewRows().filter(([n]) => ['192', '193', '', '195'].includes(n));
    expect(around).toEqual([
      ['192', 'line 196', false],
      ['193', 'line 197', false],
      ['', '  ⚠  Unresolved conflict', false],
      ['195', 'line 203', false],
    ]);
    await key('ArrowDown');
    expect(previewRows().find(([, , current]) => current)).toEqual([
      '',
      '  ⚠  Unresolved conflict',
      true,
    ]);
    // Resolved with both sides, the second conflict's two lines take 194 and 195.
    await fireEvent.click(within(1, 'Use Both'));
    await settle();
    expect(previewRows().filter(([n]) => ['193', '194', '195', '196'].includes(n))).toEqual([
      ['193', 'line 197', false],
      ['194', 'mine 2', true],
      ['195', 'theirs 2', true],
      ['196', 'line 203', false],
    ]);
  });

  it('a resolution changes only its own block and the preview rows it changes', async () => {
    await mountShown(long());
    await settle();
    await scrollList(q('.sections-scroll')!, 20 * 90);
    await scrollList(previewList(), 20 * 90);
    const changes: MutationRecord[] = [];
    const watch = new MutationObserver((records) => changes.push(...records));
    for (const list of [q('.sections-scroll')!, previewList()])
      watch.observe(list, {
        subtree: true,
        childList: true,
        attributes: true,
        characterData: true,
      });
    const rowOf = (node: Node) =>
      (node instanceof Element ? node : node.parentElement)?.closest('[data-index]');
    const changed = () => {
      const rows = new Set(changes.map((c) => rowOf(c.target)).filter(Boolean));
      changes.length = 0;
      return [...rows] as HTMLElement[];
    };

    // One line for one placeholder: no row moves.
    await fireEvent.click(within(0, 'Use Mine'));
    await settle();
    const first = changed();
    expect(first.length).toBeGreaterThan(0);
    for (const row of first) {
      if (row.closest('.preview-scroll')) expect(row.textContent).toContain('mine 1');
      else expect(row.dataset.conflict).toBe('0');
    }

    // Two lines for one: the rows below move down by one; only their places change.
    await fireEvent.click(within(0, 'Change'));
    await settle();
    changed();
    const before = new Map(drawn('.sections-scroll').map((r) => [r, r.textContent]));
    await fireEvent.click(within(0, 'Use Both'));
    await settle();
    for (const c of changes) {
      const row = rowOf(c.target) as HTMLElement;
      if (!row || row.closest('.preview-scroll') || row.dataset.conflict === '0') continue;
      expect([c.type, c.attributeName]).toEqual(['attributes', 'data-index']);
      expect(row.textContent).toBe(before.get(row));
    }
  });

  it('draws a resolved block anew, from its rows in the other form', async () => {
    await mountAtFirstBlock();
    // The block has as many rows in both forms: one line between its head and foot.
    const parts = all('[data-conflict="0"]');
    const texts = parts.map((p) => p.textContent);
    await fireEvent.click(within(0, 'Use Mine'));
    await settle();
    expect(parts.filter((p) => p.isConnected)).toEqual([]);
    expect(parts.map((p) => p.textContent)).toEqual(texts);
    expect(all('[data-conflict="0"]').map((p) => p.textContent?.includes('mine 1'))).toEqual([
      false,
      true,
      false,
    ]);
    expect(q('[data-conflict="0"] .resolved-header')).toBeTruthy();
  });

  it('keeps a manual edit open while navigation draws other rows', async () => {
    await mountAtFirstBlock();
    await fireEvent.click(within(0, 'Edit Manually'));
    await fireEvent.input(q('.modal-textarea')!, { target: { value: 'edited' } });
    await key('ArrowUp');
    await settle();
    expect(all('[data-conflict="0"]')).toEqual([]);
    expect((q('.modal-textarea') as HTMLTextAreaElement).value).toBe('edited');
    await fireEvent.click(button('Use This'));
    expect(q('.modal-backdrop')).toBeNull();
    expect(statusLeft()).toBe('19 conflicts remaining');
    expect(navLabel()).toBe('1 of 20');
  });
});

describe('MergeView, selection and copy', () => {
  const press = async (list: string, key: string, init: KeyboardEventInit = {}) => {
    q(list)!.focus();
    await fireEvent.keyDown(q(list)!, { key, ...init });
  };

  it('selects all the file’s text lines and resolved lines, drawn or not, and copies them', async () => {
    relayout(100);
    const file = threeConflicts();
    await mount(file);
    await settle();
    await fireEvent.click(within(0, 'Use Mine'));
    await press('.sections-scroll', 'a', { ctrlKey: true });
    // The unresolved blocks have no text in this column; their sides have columns of their own.
    expect(copyCommand()).toBe(text('one', 'two', 'm1', 'mid', 'end 1', 'end 2'));
  });

  it('moves a selection by the lines of a run, from the first line in view', async () => {
    await mount(threeConflicts());
    await settle();
    await press('.sections-scroll', 'ArrowDown', { shiftKey: true });
    expect(copyCommand()).toBe('one\n');
    await press('.sections-scroll', 'End', { shiftKey: true });
    expect(copyCommand()).toBe('one\ntwo');
  });

  it('copies the preview’s lines, without placeholders', async () => {
    await mountShown(threeConflicts());
    await settle();
    await fireEvent.click(within(1, 'Use Base'));
    await press('.preview-scroll', 'a', { ctrlKey: true });
    expect(copyCommand()).toBe(text('one', 'two', 'mid', 'b2', 'end 1', 'end 2'));
  });
});

describe('MergeView, a file changed on disk by another program', () => {
  const resolveAll = async () => {
    await fireEvent.click(within(0, 'Use Mine'));
    await fireEvent.click(within(1, 'Use All'));
    await fireEvent.click(within(2, 'Use Theirs'));
  };
  const error = () => q('.save-error')?.textContent;

  it.each<[string, () => void, string]>([
    [
      'changed',
      () => disk.set('/work/repo/config.yaml', bytesOf('theirs\n')),
      'Not saved: another program changed config.yaml since it was opened. Nothing was written.',
    ],
    [
      'deleted',
      () => disk.delete('/work/repo/config.yaml'),
      'Not saved: config.yaml is no longer there; another program deleted or moved it. ' +
        'Nothing was written.',
    ],
  ])(
    'when it was %s: nothing written, the error shown, the resolutions kept',
    async (_, act, text) => {
      await mount(threeConflicts());
      await resolveAll();
      act();
      await fireEvent.click(saveButton());
      await vi.waitFor(() => expect(error()).toBe(text));
      expect(written).toEqual([]);
      expect(q('.save-success')).toBeNull();
      expect(statusLeft()).toBe('All resolved');
      expect(all('.resolved-label').map((e) => e.textContent)).toEqual([
        'Using Mine',
        'Using All Three — Mine, Base, Theirs',
        'Using Theirs',
      ]);
      expect(saveButton().disabled).toBe(false);
    },
  );

  it('checks against its own last save, also in a view shown again', async () => {
    const file = threeConflicts();
    const first = await mount(file);
    await resolveAll();
    await key('s');
    await vi.waitFor(() => expect(q('.save-success')).toBeTruthy());
    first.unmount();
    await mount(file);
    await key('s');
    await vi.waitFor(() => expect(written).toHaveLength(2));
    disk.set('/work/repo/config.yaml', bytesOf('appended\n'));
    await key('s');
    await vi.waitFor(() =>
      expect(error()).toBe(
        'Not saved: another program changed config.yaml since it was last saved. ' +
          'Nothing was written.',
      ),
    );
    expect(written).toHaveLength(2);
  });
});

describe('MergeView, across views', () => {
  it('takes up the resolutions of an earlier view of the same file record', async () => {
    const file = threeConflicts();
    const first = await mount(file);
    await fireEvent.click(within(1, 'Use Base'));
    first.unmount();
    await mount(file);
    expect(statusLeft()).toBe('2 conflicts remaining');
    expect(navLabel()).toBe('2 of 3');
    expect(blockOf(1).querySelector('.resolved-label')?.textContent).toBe(
      'Using Base (Common Ancestor)',
    );
    expect(
      file.sections.every(
        (s) => s.type !== 'conflict' || s.conflict.resolution.type === 'unresolved',
      ),
    ).toBe(true);
  });

  it('starts afresh from a newly parsed file', async () => {
    const first = await mount(threeConflicts());
    await fireEvent.click(within(1, 'Use Base'));
    first.unmount();
    await mount(threeConflicts());
    expect(statusLeft()).toBe('3 conflicts remaining');
    expect(navLabel()).toBe('1 of 3');
  });

  it('ends a drag under way when the view goes', async () => {
    localStorage.setItem('mergePreviewPanelOpen', 'true');
    const view = await mount(small());
    await fireEvent.mouseDown(screen.getByRole('separator'), { clientX: 340 });
    view.unmount();
    expect(document.body.classList.contains('dragging-panel')).toBe(false);
  });
});
