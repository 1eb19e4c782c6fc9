import { describe, expect, it, vi } from 'vitest';
import {
  DiffParse,
  type DiffLine,
  type DiffResult,
  type PairedRow,
  nextDiffId,
  pairHunkLines,
  parseHunkHeader,
  parseUnifiedDiff,
  parseUnifiedDiffInSteps,
} from './diffModel';

const HEADER = [
  'diff --git a/l.txt b/r.txt',
  'index 1111111..2222222 100644',
  '--- a/l.txt',
  '+++ b/r.txt',
];

/** git's text for one file pair: the file header, the given lines, a line feed after each. */
function git(...lines: string[]): string {
  return [...HEADER, ...lines].map((line) => line + '\n').join('');
}

function parse(text: string): DiffResult {
  return parseUnifiedDiff(text, '/l.txt', '/r.txt');
}

type LineShape = [DiffLine['type'], string, number | null, number | null];
const lineShape = (l: DiffLine): LineShape => [
  l.type,
  l.content,
  l.lineNumberLeft,
  l.lineNumberRight,
];
const rowShape = (r: PairedRow) => [r.leftLine?.content ?? null, r.rightLine?.content ?? null];

function line(type: DiffLine['type'], content: string): DiffLine {
  return { id: nextDiffId(), type, content, lineNumberLeft: null, lineNumberRight: null };
}

