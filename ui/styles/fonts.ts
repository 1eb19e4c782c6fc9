// The page's two font stacks, the first family available drawing. theme.css declares them as
// --ui-font and --code-font; static/font-families.json lists their named families for the host.
export const UI_FONT = [
  '-apple-system',
  'BlinkMacSystemFont',
  'Segoe UI',
  'system-ui',
  'sans-serif',
];
export const CODE_FONT = ['JetBrains Mono', 'Cascadia Code', 'SF Mono', 'Consolas', 'monospace'];

declare global {
  interface Window {
    /** The named families of the stacks this machine has no font for, from the host. */
    __KESTROLIN_MISSING_FONTS__?: readonly string[];
  }
}

/** A stack as CSS writes it: names with a space quoted. */
export function cssStack(families: readonly string[]): string {
  return families.map((family) => (/\s/.test(family) ? `'${family}'` : family)).join(', ');
}

/**
 * Takes the families the host found missing out of both stacks on `root`. The engine looks
 * every family before the one it draws up again for each size and weight it lays text out in,
 * about 1.5 ms a family apiece here; the font drawn stays the same.
 */
export function dropMissingFonts(
  root: HTMLElement = document.documentElement,
  missing: readonly string[] | undefined = window.__KESTROLIN_MISSING_FONTS__,
): void {
  if (!missing?.length) return;
  const gone = new Set(missing.map((family) => family.toLowerCase()));
  const kept = (stack: readonly string[]) => stack.filter((f) => !gone.has(f.toLowerCase()));
  root.style.setProperty('--ui-font', cssStack(kept(UI_FONT)));
  root.style.setProperty('--code-font', cssStack(kept(CODE_FONT)));
}
