// Benchmark of the diff parser and the inline diff. Prints figures; it is not a test.
//
//   cd ui && npx vite-node bench/models.ts [diff-file ...]
//
// Without arguments it times two generated inputs: the diff of a 100,000-line file pair with
// about 1% of its lines changed, and a diff of 20,000 replaced lines of about 80 characters
// whose change rows all get inline highlights. Each diff file given instead (for example the
// output of `git diff --no-index --unified=100000 a b`) is timed the same way.

import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { type DiffResult, parseUnifiedDiff } from '../model/diffModel';
import { computeInlineDiff } from '../model/inlineDiff';

const RUNS = 5;

function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = [
  'count',
  'buffer',
  'index',
  'node',
  'value',
  'result',
  'config',
  'offset',
  'state',
  'token',
  'entry',
  'header',
  'width',
  'cursor',
  'limit',
  'parse',
  'update',
  'flush',
  'store',
];

function codeLine(next: () => number, length: number): string {
  const pick = () => WORDS[Math.floor(next() * WORDS.length)];
  let line = '    ' + pick() + '_' + pick() + ' = ';
  while (line.length < length)
    line += pick() + '(' + pick() + ', ' + Math.floor(next() * 100) + ') + ';
  return line.slice(0, length) + ';';
}

function header(rest: string): string[] {
  return [
    'diff --git a/a.c b/b.c',
    'index 1111111..2222222 100644',
    '--- a/a.c',
    '+++ b/b.c',
    rest,
  ];
}

/** A file pair of `lines` lines, about 1% replaced, as git shows it with full context. */
function scatteredDiff(lines: number): string {
  const next = random(1);
  const out = header(`@@ -1,${lines} +1,${lines} @@`);
  for (let k = 0; k < lines; k++) {
    const line = codeLine(next, 30 + Math.floor(next() * 60));
    if (next() < 0.01) out.push('-' + line, '+' + line.replace(/_/, '_new_'));
    else out.push(' ' + line);
  }
  return out.join('\n') + '\n';
}

/** `pairs` lines of about 80 characters, each replaced by itself with one identifier renamed. */
function rewriteDiff(pairs: number): string {
  const next = random(2);
  const removed: string[] = [];
  const added: string[] = [];
  for (let k = 0; k < pairs; k++) {
    const line = codeLine(next, 70 + Math.floor(next() * 20));
    removed.push('-' + line);
    const word = WORDS[Math.floor(next() * WORDS.length)];
    added.push(
      '+' + (line.includes(word) ? line.replace(word, word + 'Next') : line + ' // ' + word),
    );
  }
  return [...header(`@@ -1,${pairs} +1,${pairs} @@`), ...removed, ...added].join('\n') + '\n';
}

function inlinePairs(diff: DiffResult): [string, string][] {
  const pairs: [string, string][] = [];
  for (const hunk of diff.hunks) {
    for (const row of hunk.pairedLines) {
      if (row.leftLine?.type === 'removed' && row.rightLine?.type === 'added') {
        pairs.push([row.leftLine.content, row.rightLine.content]);
      }
    }
  }
  return pairs;
}

function time<T>(run: () => T): { ms: number[]; value: T } {
  let value = run(); // warm-up
  const ms: number[] = [];
  for (let k = 0; k < RUNS; k++) {
    const start = performance.now();
    value = run();
    ms.push(performance.now() - start);
  }
  return { ms, value };
}

const fmt = (ms: number[]) => {
  const sorted = [...ms].sort((a, b) => a - b);
  return `median ${sorted[sorted.length >> 1].toFixed(1)} ms, best ${sorted[0].toFixed(1)} ms`;
};

function bench(name: string, text: string): void {
  const lineCount = text.split('\n').length - 1;
  const parse = time(() => parseUnifiedDiff(text, 'a', 'b'));
  const diff = parse.value;
  const rows = diff.hunks.reduce((sum, h) => sum + h.pairedLines.length, 0);
  const pairs = inlinePairs(diff);
  const chars =
    pairs.reduce((sum, [a, b]) => sum + a.length + b.length, 0) / (2 * pairs.length || 1);
  const inline = time(() => pairs.filter(([a, b]) => computeInlineDiff(a, b) === null).length);

  console.log(`${name}: ${lineCount} lines of git output, ${(text.length / 1e6).toFixed(1)} MB`);
  console.log(
    `  parse:  ${fmt(parse.ms)}; ${diff.hunks.length} hunk(s), ${rows} rows, ` +
      `+${diff.addedCount} -${diff.removedCount}`,
  );
  console.log(
    `  inline: ${fmt(inline.ms)}; ${pairs.length} pairs of ${chars.toFixed(0)} characters ` +
      `on average, ${inline.value} without highlight`,
  );
}

const files = process.argv.slice(2);
if (files.length === 0) {
  bench('scattered 100,000-line pair', scatteredDiff(100_000));
  bench('20,000 replaced lines', rewriteDiff(20_000));
} else {
  for (const file of files) bench(basename(file), readFileSync(file, 'utf8'));
}
