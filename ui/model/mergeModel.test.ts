import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type BridgeDouble, checkWriteExpectation, installBridgeDouble } from '../bridge/testing';
import { encodeUtf8 } from '../bridge/text';
import {
  type Conflict,
  type MergeFile,
  type MergeSection,
  type Resolution,
  type ResolutionOrder,
  RESOLUTION_ORDERS,
  allResolved,
  composeMergedBytes,
  composeMergedText,
  conflictsOf,
  countUnresolved,
  nextOrder,
  orderLabel,
  parseConflictMarkers,
  parseConflictMarkersInSteps,
  resolutionLabel,
  resolvedLines,
  saveMergedFile,
  zipConflictRows,
} from './mergeModel';

const lf = (...lines: string[]) => lines.map((l) => l + '\n').join('');
const crlf = (...lines: string[]) => lines.map((l) => l + '\r\n').join('');

const shape = (s: MergeSection) =>
  s.type === 'context'
    ? ['context', s.startLine, s.lines]
    : ['conflict', s.conflict.leftLines, s.conflict.baseLines, s.conflict.rightLines];

const parse = (text: string) => parseConflictMarkers(text, '/w/file.txt');

/** The file with every conflict given `resolution`. */
function resolveAll(file: MergeFile, resolution: Resolution): MergeFile {
  return {
    ...file,
    sections: file.sections.map((s) =>
      s.type === 'conflict' ? { type: 'conflict', conflict: { ...s.conflict, resolution } } : s,
    ),
  };
}

const conflict = (
  resolution: Resolution,
  left = ['m1', 'm2'],
  base = ['b1'],
  right = ['t1'],
): Conflict => ({
  id: 'c',
  leftLines: left,
  baseLines: base,
  rightLines: right,
  resolution,
});

