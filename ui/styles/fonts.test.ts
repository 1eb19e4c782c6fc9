import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { CODE_FONT, cssStack, dropMissingFonts, UI_FONT } from './fonts';

const here = dirname(fileURLToPath(import.meta.url));
const css = readFileSync(join(here, 'theme.css'), 'utf8');
const listed: string[] = JSON.parse(
  readFileSync(join(here, '../static/font-families.json'), 'utf8'),
);
const GENERIC = ['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy'];

describe('font stacks', () => {
  const root = document.documentElement;
  afterEach(() => {
    root.style.removeProperty('--ui-font');
    root.style.removeProperty('--code-font');
  });

  it('are the ones the theme declares, and the host is asked about every named family', () => {
    expect(css).toContain(`--ui-font: ${cssStack(UI_FONT)};`);
    expect(css).toContain(`--code-font: ${cssStack(CODE_FONT)};`);
    expect(css).toMatch(/body \{[^}]*font-family: var\(--ui-font\);/);
    expect(listed).toEqual([...UI_FONT, ...CODE_FONT].filter((f) => !GENERIC.includes(f)));
  });

  it.each([
    { missing: undefined, ui: '', code: '' },
    { missing: [], ui: '', code: '' },
    {
      missing: ['-apple-system', 'segoe ui', 'Consolas', 'JetBrains Mono'],
      ui: 'BlinkMacSystemFont, system-ui, sans-serif',
      code: "'Cascadia Code', 'SF Mono', monospace",
    },
    { missing: listed, ui: 'sans-serif', code: 'monospace' },
  ])('drop the missing families $missing', ({ missing, ui, code }) => {
    dropMissingFonts(root, missing);
    expect(root.style.getPropertyValue('--ui-font')).toBe(ui);
    expect(root.style.getPropertyValue('--code-font')).toBe(code);
  });
});
