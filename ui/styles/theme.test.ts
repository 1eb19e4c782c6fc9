// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const css = readFileSync(new URL('./theme.css', import.meta.url), 'utf8');

/** The custom properties declared in the first rule whose selector is exactly `selector`. */
function tokens(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  expect(start, selector).toBeGreaterThanOrEqual(0);
  const body = css.slice(css.indexOf('{', start) + 1, css.indexOf('}', start));
  const map = new Map<string, string>();
  for (const [, name, value] of body.matchAll(/(--[\w-]+):\s*([^;]+);/g))
    map.set(name, value.trim());
  return map;
}

const COLOR_TOKENS = [
  'added-bg',
  'removed-bg',
  'conflict-bg',
  'panel-bg',
  'separator-bg',
  'placeholder-bg',
  'added-text',
  'removed-text',
  'conflict-text',
  'separator-text',
  'default-text',
  'removed-word',
  'added-word',
  'gutter-bg',
  'gutter-text',
  'divider',
  'teal',
  'teal-hover',
].map((name) => `--color-${name}`);

describe('theme', () => {
  const light = tokens(':root');
  const dark = tokens(":root[data-appearance='dark']");
  const systemDark = tokens(":root:not([data-appearance='light'])");

  it('declares every colour token in both sets, the dark one twice alike', () => {
    expect([...dark.keys()].sort()).toEqual([...COLOR_TOKENS].sort());
    expect(COLOR_TOKENS.filter((name) => !light.has(name))).toEqual([]);
    expect(systemDark).toEqual(dark);
    expect(COLOR_TOKENS.filter((name) => light.get(name) === dark.get(name))).toEqual([]);
  });

  it('puts the system-dark set inside the dark colour-scheme query', () => {
    const query = css.indexOf('@media (prefers-color-scheme: dark)');
    expect(query).toBeGreaterThan(0);
    expect(css.indexOf(":root:not([data-appearance='light'])")).toBeGreaterThan(query);
  });

  it('has the plain style variables on the root', () => {
    expect(light.get('--code-font-size')).toBe('13px');
    expect(light.get('--gutter-width')).toBe('44px');
    expect(light.get('--row-min-height')).toBe('20px');
    expect(light.get('--code-font')).toBe(
      "'JetBrains Mono', 'Cascadia Code', 'SF Mono', Consolas, monospace",
    );
  });
});