describe('parseConflictMarkers', () => {
  it('parses the nine-line example into three sections with consecutive identifiers', async () => {
    vi.resetModules();
    const fresh = await import('./mergeModel');
    const text = lf(
      'one',
      '<<<<<<< HEAD',
      'mine',
      '=======',
      'theirs 1',
      'theirs 2',
      '>>>>>>> topic',
      'eight',
      'nine',
    );
    const file = fresh.parseConflictMarkers(text, 'C:/repo/a.txt');

    expect([file.inputPath, file.outputPath]).toEqual(['C:/repo/a.txt', 'C:/repo/a.txt']);
    expect(file.sections.map(shape)).toEqual([
      ['context', 1, ['one']],
      ['conflict', ['mine'], [], ['theirs 1', 'theirs 2']],
      ['context', 8, ['eight', 'nine']],
    ]);
    const ids = file.sections.map((s) => (s.type === 'context' ? s.id : s.conflict.id));
    expect(ids).toEqual(['1', '2', '3']);
    expect(fresh.conflictsOf(file)[0].resolution).toEqual({ type: 'unresolved' });
    expect(file.unclosedLine).toBeUndefined();
    // The same text again gives new identifiers.
    const again = fresh.parseConflictMarkers(text, 'C:/repo/a.txt');
    expect(again.sections.map((s) => (s.type === 'context' ? s.id : s.conflict.id))).toEqual([
      '4',
      '5',
      '6',
    ]);
  });

  it.each<[string, string, unknown[]]>([
    ['an empty text', '', []],
    ['one line feed', '\n', [['context', 1, ['']]]],
    ['a text ending in two line feeds', 'a\n\n', [['context', 1, ['a', '']]]],
    ['a text without markers', 'a\nb\nc', [['context', 1, ['a', 'b', 'c']]]],
    [
      'a file that begins with a conflict, then two adjacent conflicts',
      lf('<<<<<<<', 'm', '=======', 't', '>>>>>>>', '<<<<<<<', '=======', '>>>>>>>', 'end'),
      [
        ['conflict', ['m'], [], ['t']],
        ['conflict', [], [], []],
        ['context', 9, ['end']],
      ],
    ],
    [
      'a three-way conflict with labels',
      lf(
        '<<<<<<< ours',
        'm',
        '||||||| merged common ancestors',
        'b1',
        'b2',
        '======= x',
        't',
        '>>>>>>> theirs',
      ),
      [['conflict', ['m'], ['b1', 'b2'], ['t']]],
    ],
    [
      'markers longer than seven characters',
      lf('<<<<<<<<<', 'm', '|||||||||', 'b', '=========', 't', '>>>>>>>>>'),
      [['conflict', ['m'], ['b'], ['t']]],
    ],
    [
      'markers that only count in their own state',
      lf(
        '=======',
        '>>>>>>>',
        '|||||||',
        '<<<<<<<',
        '>>>>>>> early',
        '<<<<<<< nested',
        '|||||||',
        '||||||| again',
        '=======',
        '|||||||',
        '=======',
        '<<<<<<<',
        '>>>>>>>',
        'after',
      ),
      [
        ['context', 1, ['=======', '>>>>>>>', '|||||||']],
        [
          'conflict',
          ['>>>>>>> early', '<<<<<<< nested'],
          ['||||||| again'],
          ['|||||||', '=======', '<<<<<<<'],
        ],
        ['context', 14, ['after']],
      ],
    ],
    [
      'six marker characters, which are content',
      lf('<<<<<<', 'x'),
      [['context', 1, ['<<<<<<', 'x']]],
    ],
    [
      'CR LF line ends',
      crlf('a', '<<<<<<< HEAD', 'm', '=======', 't', '>>>>>>> b', 'z'),
      [
        ['context', 1, ['a\r']],
        ['conflict', ['m\r'], [], ['t\r']],
        ['context', 7, ['z\r']],
      ],
    ],
  ])('parses %s', (_, text, expected) => {
    expect(parse(text).sections.map(shape)).toEqual(expected);
  });

  // Markers as git writes them: an opening run of seven or more "<" sets the length of the
  // conflict's other markers, each followed by a blank or the line's end.
  const eq = (n: number) => '='.repeat(n);
  it.each<[string, string, unknown[]]>([
    [
      'a heading underlined with 16 "=" on both sides',
      lf(
        '# jq',
        '<<<<<<< HEAD',
        'jq Documentation',
        eq(16),
        eq(7),
        'jq Manual',
        eq(16),
        '>>>>>>> t',
      ),
      [
        ['context', 1, ['# jq']],
        ['conflict', ['jq Documentation', eq(16)], [], ['jq Manual', eq(16)]],
      ],
    ],
    [
      'underlines of 6 and 8 "=", and "=" runs followed by text',
      lf('<<<<<<<', 'a', eq(6), 'b', eq(8), eq(7) + 'x', eq(7), 'c', eq(8) + ' y', '>>>>>>>'),
      [['conflict', ['a', eq(6), 'b', eq(8), eq(7) + 'x'], [], ['c', eq(8) + ' y']]],
    ],
    [
      'markers of 9 characters with labels, among runs of 7',
      lf(
        '<<<<<<<<< ours',
        'm',
        '||||||| not base',
        '||||||||| base',
        'b',
        '======= not yet',
        '=========',
        't',
        '>>>>>>> not the end',
        '>>>>>>>>> theirs',
        'after',
      ),
      [
        [
          'conflict',
          ['m', '||||||| not base'],
          ['b', '======= not yet'],
          ['t', '>>>>>>> not the end'],
        ],
        ['context', 11, ['after']],
      ],
    ],
    [
      'label-less markers, a tab after one, and an opening run followed by text',
      lf('<<<<<<<x', '<<<<<<<', 'm', '=======\tsep', 't', '>>>>>>>'),
      [
        ['context', 1, ['<<<<<<<x']],
        ['conflict', ['m'], [], ['t']],
      ],
    ],
    [
      'CR LF line ends, with a label-less separator and an underline of 16 "="',
      crlf('<<<<<<< HEAD', 'Title', eq(16), '=======', 'Other', eq(16), '>>>>>>>'),
      [['conflict', ['Title\r', eq(16) + '\r'], [], ['Other\r', eq(16) + '\r']]],
    ],
  ])('reads %s as git writes them', (_, text, expected) => {
    expect(parse(text).sections.map(shape)).toEqual(expected);
  });

  it.each([
    [
      'a missing closing marker',
      lf('a', '<<<<<<< HEAD', 'm', '=======', 't'),
      lf('a', '<<<<<<< HEAD', 'm', '=======', 't'),
      2,
    ],
    [
      'a missing separator',
      lf('a', '<<<<<<< HEAD', 'm', '>>>>>>> b', 'z'),
      lf('a', '<<<<<<< HEAD', 'm', '>>>>>>> b', 'z'),
      2,
    ],
    ['an open conflict at the start', '<<<<<<<\nm\n|||||||\nb', '<<<<<<<\nm\n|||||||\nb', 1],
    [
      'an open conflict after a closed one',
      crlf('<<<<<<<', 'm', '=======', 't', '>>>>>>>', '<<<<<<<', 'x'),
      crlf('t', '<<<<<<<', 'x'),
      6,
    ],
  ])('keeps every line of %s, markers included, and names its line', (_, text, expected, line) => {
    const file = parse(text);
    expect(file.unclosedLine).toBe(line);
    expect(allResolved(resolveAll(file, { type: 'useRight' }))).toBe(true);
    expect(composeMergedText(resolveAll(file, { type: 'useRight' }))).toBe(expected);
  });

  it('joins an open conflict to the context before it', () => {
    expect(parse(lf('a', '<<<<<<< HEAD', 'm', '=======', 't')).sections.map(shape)).toEqual([
      ['context', 1, ['a', '<<<<<<< HEAD', 'm', '=======', 't']],
    ]);
  });

  it('numbers an open conflict after a closed one from its opening marker', () => {
    const file = parse(lf('<<<<<<<', '=======', '>>>>>>>', '<<<<<<< x', 'm'));
    expect(file.sections.map(shape)).toEqual([
      ['conflict', [], [], []],
      ['context', 4, ['<<<<<<< x', 'm']],
    ]);
  });
});

