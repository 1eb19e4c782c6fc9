import { cleanup, render } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import IconFixture from './IconFixture.svelte';

afterEach(cleanup);

const SVG = 'http://www.w3.org/2000/svg';
const attributes = (el: Element) =>
  Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));

describe('Icon', () => {
  it('draws its children as SVG on a 24-unit grid with the line-drawing defaults', () => {
    render(IconFixture);
    const [outlined, chevron, plain] = document.querySelectorAll('svg');
    expect(attributes(outlined)).toEqual({
      class: 'outlined',
      style: 'transform: rotate(90deg);',
      width: '14',
      height: '14',
      viewBox: '0 0 24 24',
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': '2',
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      'aria-hidden': 'true',
    });
    expect(chevron.getAttribute('stroke-width')).toBe('2.5');
    expect(attributes(plain)).toEqual({
      width: '13',
      height: '13',
      viewBox: '0 0 24 24',
      'aria-hidden': 'true',
    });
    // Drawn in an HTML namespace the shapes would not show.
    const shapes = [...document.querySelectorAll('svg *')];
    expect(shapes.map((el) => [el.localName, el.namespaceURI])).toEqual([
      ['circle', SVG],
      ['line', SVG],
      ['path', SVG],
      ['circle', SVG],
    ]);
    expect([...document.querySelectorAll('svg')].every((el) => el.namespaceURI === SVG)).toBe(true);
  });
});