describe('parseUnifiedDiff', () => {
  it('parses the worked example with identifiers "1" to "12" on a fresh page', async () => {
    vi.resetModules();
    const fresh = await import('./diffModel');
    const result = fresh.parseUnifiedDiff(
      git('@@ -1,3 +1,4 @@', ' a', '-b', '+B', ' c', '+d'),
      'left/a.txt',
      'right/a.txt',
    );

    expect(result).toMatchObject({
      leftPath: 'left/a.txt',
      rightPath: 'right/a.txt',
      addedCount: 2,
      removedCount: 1,
      isIdentical: false,
      isBinary: false,
      fileCount: 1,
    });
    expect(result.hunks).toHaveLength(1);
    const [hunk] = result.hunks;
    expect(hunk.lines.map(lineShape)).toEqual([
      ['contextSeparator', '@@ -1,3 +1,4 @@', null, null],
      ['unchanged', 'a', 1, 1],
      ['removed', 'b', 2, null],
      ['added', 'B', null, 2],
      ['unchanged', 'c', 3, 3],
      ['added', 'd', null, 4],
    ]);
    expect([hunk.leftStartLine, hunk.rightStartLine]).toEqual([1, 1]);
    expect(hunk.pairedLines.map(rowShape)).toEqual([
      ['@@ -1,3 +1,4 @@', '@@ -1,3 +1,4 @@'],
      ['a', 'a'],
      ['b', 'B'],
      ['c', 'c'],
      [null, 'd'],
    ]);
    // Header and unchanged rows hold the one record on both sides.
    for (const row of [hunk.pairedLines[0], hunk.pairedLines[1]]) {
      expect(row.leftLine).toBe(row.rightLine);
    }
    expect(hunk.lines.map((l) => l.id)).toEqual(['1', '2', '3', '4', '5', '6']);
    expect(hunk.id).toBe('7');
    expect(hunk.pairedLines.map((r) => r.id)).toEqual(['8', '9', '10', '11', '12']);
  });

  it.each([
    ['empty text', ''],
    ['only a file header', git()],
  ])('finds no difference in %s', (_, text) => {
    expect(parse(text)).toMatchObject({
      hunks: [],
      addedCount: 0,
      removedCount: 0,
      isIdentical: true,
      isBinary: false,
    });
  });

  it('tells binary files that differ apart from identical files', () => {
    const text =
      'diff --git a/l.bin b/r.bin\nindex 1111111..2222222 100644\n' +
      'Binary files a/l.bin and b/r.bin differ\n';
    expect(parse(text)).toMatchObject({
      hunks: [],
      isIdentical: false,
      isBinary: true,
      fileCount: 1,
    });
  });

  it('counts the file headers, so a folder comparison can be told from one file pair', () => {
    const folders =
      'diff --git a/d1/x b/d2/x\nindex 1..2 100644\n--- a/d1/x\n+++ b/d2/x\n@@ -1 +1 @@\n-x\n+X\n' +
      'diff --git a/d1/y b/d2/y\nindex 3..4 100644\n--- a/d1/y\n+++ b/d2/y\n@@ -1 +1 @@\n-y\n+Y\n';
    expect(parse(folders).fileCount).toBe(2);
    expect(parse(git('@@ -1 +1 @@', '-diff --git a b', '+diff --git a c')).fileCount).toBe(1);
    expect(parse('').fileCount).toBe(0);
  });

  it.each<[string, string[], LineShape[]]>([
    [
      'an empty left file',
      ['@@ -0,0 +1,2 @@', '+x', '+y'],
      [
        ['contextSeparator', '@@ -0,0 +1,2 @@', null, null],
        ['added', 'x', null, 1],
        ['added', 'y', null, 2],
      ],
    ],
    [
      'an empty right file',
      ['@@ -1,2 +0,0 @@', '-x', '-y'],
      [
        ['contextSeparator', '@@ -1,2 +0,0 @@', null, null],
        ['removed', 'x', 1, null],
        ['removed', 'y', 2, null],
      ],
    ],
    [
      'a header with trailing text',
      ['@@ -12,7 +12,8 @@ int main()', ' x'],
      [
        ['contextSeparator', '@@ -12,7 +12,8 @@ int main()', null, null],
        ['unchanged', 'x', 12, 12],
      ],
    ],
    [
      'an unreadable header, numbered from 0',
      ['@@ what', ' x', '+y'],
      [
        ['contextSeparator', '@@ what', null, null],
        ['unchanged', 'x', 0, 0],
        ['added', 'y', null, 1],
      ],
    ],
    [
      'lines beginning "---" and "+++" inside a hunk',
      ['@@ -1 +1 @@', '--- x', '+++ y'],
      [
        ['contextSeparator', '@@ -1 +1 @@', null, null],
        ['removed', '-- x', 1, null],
        ['added', '++ y', null, 1],
      ],
    ],
    [
      'the marker of a missing final line feed',
      ['@@ -1 +1 @@', '-x', '\\ No newline at end of file', '+x', '\\ No newline at end of file'],
      [
        ['contextSeparator', '@@ -1 +1 @@', null, null],
        ['removed', 'x', 1, null],
        ['added', 'x', null, 1],
      ],
    ],
    [
      'CR LF line ends',
      ['@@ -1,2 +1,2 @@', ' x\r', '-y\r', '+z\r'],
      [
        ['contextSeparator', '@@ -1,2 +1,2 @@', null, null],
        ['unchanged', 'x\r', 1, 1],
        ['removed', 'y\r', 2, null],
        ['added', 'z\r', null, 2],
      ],
    ],
    [
      'an empty piece and a foreign line inside a hunk',
      ['@@ -3 +4 @@', '', 'junk', ' x'],
      [
        ['contextSeparator', '@@ -3 +4 @@', null, null],
        ['unchanged', 'x', 3, 4],
      ],
    ],
    [
      'a lone "@" and an "@" line inside a hunk',
      ['@@ -1 +1 @@', '@', '@x', ' x'],
      [
        ['contextSeparator', '@@ -1 +1 @@', null, null],
        ['unchanged', 'x', 1, 1],
      ],
    ],
  ])('reads %s', (_, lines, expected) => {
    const { hunks } = parse(git(...lines));
    expect(hunks).toHaveLength(1);
    expect(hunks[0].lines.map(lineShape)).toEqual(expected);
  });

  it('reads a last line that has no line feed after it', () => {
    const { hunks, addedCount } = parse(git('@@ -1 +1 @@', '-a') + '+b');
    expect(hunks[0].lines.map(lineShape).slice(1)).toEqual([
      ['removed', 'a', 1, null],
      ['added', 'b', null, 1],
    ]);
    expect(addedCount).toBe(1);
    // A hunk header there closes the hunk before it and opens one of its own.
    const headed = parse(git('@@ -1 +1 @@', '-a') + '@@ -5 +5 @@');
    expect(headed.hunks.map((h) => h.lines.map(lineShape))).toEqual([
      [
        ['contextSeparator', '@@ -1 +1 @@', null, null],
        ['removed', 'a', 1, null],
      ],
      [['contextSeparator', '@@ -5 +5 @@', null, null]],
    ]);
    expect(headed.rows.length).toBe(3);
  });

  it('joins a change around the missing-final-line-feed marker into one row', () => {
    const { hunks } = parse(git('@@ -1 +1 @@', '-x', '\\ No newline at end of file', '+x'));
    expect(hunks[0].pairedLines.map(rowShape)).toEqual([
      ['@@ -1 +1 @@', '@@ -1 +1 @@'],
      ['x', 'x'],
    ]);
  });

  it('ignores everything before the first hunk header', () => {
    const result = parse('-a\n+b\n c\n--- x\n+++ y\n@@ -7 +9 @@\n z\n');
    expect(result.hunks[0].lines.map(lineShape)).toEqual([
      ['contextSeparator', '@@ -7 +9 @@', null, null],
      ['unchanged', 'z', 7, 9],
    ]);
    expect([result.addedCount, result.removedCount]).toEqual([0, 0]);
  });

  it('starts each hunk from its own header and counts over all hunks', () => {
    const result = parse(
      git('@@ -1,2 +1,2 @@', '-a', '+A', ' b', '@@ -90,2 +90,3 @@', ' y', '+z', '+w'),
    );
    expect(result.hunks.map((h) => [h.leftStartLine, h.rightStartLine])).toEqual([
      [1, 1],
      [90, 90],
    ]);
    expect(result.hunks[1].lines.map(lineShape).slice(1)).toEqual([
      ['unchanged', 'y', 90, 90],
      ['added', 'z', null, 91],
      ['added', 'w', null, 92],
    ]);
    expect(result.hunks[1].pairedLines[0].leftLine?.type).toBe('contextSeparator');
    expect([result.addedCount, result.removedCount]).toEqual([3, 1]);
  });

  it('gives new identifiers on every parse, none repeated', () => {
    const text = git('@@ -1 +1 @@', '-a', '+b', ' c');
    const ids = [parse(text), parse(text)].flatMap((r) =>
      r.hunks.flatMap((h) => [
        h.id,
        ...h.lines.map((l) => l.id),
        ...h.pairedLines.map((p) => p.id),
      ]),
    );
    expect(ids).toHaveLength(2 * (1 + 4 + 3));
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids.every((id) => /^[1-9]\d*$/.test(id))).toBe(true);
  });
});