describe('parseConflictMarkersInSteps', () => {
  // What a parse gives, without its identifiers (a counter's, new on every parse).
  const parsed = (file: MergeFile) => ({ ...file, sections: file.sections.map(shape) });
  const texts = [
    '',
    lf('one', '<<<<<<< HEAD', 'mine', '=======', 'theirs', '>>>>>>> topic', 'eight'),
    crlf('<<<<<<<', 'm', '|||||||', 'b', '=======', 't', '>>>>>>>', 'c', '<<<<<<<', 'x', '======='),
    lf('a', 'b', '<<<<<<<', '=======', '>>>>>>>') + 'no end',
  ];

  it('gives what one parse gives, at any step, and the page a task between steps', async () => {
    const source = new Uint8Array([1]);
    for (const text of texts) {
      for (const step of [1, 2, 3, 1000]) {
        let answered = false;
        setTimeout(() => (answered = true), 0);
        const stepped = await parseConflictMarkersInSteps(text, '/w/f', true, source, step);
        expect(parsed(stepped)).toEqual(parsed(parseConflictMarkers(text, '/w/f', true, source)));
        expect(answered).toBe(text.split('\n').length > step);
      }
    }
  });
});

describe('resolutions', () => {
  it.each<[Resolution, string[], string]>([
    [{ type: 'unresolved' }, ['m1', 'm2'], ''],
    [{ type: 'useLeft' }, ['m1', 'm2'], 'Using Mine'],
    [{ type: 'useRight' }, ['t1'], 'Using Theirs'],
    [{ type: 'useBase' }, ['b1'], 'Using Base (Common Ancestor)'],
    [{ type: 'useBoth', leftFirst: true }, ['m1', 'm2', 't1'], 'Using Both — Mine then Theirs'],
    [{ type: 'useBoth', leftFirst: false }, ['t1', 'm1', 'm2'], 'Using Both — Theirs then Mine'],
    [
      { type: 'useAll', order: 'mineBaseTheirs' },
      ['m1', 'm2', 'b1', 't1'],
      'Using All Three — Mine, Base, Theirs',
    ],
    [
      { type: 'useAll', order: 'mineTheirsBase' },
      ['m1', 'm2', 't1', 'b1'],
      'Using All Three — Mine, Theirs, Base',
    ],
    [
      { type: 'useAll', order: 'baseMineTheirs' },
      ['b1', 'm1', 'm2', 't1'],
      'Using All Three — Base, Mine, Theirs',
    ],
    [
      { type: 'useAll', order: 'baseTheirsMine' },
      ['b1', 't1', 'm1', 'm2'],
      'Using All Three — Base, Theirs, Mine',
    ],
    [
      { type: 'useAll', order: 'theirsMineBase' },
      ['t1', 'm1', 'm2', 'b1'],
      'Using All Three — Theirs, Mine, Base',
    ],
    [
      { type: 'useAll', order: 'theirsBaseMine' },
      ['t1', 'b1', 'm1', 'm2'],
      'Using All Three — Theirs, Base, Mine',
    ],
    [{ type: 'custom', text: 'x\ny' }, ['x', 'y'], 'Custom Edit'],
    [{ type: 'custom', text: '' }, [''], 'Custom Edit'],
    [{ type: 'custom', text: 'x\n' }, ['x', ''], 'Custom Edit'],
  ])('%j contributes %j', (resolution, lines, label) => {
    const c = conflict(resolution);
    expect(resolvedLines(c)).toEqual(lines);
    expect(resolutionLabel(resolution)).toBe(label);
    // The conflict itself is never changed.
    expect(c).toEqual(conflict(resolution));
  });

  it('gives no lines for Mine when Mine is empty', () => {
    expect(resolvedLines(conflict({ type: 'useLeft' }, []))).toEqual([]);
  });

  it('cycles through the six orders and starts over', () => {
    const seen: ResolutionOrder[] = [RESOLUTION_ORDERS[0]];
    for (let k = 0; k < 6; k++) seen.push(nextOrder(seen[k]));
    expect(seen).toEqual([
      'mineBaseTheirs',
      'mineTheirsBase',
      'baseMineTheirs',
      'baseTheirsMine',
      'theirsMineBase',
      'theirsBaseMine',
      'mineBaseTheirs',
    ]);
    expect(nextOrder('bogus' as ResolutionOrder)).toBe('mineBaseTheirs');
    expect(orderLabel('baseTheirsMine')).toBe('Base, Theirs, Mine');
  });
});

