// The output preview's rows and its two stored settings (open flag and width).

import { type MergeFile, isResolved, resolvedLines } from '../../model/mergeModel';

export interface PreviewRow {
  /** Running number from "1"; also the row's identity. */
  id: string;
  text: string;
  isUnresolved: boolean;
  /** Position of the row's conflict among the file's conflicts; null for a context line. */
  conflictIndex: number | null;
}

export const PREVIEW_PANEL_MIN_WIDTH = 200;
export const PREVIEW_PANEL_MAX_WIDTH = 700;
export const PREVIEW_PANEL_DEFAULT_WIDTH = 340;

export const PREVIEW_OPEN_KEY = 'mergePreviewPanelOpen';
export const PREVIEW_WIDTH_KEY = 'mergePreviewPanelWidth';

export const UNRESOLVED_PLACEHOLDER = '  \u26a0  Unresolved conflict';

/** The lines a save would write; an unresolved conflict stands as one placeholder row, whose
 *  number is taken but not shown. */
export function buildPreviewRows(file: MergeFile): PreviewRow[] {
  const rows: PreviewRow[] = [];
  let conflictIndex = 0;
  const push = (text: string, isUnresolved: boolean, index: number | null) =>
    rows.push({ id: String(rows.length + 1), text, isUnresolved, conflictIndex: index });
  for (const section of file.sections) {
    if (section.type === 'context') {
      for (const line of section.lines) push(line, false, null);
      continue;
    }
    const position = conflictIndex++;
    if (isResolved(section.conflict.resolution)) {
      for (const line of resolvedLines(section.conflict)) push(line, false, position);
    } else {
      push(UNRESOLVED_PLACEHOLDER, true, position);
    }
  }
  return rows;
}

export function clampPreviewWidth(width: number): number {
  return Math.min(PREVIEW_PANEL_MAX_WIDTH, Math.max(PREVIEW_PANEL_MIN_WIDTH, width));
}

/** A stored width: the decimal number at the start of the text, clamped; 340 without one. */
export function parsePreviewWidth(stored: string | null): number {
  const width = stored ? parseFloat(stored) : NaN;
  return Number.isFinite(width) ? clampPreviewWidth(width) : PREVIEW_PANEL_DEFAULT_WIDTH;
}

export function loadPreviewWidth(): number {
  return parsePreviewWidth(localStorage.getItem(PREVIEW_WIDTH_KEY));
}

export function storePreviewWidth(width: number): void {
  localStorage.setItem(PREVIEW_WIDTH_KEY, String(width));
}

export function loadPreviewOpen(): boolean {
  return localStorage.getItem(PREVIEW_OPEN_KEY) === 'true';
}

export function storePreviewOpen(open: boolean): void {
  localStorage.setItem(PREVIEW_OPEN_KEY, open ? 'true' : 'false');
}
