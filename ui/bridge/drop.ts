// Files dropped on the window. The page's own drop event names files without their paths, so the
// host reports each drop on the event channel: the full paths (already admitted to the file
// service) and where the drop landed, in the page's CSS pixels.
import { listen, type UnlistenFn } from './event';

export const FILE_DROP_EVENT = 'kestrolin://drag-drop';

export interface FileDrop {
  paths: string[];
  position: { x: number; y: number };
}

/** Calls `handler` for every drop of files on the window until the returned function is called. */
export function onFileDrop(handler: (drop: FileDrop) => void): Promise<UnlistenFn> {
  return listen<FileDrop>(FILE_DROP_EVENT, (e) => {
    const drop = e.payload;
    if (drop && Array.isArray(drop.paths)) handler(drop);
  });
}

/** Whether the drop landed inside the element's box. */
export function dropLandsOn(element: Element, drop: FileDrop): boolean {
  const box = element.getBoundingClientRect();
  const { x, y } = drop.position ?? { x: NaN, y: NaN };
  return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}
