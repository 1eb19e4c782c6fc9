// Files dropped on the window, as the host reports them: their full paths (already admitted to
// the file service) and where the drop landed, in the page's CSS pixels.

export const FILE_DROP_EVENT = 'kestrolin://drag-drop';

export interface FileDrop {
  paths: string[];
  position: { x: number; y: number };
}

/** Whether the drop landed inside the element's box. */
export function dropLandsOn(element: Element, drop: FileDrop): boolean {
  const box = element.getBoundingClientRect();
  const { x, y } = drop.position ?? { x: NaN, y: NaN };
  return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}
