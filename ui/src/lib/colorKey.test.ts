import { describe, expect, it } from 'vitest';
import { hexToRgb, isKeyed, paintKeyPreview } from './colorKey';

describe('isKeyed', () => {
  const green = hexToRgb('#00ff00');
  it.each([
    ['the key itself at 1 %', [0, 255, 0], 1, true],
    // Distance of (30, 0, 0): 30 / (255 x sqrt(3)) = 6.8 %.
    ['a near colour inside the tolerance', [30, 255, 0], 8, true],
    ['the same colour outside a smaller tolerance', [30, 255, 0], 6, false],
    ['a far colour', [255, 0, 255], 99, false],
    ['anything at 100 %', [255, 0, 255], 100, true],
  ] as const)('%s', (_what, [r, g, b], tolerance, keyed) => expect(isKeyed(r, g, b, green, tolerance)).toBe(keyed));
});

describe('paintKeyPreview', () => {
  it('checkers the keyed pixels and clears the others', () => {
    // 2x1: a keyed pixel and an orange one.
    const pixels = new Uint8ClampedArray([0, 255, 0, 255, 255, 136, 0, 255]);
    expect(paintKeyPreview(pixels, 2, [0, 255, 0], 8, 4)).toBe(1);
    expect([...pixels]).toEqual([204, 204, 204, 255, 255, 136, 0, 0]);
  });
});
