import { describe, expect, it } from 'vitest';
import { dragCrop, fitCrop, type CropGrip } from './crop';

// A 640x360 clip with a 200x100 crop at (100, 50).
const box = { x: 100, y: 50, width: 200, height: 100 };

describe('dragCrop', () => {
  it.each<[string, CropGrip, number, number, { x: number; y: number; width: number; height: number }]>([
    ['moving keeps the size', 'move', 30.4, -20.6, { x: 130, y: 29, width: 200, height: 100 }],
    ['moving stops at the picture edge', 'move', 1000, -1000, { x: 440, y: 0, width: 200, height: 100 }],
    ['east edge grows the width', 'e', 40, 99, { x: 100, y: 50, width: 240, height: 100 }],
    ['east edge stops at the picture', 'e', 1000, 0, { x: 100, y: 50, width: 540, height: 100 }],
    ['west edge keeps the right side', 'w', -30, 0, { x: 70, y: 50, width: 230, height: 100 }],
    ['west edge stops at 0', 'w', -500, 0, { x: 0, y: 50, width: 300, height: 100 }],
    ['an odd drag gives an even width', 'e', 7, 0, { x: 100, y: 50, width: 206, height: 100 }],
    ['west odd drag keeps the right side and an even width', 'w', 7, 0, { x: 108, y: 50, width: 192, height: 100 }],
    ['an edge cannot pass the other one', 'n', 0, 500, { x: 100, y: 148, width: 200, height: 2 }],
    ['a corner moves two edges', 'se', 20, 30, { x: 100, y: 50, width: 220, height: 130 }],
    ['north-west corner past the origin', 'nw', -500, -500, { x: 0, y: 0, width: 300, height: 150 }],
  ])('%s', (_what, grip, dx, dy, expected) => expect(dragCrop(box, grip, dx, dy, 640, 360)).toEqual(expected));

  it('always gives a valid crop', () => {
    const grips: CropGrip[] = ['move', 'n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'];
    for (const grip of grips) {
      for (const d of [-999, -13, -1, 0, 3, 17, 999]) {
        const r = dragCrop(box, grip, d, -d, 640, 360);
        expect(r.x >= 0 && r.y >= 0 && r.x + r.width <= 640 && r.y + r.height <= 360, `${grip} ${d}`).toBe(true);
        expect(r.width % 2 === 0 && r.height % 2 === 0 && r.width >= 2 && r.height >= 2, `${grip} ${d}`).toBe(true);
      }
    }
  });
});

describe('fitCrop', () => {
  it.each([
    [{ x: 0, y: 0, width: 641, height: 360 }, { x: 0, y: 0, width: 640, height: 360 }],
    [{ x: NaN, y: 10, width: 101, height: NaN }, { x: 0, y: 0, width: 100, height: 360 }],
    [{ x: 600, y: 300, width: 100, height: 100 }, { x: 540, y: 260, width: 100, height: 100 }],
  ])('%j', (r, fitted) => expect(fitCrop(r, 640, 360)).toEqual(fitted));
});