describe('parseUnifiedDiffInSteps', () => {
  // What a parse gives, without its identifiers (a counter's, new on every parse).
  const shape = (r: DiffResult) => ({
    ...r,
    hunks: r.hunks.map((h) => ({
      starts: [h.leftStartLine, h.rightStartLine],
      lines: h.lines.map(lineShape),
      rows: h.pairedLines.map(rowShape),
    })),
  });
  const runs = (n: number, c: string) => Array.from({ length: n }, (_, i) => `${c}${c}${i}`);
  const texts = [
    '',
    'Binary files a/x and b/y differ\n',
    git('@@ -1,3 +1,4 @@', ' a', '-b', '+B', ' c', '+d'),
    git('@@ -1,7 +1,5 @@', ...runs(7, '-'), ...runs(5, '+'), '@@ -90 +88,2 @@', ' y', '+z'),
    git('@@ -1 +1,9 @@', '-x', ...runs(9, '+'), '\\ No newline at end of file'),
  ];

  it('gives what one parse gives, at any step, and the page a task between steps', async () => {
    for (const text of texts) {
      for (const step of [1, 2, 3, 1000]) {
        let answered = false;
        setTimeout(() => (answered = true), 0);
        const stepped = await parseUnifiedDiffInSteps(text, '/l.txt', '/r.txt', step);
        expect(shape(stepped)).toEqual(shape(parse(text)));
        expect(answered).toBe(text.split('\n').length > step);
      }
    }
  });

  it('gives what one parse gives when the text comes in pieces cut anywhere', async () => {
    const more = [
      ...texts,
      git('@@ -1,2 +1,2 @@', '-' + 'é→'.repeat(40), '+' + 'x'.repeat(90), ' same').slice(0, -1),
    ];
    for (const [k, text] of more.entries()) {
      const cuts = [
        ...[1, 3, 7, 1000].map((size) =>
          Array.from({ length: Math.ceil(text.length / size) }, (_, i) =>
            text.slice(i * size, (i + 1) * size),
          ),
        ),
        // Two pieces, cut at each place of the texts with a long line.
        ...(k < 4
          ? []
          : Array.from({ length: text.length + 1 }, (_, at) => [
              text.slice(0, at),
              text.slice(at),
            ])),
      ];
      for (const pieces of cuts) {
        const parse = new DiffParse('/l.txt', '/r.txt', pieces.length > 2 ? 2 : 1000);
        for (const piece of pieces) await parse.add(piece);
        expect(shape(await parse.end())).toEqual(shape(parseUnifiedDiff(text, '/l.txt', '/r.txt')));
      }
    }
  });
});

