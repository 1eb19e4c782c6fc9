import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type BridgeDouble, installBridgeDouble } from '../bridge/testing';
import { baseName } from './baseName';
import { exportPatch, proposedPatchName, rewritePatchHeader } from './exportPatch';

describe('baseName', () => {
  it.each([
    ['/home/u/notes.txt', 'notes.txt'],
    ['notes.txt', 'notes.txt'],
    ['/home/u/', ''],
    ['', ''],
    // A backslash is part of the name.
    ['/home/u/back\\slash\\n.txt', 'back\\slash\\n.txt'],
    ['/srv/a<\\b>.txt', 'a<\\b>.txt'],
    ['C:\\work\\src\\app.js', 'C:\\work\\src\\app.js'],
    ['C:\\mixed/dir\\file.c', 'dir\\file.c'],
    ['/home/u/ends\\', 'ends\\'],
    // A byte of a name that is not UTF-8 shows as U+FFFD.
    ['/srv/caf\udce9.txt', 'caf\uFFFD.txt'],
  ])('%s -> %j', (path, name) => expect(baseName(path)).toBe(name));
});

describe('proposedPatchName', () => {
  it.each([
    ['main.c', 'main.patch'],
    ['archive.tar.gz', 'archive.tar.patch'],
    ['Makefile', 'Makefile.patch'],
    ['.bashrc', '.patch'],
    ['notes.', 'notes..patch'],
  ])('%s -> %s', (name, proposed) => expect(proposedPatchName(name)).toBe(proposed));
});

// git's text for C:\a\old.txt against C:\b\new.txt, with hunk lines that look like header lines,
// a carriage return inside a line and the marker of a missing final line feed.
const GIT_TEXT = [
  'diff --git a/C:/a/old.txt b/C:/b/new.txt',
  'index 3b18e51..a9c7f2e 100644',
  '--- a/C:/a/old.txt',
  '+++ b/C:/b/new.txt',
  '@@ -1,4 +1,4 @@',
  ' keep\r',
  '--- dashes removed',
  '+++ pluses added',
  '-old',
  '\\ No newline at end of file',
  '+new',
  '\\ No newline at end of file',
  '',
].join('\n');

const PATCH = [
  'diff --git a/old.txt b/new.txt',
  'index 3b18e51..a9c7f2e 100644',
  '--- a/old.txt',
  '+++ b/new.txt',
  ...GIT_TEXT.split('\n').slice(4),
].join('\n');

describe('rewritePatchHeader', () => {
  it('rewrites only the header and keeps every hunk line, CRs and the final line feed', () => {
    expect(rewritePatchHeader(GIT_TEXT, 'old.txt', 'new.txt')).toBe(PATCH);
  });

  it('rewrites a header without hunks (binary files) and keeps the note', () => {
    const text = 'diff --git a/x/p.bin b/y/q.bin\nindex 1..2 100644\nBinary files a and b differ\n';
    expect(rewritePatchHeader(text, 'p.bin', 'q.bin')).toBe(
      'diff --git a/p.bin b/q.bin\nindex 1..2 100644\nBinary files a and b differ\n',
    );
  });
});

describe('exportPatch', () => {
  let bridge: BridgeDouble;
  let written: { path: string; bytes: Uint8Array }[];
  const diff = { leftPath: '/a/old.txt', rightPath: '/b/new.txt', isIdentical: false };

  beforeEach(() => {
    written = [];
    bridge = installBridgeDouble({
      run_git_diff: () => GIT_TEXT,
      'plugin:dialog|save': () => '/chosen/out.patch',
      'plugin:fs|write_text_file': (args, options) => {
        const headers = (options as { headers: Record<string, string> }).headers;
        written.push({ path: decodeURIComponent(headers.path), bytes: args as Uint8Array });
      },
    });
  });
  afterEach(() => bridge.uninstall());

  const commands = () => bridge.calls.map((call) => call.cmd);

  it('runs git without ignoring whitespace, then the dialog, then writes the patch', async () => {
    await exportPatch(diff);
    expect(commands()).toEqual(['run_git_diff', 'plugin:dialog|save', 'plugin:fs|write_text_file']);
    expect(bridge.calls[0].args).toEqual({
      leftPath: diff.leftPath,
      rightPath: diff.rightPath,
      ignoreWhitespace: false,
      keepBytes: true,
    });
    expect(bridge.calls[1].args).toEqual({
      options: {
        title: 'Export Patch',
        defaultPath: 'new.patch',
        filters: [{ name: 'Patch', extensions: ['patch'] }],
      },
    });
    expect(written).toHaveLength(1);
    expect(written[0].path).toBe('/chosen/out.patch');
    expect(new TextDecoder().decode(written[0].bytes)).toBe(PATCH);
  });

  it('names files that are not UTF-8 by their own bytes in the patch', async () => {
    await exportPatch({ ...diff, leftPath: '/a/caf\udce9.txt', rightPath: '/b/\udcff.txt' });
    expect(bridge.calls[1].args).toMatchObject({ options: { defaultPath: '\udcff.patch' } });
    const header = written[0].bytes.subarray(0, written[0].bytes.indexOf(0x0a));
    expect([...header]).toEqual([
      ...new TextEncoder().encode('diff --git a/caf'),
      0xe9,
      ...new TextEncoder().encode('.txt b/'),
      0xff,
      ...new TextEncoder().encode('.txt'),
    ]);
  });

  it('writes non-ASCII text as UTF-8 without a byte-order mark', async () => {
    bridge.handle('run_git_diff', () => 'diff --git a/x b/y\n@@ -1 +1 @@\n-é\n+ü😀\n');
    await exportPatch(diff);
    const bytes = written[0].bytes;
    expect([...bytes.subarray(0, 3)]).not.toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes)).toBe(
      'diff --git a/old.txt b/new.txt\n@@ -1 +1 @@\n-é\n+ü😀\n',
    );
  });

  it.each([
    ['an identical diff never starts git', { isIdentical: true }, undefined, []],
    ['an empty answer opens no dialog', {}, '', ['run_git_diff']],
  ])('%s', async (_name, change, gitText, expected) => {
    if (gitText !== undefined) bridge.handle('run_git_diff', () => gitText);
    await exportPatch({ ...diff, ...change });
    expect(commands()).toEqual(expected);
  });

  it('writes nothing when the dialog is cancelled', async () => {
    bridge.handle('plugin:dialog|save', () => null);
    await exportPatch(diff);
    expect(commands()).toEqual(['run_git_diff', 'plugin:dialog|save']);
  });

  it('opens the dialog only after git has answered', async () => {
    let answer!: (text: string) => void;
    bridge.handle('run_git_diff', () => new Promise<string>((resolve) => (answer = resolve)));
    const done = exportPatch(diff);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(commands()).toEqual(['run_git_diff']);
    answer(GIT_TEXT);
    await done;
    expect(written).toHaveLength(1);
  });

  it.each([
    ['git', 'run_git_diff', ['run_git_diff']],
    ['the dialog', 'plugin:dialog|save', ['run_git_diff', 'plugin:dialog|save']],
    [
      'the write',
      'plugin:fs|write_text_file',
      ['run_git_diff', 'plugin:dialog|save', 'plugin:fs|write_text_file'],
    ],
  ])('a failing %s rejects with its text and goes no further', async (_step, cmd, expected) => {
    bridge.handle(cmd, () => {
      throw 'failure text';
    });
    await expect(exportPatch(diff)).rejects.toBe('failure text');
    expect(commands()).toEqual(expected);
  });
});
