// Saves the comparison on screen as a patch file: git's diff of the same two files, always with
// whitespace, its file header rewritten to the bare file names.
import { saveFileDialog } from '../bridge/dialog';
import { writeTextFile } from '../bridge/fs';
import { runGitDiff } from '../bridge/git';
import { bytesOf } from '../bridge/text';
import { rawBaseName } from './baseName';
import type { DiffResult } from './diffModel';

/** Rewrites the path lines of git's file header (every line before the first "@@" line). */
export function rewritePatchHeader(text: string, leftName: string, rightName: string): string {
  const lines = text.split('\n');
  for (let i = 0; i < lines.length && !lines[i].startsWith('@@'); i++) {
    const line = lines[i];
    if (line.startsWith('diff --git ')) lines[i] = `diff --git a/${leftName} b/${rightName}`;
    else if (line.startsWith('--- ')) lines[i] = `--- a/${leftName}`;
    else if (line.startsWith('+++ ')) lines[i] = `+++ b/${rightName}`;
  }
  return lines.join('\n');
}

/** The right file's name without its last extension, followed by ".patch". */
export function proposedPatchName(rightName: string): string {
  return rightName.replace(/\.[^.]+$/, '') + '.patch';
}

/** Runs git, then the save dialog, then the write, in that order. Ends without writing when the
 *  pair is identical, git finds no difference any more or the dialog is cancelled; a failing step
 *  rejects with its error text. */
export async function exportPatch(
  diff: Pick<DiffResult, 'leftPath' | 'rightPath' | 'isIdentical'>,
): Promise<void> {
  if (diff.isIdentical) return;
  const text = await runGitDiff({
    leftPath: diff.leftPath,
    rightPath: diff.rightPath,
    ignoreWhitespace: false,
    keepBytes: true,
  });
  if (text === '') return;
  // The patch names the files, and holds their lines, by their own bytes, also where these are
  // not UTF-8; bytesOf writes each such byte back.
  const leftName = rawBaseName(diff.leftPath);
  const rightName = rawBaseName(diff.rightPath);
  const patch = rewritePatchHeader(text, leftName, rightName);
  const path = await saveFileDialog({
    title: 'Export Patch',
    defaultPath: proposedPatchName(rightName),
    filters: [{ name: 'Patch', extensions: ['patch'] }],
  });
  if (!path) return;
  await writeTextFile(path, bytesOf(patch));
}
