import { mount, unmount } from 'svelte';
import type { Conflict } from '../../model/mergeModel';
import ConflictBlock from './ConflictBlock.svelte';
import { outOfSight } from './fontWarmup';
import { blockParts } from './sectionRows';

// A block's resolved form is first drawn when the first conflict is resolved, and that first
// drawing pays for making its parts' templates and styles and for the engine's first pass over
// their code, about twice a later resolution's time here. Drawn once out of sight while the view
// is idle, the first resolution costs what the others do.

const SAMPLE: Conflict = {
  id: 'warmup',
  leftLines: ['Aa0'],
  baseLines: [],
  rightLines: ['Aa0'],
  resolution: { type: 'useLeft' },
};

/** Draws the parts of a resolved block in an element out of sight (fontWarmup.ts), lays them out
 *  and takes them out again at once. */
export function warmResolvedBlock(): void {
  const box = outOfSight(document.createElement('div'));
  box.style.width = '600px';
  document.body.append(box);
  const blocks = blockParts(SAMPLE, 0).map((part) =>
    mount(ConflictBlock, {
      target: box,
      props: { part, total: 1, onResolve: () => {}, onEdit: () => {} },
    }),
  );
  // Reading its height lays it out now, in this task.
  void box.offsetHeight;
  for (const block of blocks) void unmount(block);
  box.remove();
}
