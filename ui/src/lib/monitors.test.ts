import { describe, expect, it } from 'vitest';
import { toMonitor } from './monitors';

describe('toMonitor', () => {
  it.each([
    [null, null],
    [{ x: 0, y: 0, width: 0, height: 1080, scale: 1, name: 'A' }, null],
    [{ x: 1920, y: 0, width: 2560, height: 1440, scale: 1.5, name: 'DP-1' }, { x: 1920, y: 0, width: 2560, height: 1440, scale: 1.5, name: 'DP-1' }],
    [{ x: 0, y: 0, width: 1920, height: 1080, scale: 0, name: null }, { x: 0, y: 0, width: 1920, height: 1080, scale: 1, name: null }],
  ])('%j', (m, out) => expect(toMonitor(m as never)).toEqual(out));
});