describe('zipConflictRows', () => {
  it('puts the three lists side by side, numbered from "1"', () => {
    const rows = zipConflictRows(
      conflict({ type: 'unresolved' }, ['m1', 'm2'], [], ['t1', 't2', 't3']),
    );
    expect(rows).toEqual([
      { id: '1', mine: 'm1', base: null, theirs: 't1' },
      { id: '2', mine: 'm2', base: null, theirs: 't2' },
      { id: '3', mine: null, base: null, theirs: 't3' },
    ]);
    expect(
      zipConflictRows(conflict({ type: 'unresolved' }, [], ['b'], [])).map((r) => r.id),
    ).toEqual(['1']);
    expect(zipConflictRows(conflict({ type: 'unresolved' }, [], [], []))).toEqual([]);
  });
});

describe('counts', () => {
  it.each([
    ['no conflicts', 'a\nb\n', 0, 0, true],
    [
      'two unresolved conflicts',
      lf('<<<<<<<', '=======', '>>>>>>>', 'x', '<<<<<<<', '=======', '>>>>>>>'),
      2,
      2,
      false,
    ],
  ])('counts %s', (_, text, conflicts, unresolved, resolved) => {
    const file = parse(text);
    expect([conflictsOf(file).length, countUnresolved(file), allResolved(file)]).toEqual([
      conflicts,
      unresolved,
      resolved,
    ]);
  });

  it('counts a conflict resolved once the others are', () => {
    const file = parse(lf('<<<<<<<', '=======', '>>>>>>>', '<<<<<<<', '=======', '>>>>>>>'));
    const [first] = conflictsOf(file);
    const partly: MergeFile = {
      ...file,
      sections: file.sections.map((s) =>
        s.type === 'conflict' && s.conflict === first
          ? { type: 'conflict', conflict: { ...first, resolution: { type: 'useLeft' } } }
          : s,
      ),
    };
    expect([countUnresolved(partly), allResolved(partly)]).toEqual([1, false]);
    expect(allResolved(resolveAll(file, { type: 'custom', text: '' }))).toBe(true);
  });
});

describe('composeMergedText', () => {
  it.each<[string, string, Resolution, string]>([
    [
      'keeps a final line feed',
      lf('a', '<<<<<<<', 'm', '=======', 't', '>>>>>>>', 'z'),
      { type: 'useRight' },
      'a\nt\nz\n',
    ],
    [
      'adds none where there was none',
      'a\n<<<<<<<\nm\n=======\nt\n>>>>>>>',
      { type: 'useLeft' },
      'a\nm',
    ],
    [
      'keeps CR LF line ends',
      crlf('a', '<<<<<<< x', 'm', '=======', 't', '>>>>>>> y'),
      { type: 'useBoth', leftFirst: false },
      'a\r\nt\r\nm\r\n',
    ],
    [
      'writes a custom text as edited',
      lf('<<<<<<<', 'm', '=======', 't', '>>>>>>>', 'z'),
      { type: 'custom', text: 'x\ny' },
      'x\ny\nz\n',
    ],
    [
      'writes an empty file when nothing is left',
      lf('<<<<<<<', 'm', '=======', '>>>>>>>'),
      { type: 'useRight' },
      '',
    ],
    ['keeps a blank last line', 'a\n\n', { type: 'useLeft' }, 'a\n\n'],
  ])('%s', (_, text, resolution, expected) => {
    expect(composeMergedText(resolveAll(parse(text), resolution))).toBe(expected);
  });
});

