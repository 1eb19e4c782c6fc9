// What a merge view has made of the file it was given, kept per parsed file record, so that a
// view shown again for the same record (after a switch to diff mode and back) takes up the
// user's resolutions instead of starting over. Opening a file gives a new record, and with it a
// fresh start; an entry goes with its record.

import { expectDisk, type DiskState, type MergeFile } from '../../model/mergeModel';

export interface MergeSession {
  workingFile: MergeFile;
  currentConflictIndex: number;
  saveMessage: string | null;
  saveError: string | null;
  /** What the file on disk holds as far as the view knows: the bytes read, or those saved. */
  disk: DiskState;
}

const sessions = new WeakMap<MergeFile, MergeSession>();

/** The session of `initial`, or a fresh one, whose saves write only over the bytes the file was
 *  read with (over an empty file when those are not known). */
export function restoreSession(initial: MergeFile): MergeSession {
  const known = sessions.get(initial);
  if (known) return known;
  const disk = { bytes: initial.source ?? new Uint8Array(), saved: false };
  // The first save's check is ready before it is asked for.
  setTimeout(() => void expectDisk(disk).catch(() => {}), 0);
  return {
    workingFile: initial,
    currentConflictIndex: 0,
    saveMessage: null,
    saveError: null,
    disk,
  };
}

export function keepSession(initial: MergeFile, session: MergeSession): void {
  sessions.set(initial, session);
}