describe('parseHunkHeader', () => {
  it.each([
    ['@@ -1,3 +1,4 @@', 1, 1],
    ['@@ -0,0 +1 @@', 0, 1],
    ['@@ -1 +0,0 @@', 1, 0],
    ['@@ -5 +5 @@', 5, 5],
    ['@@ -12,7 +12,8 @@ int main()', 12, 12],
    ['text @@ -3,1 +40 @@ more @@ -9 +9 @@', 3, 40],
    ['@@ -1,2 +3 @@@', 1, 3],
    ['@@ -1 +2@@', 0, 0],
    ['@@ -x +1 @@', 0, 0],
    ['@@ -1, +1 @@', 0, 0],
    ['@@ -١ +1 @@', 0, 0],
    ['', 0, 0],
  ])('reads %j as %i and %i', (header, leftStart, rightStart) => {
    expect(parseHunkHeader(header)).toEqual({ leftStart, rightStart });
  });
});

describe('pairHunkLines', () => {
  const TYPES = { '=': 'unchanged', '-': 'removed', '+': 'added' } as const;

  // Lines after the hunk header as "=a -b +c"; rows after the header row as "left/right", "." for
  // an empty half.
  it.each([
    ['=a -b -c +d =e', 'a/a b/d c/. e/e'],
    ['+x +y', './x ./y'],
    ['-a +b -c +d', 'a/b c/d'],
    ['-a +b +c +d -e', 'a/b ./c ./d e/.'],
    ['=a -b =c +d', 'a/a b/. c/c ./d'],
  ])('pairs %s as %s', (spec, expected) => {
    const lines = [
      line('contextSeparator', '@@'),
      ...spec.split(' ').map((s) => line(TYPES[s[0] as keyof typeof TYPES], s.slice(1))),
    ];
    const rows = pairHunkLines(lines);
    const show = (l: DiffLine | null) => l?.content ?? '.';
    expect(rows.map((r) => show(r.leftLine) + '/' + show(r.rightLine))).toEqual([
      '@@/@@',
      ...expected.split(' '),
    ]);
    // Every line stands in exactly one row; removed lines only left, added lines only right.
    const placed = rows.flatMap((r) =>
      r.leftLine === r.rightLine ? [r.leftLine] : [r.leftLine, r.rightLine].filter((l) => l),
    );
    expect(placed).toHaveLength(lines.length);
    expect(new Set(placed).size).toBe(lines.length);
    const misplaced = rows.filter(
      (r) => r.leftLine?.type === 'added' || r.rightLine?.type === 'removed',
    );
    expect(misplaced).toEqual([]);
  });

  it('gives an empty hunk no rows', () => {
    expect(pairHunkLines([])).toEqual([]);
  });
});

describe('DiffResult.rows', () => {
  const runs = (n: number, c: string) => Array.from({ length: n }, (_, i) => `${c}${c}${i}`);
  it.each([
    ['one hunk', git('@@ -1,3 +1,4 @@', ' a', '-b', '+B', ' c', '+d')],
    ['runs of unequal length', git('@@ -1,3 +1,2 @@', ...runs(3, '-'), ...runs(2, '+'))],
    ['two hunks', git('@@ -1 +1 @@', '-x', '+y', '@@ -9,2 +9 @@', ' k', '-z')],
  ])('reads %s by index as its records hold it', (_, text) => {
    const { rows, hunks } = parse(text);
    const records = hunks.flatMap((h) => h.pairedLines);
    expect(rows.length).toBe(records.length);
    records.forEach((row, k) => {
      expect(rows.at(k)).toBe(row);
      expect(String(rows.idOf(k))).toBe(row.id);
      expect(rows.indexOfId(row.id)).toBe(k);
      expect([rows.contentOf(k, 'left'), rows.contentOf(k, 'right')]).toEqual([
        row.leftLine?.content ?? null,
        row.rightLine?.content ?? null,
      ]);
      expect(rows.isShared(k)).toBe(row.leftLine === row.rightLine);
      expect(rows.isHeader(k)).toBe(row.leftLine?.type === 'contextSeparator');
    });
    expect(hunks.map((h) => rows.at(h.firstRow))).toEqual(hunks.map((h) => h.pairedLines[0]));
    expect([rows.at(-1), rows.at(rows.length), rows.indexOfId('0'), rows.indexOfId('x')]).toEqual([
      undefined,
      undefined,
      -1,
      -1,
    ]);
  });

  it('gives the widest line number of either side', () => {
    expect(parse(git('@@ -98,2 +7 @@', ' a', '-b')).rows.widestNumber()).toBe(99);
    expect(parse(git('@@ -0,0 +1,2 @@', '+a', '+b')).rows.widestNumber()).toBe(2);
    expect(parse('').rows.widestNumber()).toBe(0);
  });
});
