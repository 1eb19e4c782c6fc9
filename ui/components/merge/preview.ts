// The output preview's rows and its two stored settings (open flag and width).

import { type MergeSection, isResolved, resolvedLines } from '../../model/mergeModel';
import { FlatSections, runsOf } from './flatSections';

/** Consecutive rows of the preview from one section, drawn as one list item: the lines a save
 *  would write, or the one placeholder of an unresolved conflict. Every row takes the next
 *  running number from 1, the placeholder too, which does not show it. */
export interface PreviewRun {
  lines: readonly string[];
  isUnresolved: boolean;
  /** Position of the run's conflict among the file's conflicts; null for context lines. */
  conflictIndex: number | null;
}

export const PREVIEW_PANEL_MIN_WIDTH = 200;
export const PREVIEW_PANEL_MAX_WIDTH = 700;
export const PREVIEW_PANEL_DEFAULT_WIDTH = 340;

export const PREVIEW_OPEN_KEY = 'mergePreviewPanelOpen';
export const PREVIEW_WIDTH_KEY = 'mergePreviewPanelWidth';

export const UNRESOLVED_PLACEHOLDER = '  \u26a0  Unresolved conflict';

// The runs of each section record, made once: a resolution replaces one section record, so the
// runs of every other section are shared with the preview before it.
const made = new WeakMap<MergeSection, PreviewRun[]>();

function runsOfSection(section: MergeSection, position: number): PreviewRun[] {
  let runs = made.get(section);
  if (!runs) {
    const resolved = section.type === 'conflict' && isResolved(section.conflict.resolution);
    if (section.type === 'conflict' && !resolved) {
      runs = [{ lines: [UNRESOLVED_PLACEHOLDER], isUnresolved: true, conflictIndex: position }];
    } else {
      const lines = section.type === 'context' ? section.lines : resolvedLines(section.conflict);
      const conflictIndex = section.type === 'context' ? null : position;
      runs = runsOf(lines).map((run) => ({ lines: run.lines, isUnresolved: false, conflictIndex }));
    }
    made.set(section, runs);
  }
  return runs;
}

/** The preview's runs of a file, kept up to date as its section records are replaced; a run's
 *  first number is `unitStartOfRow` of its index plus one. */
export const previewRunList = () =>
  new FlatSections(runsOfSection, (run: PreviewRun) => run.lines.length);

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