describe('composeMergedBytes', () => {
  const mixed = lf('<<<<<<< a', 'ünï', '=======', 'tëxt', '>>>>>>> b', 'ω end');
  const open = lf('keep', '<<<<<<< a', 'x', '=======', 'y', '>>>>>>> b', 'mid', '<<<<<<< a', 'u');
  it.each<[string, string, boolean, Resolution]>([
    [
      'lines that end with a line feed',
      lf('a', '<<<<<<< x', 'm', '=======', 't', '>>>>>>> y', 'b'),
      false,
      { type: 'useRight' },
    ],
    ['no final line feed', 'a\n<<<<<<< x\nm\n=======\nt\n>>>>>>> y\nb', false, { type: 'useLeft' }],
    [
      'CR LF lines and a byte-order mark',
      crlf('a', '<<<<<<< x', 'm', '=======', 't', '>>>>>>> y', 'b'),
      true,
      { type: 'useBoth', leftFirst: false },
    ],
    ['other letters than ASCII', mixed, false, { type: 'custom', text: 'é\n' }],
    [
      'a conflict that gives no lines, first and last',
      lf('<<<<<<<', '=======', 't', '>>>>>>>', 'c', '<<<<<<<', '=======', 'u', '>>>>>>>'),
      false,
      { type: 'useLeft' },
    ],
    [
      'an empty line and an empty custom text',
      lf('', '<<<<<<<', 'm', '=======', '>>>>>>>', ''),
      false,
      { type: 'custom', text: '' },
    ],
    ['an unterminated conflict kept as lines', open, false, { type: 'useRight' }],
    ['no conflicts', lf('only', 'lines'), true, { type: 'useLeft' }],
  ])('gives the bytes of the composed text: %s', (_, content, bom, resolution) => {
    const body = new TextEncoder().encode(content);
    const source = Uint8Array.from(bom ? [0xef, 0xbb, 0xbf, ...body] : body);
    const file = resolveAll(parseConflictMarkers(content, '/w/f', bom, source), resolution);
    const expected = Array.from(encodeUtf8(composeMergedText(file), bom));
    expect(Array.from(composeMergedBytes(file))).toEqual(expected);
    // The bytes read may be a view that does not start its buffer.
    const view = new Uint8Array(source.length + 5).subarray(5);
    view.set(source);
    expect(Array.from(composeMergedBytes({ ...file, source: view }))).toEqual(expected);
  });
});

