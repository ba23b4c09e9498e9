import { describe, expect, it } from 'vitest';
import { pickerOutline } from './picker';

describe('pickerOutline', () => {
  it.each([
    [{ x: 300, y: 150, width: 600, height: 300 }, { x: 0, y: 0 }, 1.5, { left: 200, top: 100, width: 400, height: 200 }],
    [{ x: 2020, y: 100, width: 800, height: 600 }, { x: 1920, y: 0 }, 1, { left: 100, top: 100, width: 800, height: 600 }],
    [{ x: -100, y: 0, width: 200, height: 100 }, { x: -1280, y: 0 }, 2, { left: 590, top: 0, width: 100, height: 50 }],
    [{ x: 10, y: 10, width: 10, height: 10 }, { x: 0, y: 0 }, 0, { left: 10, top: 10, width: 10, height: 10 }],
  ])('%j at %j x%s', (r, o, s, out) => expect(pickerOutline(r, o, s)).toEqual(out));
});
