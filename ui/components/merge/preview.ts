// The output preview's rows and its two stored settings (open flag and width).

import {
  type MergeFile,
  type MergeSection,
  isResolved,
  resolvedLines,
} from '../../model/mergeModel';
import { FlatSections } from './flatSections';

/** One row of the preview. Its running number, from 1, is its position in the list plus one:
 *  every row takes the next number, a placeholder too. */
export interface PreviewRow {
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

// The rows of each section record, made once: a resolution replaces one section record, so the
// rows of every other section are shared with the preview before it.
const made = new WeakMap<MergeSection, PreviewRow[]>();

function rowsOf(section: MergeSection, position: number): PreviewRow[] {
  let rows = made.get(section);
  if (!rows) {
    if (section.type === 'context') {
      rows = section.lines.map((text) => ({ text, isUnresolved: false, conflictIndex: null }));
    } else if (isResolved(section.conflict.resolution)) {
      rows = resolvedLines(section.conflict).map((text) => ({
        text,
        isUnresolved: false,
        conflictIndex: position,
      }));
    } else {
      rows = [{ text: UNRESOLVED_PLACEHOLDER, isUnresolved: true, conflictIndex: position }];
    }
    made.set(section, rows);
  }
  return rows;
}

/** The preview's rows of a file, kept up to date as its section records are replaced. */
export const previewRowList = () => new FlatSections(rowsOf);

/** The lines a save would write; an unresolved conflict stands as one placeholder row, whose
 *  number is taken but not shown. */
export function buildPreviewRows(file: MergeFile): readonly PreviewRow[] {
  return previewRowList().update(file.sections);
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
