import { describe, expect, it } from 'vitest';
import { fineScale, handleLimits, releaseVelocity, rubberBand } from './motion';

describe('trim handles', () => {
  it.each([
    ['start of a long clip', 'start', 2, 8, 10, [0, 7.9]],
    ['end of a long clip', 'end', 2, 8, 10, [2.1, 10]],
    ['clip shorter than the gap', 'end', 0, 0.05, 0.05, [0.05, 0.05]],
  ] as const)('%s', (_, which, start, end, duration, want) => {
    const [lo, hi] = handleLimits(which, start, end, duration);
    expect(lo).toBeCloseTo(want[0], 9);
    expect(hi).toBeCloseTo(want[1], 9);
  });
  it.each([[0, 1], [48, 0.5], [144, 0.25], [10000, 0.08]])('%s px from the track moves %s per pixel', (d, want) => {
    expect(fineScale(d)).toBeCloseTo(want, 9);
  });
});

describe('frame strip motion', () => {
  it('stretches past the ends and never beyond the limit', () => {
    expect(rubberBand(500, 1000, 74)).toBe(500);
    const near = rubberBand(-10, 1000, 74);
    expect(near).toBeLessThan(0);
    expect(near).toBeGreaterThan(-5.5 - 1e-9);
    expect(rubberBand(1e6, 1000, 74)).toBeLessThanOrEqual(1074);
    expect(rubberBand(1e6, 1000, 74)).toBeGreaterThan(1073);
    expect(rubberBand(-50, 1000, 0)).toBe(0);
  });
  it.each([
    ['steady leftward drag scrolls towards the end', [{ t: 0, x: 500 }, { t: 50, x: 450 }, { t: 100, x: 400 }], 100, 1000],
    ['samples older than 90 ms are ignored', [{ t: 0, x: 0 }, { t: 200, x: 500 }, { t: 250, x: 500 }], 250, 0],
    ['clamped to 3000 px/s', [{ t: 0, x: 0 }, { t: 10, x: 300 }], 10, -3000],
    ['one sample gives no fling', [{ t: 0, x: 0 }], 0, 0],
  ])('%s', (_, samples, now, want) => {
    expect(releaseVelocity(samples, now)).toBeCloseTo(want, 6);
  });
});