describe('saveMergedFile', () => {
  let bridge: BridgeDouble;
  let written: { path: string; bytes: Uint8Array }[];
  // The files on disk, as the file service sees them.
  let disk: Map<string, Uint8Array>;
  // Uint8Array of this realm: jsdom's TextEncoder answers with another realm's.
  const bytesOf = (text: string) => Uint8Array.from(new TextEncoder().encode(text));
  const opened = (path: string) => ({ bytes: disk.get(path)!, saved: false });
  beforeEach(() => {
    written = [];
    disk = new Map();
    bridge = installBridgeDouble({
      'plugin:fs|read_text_file': (args) => {
        const { path } = args as { path: string };
        const bytes = disk.get(path);
        if (!bytes) throw `failed to read ${path}: No such file or directory (os error 2)`;
        return bytes.slice().buffer;
      },
      'plugin:fs|write_text_file': async (args, options) => {
        const headers = (options as { headers: Record<string, string> }).headers;
        const path = decodeURIComponent(headers.path);
        await checkWriteExpectation(options, path, disk.get(path));
        written.push({ path, bytes: args as Uint8Array });
        disk.set(path, (args as Uint8Array).slice());
      },
    });
  });
  afterEach(() => bridge.uninstall());

  const text = lf('<<<<<<< HEAD', 'mine é', '=======', 'theirs', '>>>>>>> b', 'end');
  const resolved = (path = '/w/file.txt') =>
    resolveAll(parseConflictMarkers(text, path), { type: 'useLeft' });

  it.each([
    ['a conflict is unresolved', text, 'All conflicts must be resolved before saving.'],
    [
      'a conflict is never closed',
      lf('a', '<<<<<<< HEAD', 'm'),
      'The conflict opened at line 2 is never closed: its lines stay in the file as they are, ' +
        'and the file cannot be marked as resolved.',
    ],
  ])('refuses while %s and writes nothing', async (_, content, error) => {
    disk.set('/w/file.txt', bytesOf(content));
    await expect(saveMergedFile(parse(content), opened('/w/file.txt'))).rejects.toThrow(error);
    expect(written).toEqual([]);
  });

  it.each([
    [false, 'mine é\nend\n'],
    [true, '\ufeffmine é\nend\n'],
  ])('writes the resolved text over the file (byte-order mark: %s)', async (hadBom, expected) => {
    const path = '/w/dir with space/f.txt';
    disk.set(path, bytesOf((hadBom ? '\ufeff' : '') + text));
    const file = resolveAll(parseConflictMarkers(text, path, hadBom), { type: 'useLeft' });
    const before = structuredClone(file);
    const after = await saveMergedFile(file, opened(path));
    expect(written).toHaveLength(1);
    expect(written[0].path).toBe(path);
    expect(Array.from(written[0].bytes)).toEqual(Array.from(bytesOf(expected)));
    expect(after).toEqual({ bytes: written[0].bytes, saved: true });
    expect(file).toEqual(before);
  });

  it('writes a file without conflicts back as it was', async () => {
    disk.set('/w/file.txt', bytesOf('x\r\ny\r\n'));
    await saveMergedFile(parse('x\r\ny\r\n'), opened('/w/file.txt'));
    expect(new TextDecoder().decode(written[0].bytes)).toBe('x\r\ny\r\n');
  });

  it("fails with the write's own error", async () => {
    disk.set('/w/file.txt', bytesOf('a\n'));
    bridge.handle('plugin:fs|write_text_file', () => {
      throw 'forbidden path: /w/file.txt';
    });
    await expect(saveMergedFile(parse('a\n'), opened('/w/file.txt'))).rejects.toBe(
      'forbidden path: /w/file.txt',
    );
  });

  const changed =
    'Not saved: another program changed file.txt since it was opened. Nothing was written.';
  const gone =
    'Not saved: file.txt is no longer there; another program deleted or moved it. ' +
    'Nothing was written.';
  it.each<[string, (path: string) => void, string]>([
    ['a line added', (p) => disk.set(p, bytesOf(text + 'more\n')), changed],
    ['a byte changed in place', (p) => disk.set(p, bytesOf(text.replace('é', 'e'))), changed],
    ['replaced by another file', (p) => disk.set(p, bytesOf('other\n')), changed],
    ['emptied', (p) => disk.set(p, new Uint8Array()), changed],
    ['deleted', (p) => disk.delete(p), gone],
  ])(
    'refuses when the file was %s since it was read, and writes nothing',
    async (_, act, error) => {
      const path = '/w/file.txt';
      disk.set(path, bytesOf(text));
      const state = opened(path);
      act(path);
      const after = disk.get(path);
      await expect(saveMergedFile(resolved(path), state)).rejects.toThrow(error);
      expect(written).toEqual([]);
      expect(disk.get(path)).toBe(after);
    },
  );

  it('compares the bytes: a file written again with the same bytes is saved', async () => {
    disk.set('/w/file.txt', bytesOf(text));
    const state = opened('/w/file.txt');
    disk.set('/w/file.txt', bytesOf(text));
    await saveMergedFile(resolved(), state);
    expect(written).toHaveLength(1);
  });

  it('after a save, expects its own bytes and refuses a later change by another program', async () => {
    disk.set('/w/file.txt', bytesOf(text));
    const first = await saveMergedFile(resolved(), opened('/w/file.txt'));
    const again = await saveMergedFile(resolved(), first);
    expect(written).toHaveLength(2);
    disk.set('/w/file.txt', bytesOf('theirs now\n'));
    await expect(saveMergedFile(resolved(), again)).rejects.toThrow(
      'Not saved: another program changed file.txt since it was last saved. Nothing was written.',
    );
    expect(written).toHaveLength(2);
  });

  it('refuses when the file cannot be read back to check it', async () => {
    disk.set('/w/file.txt', bytesOf(text));
    const state = opened('/w/file.txt');
    bridge.handle('plugin:fs|write_text_file', () => {
      throw 'failed to read /w/file.txt: Permission denied (os error 13)';
    });
    await expect(saveMergedFile(resolved(), state)).rejects.toThrow(
      'Not saved: file.txt could not be read to check it for changes (failed to read ' +
        '/w/file.txt: Permission denied (os error 13)). Nothing was written.',
    );
    expect(written).toEqual([]);
  });
});
