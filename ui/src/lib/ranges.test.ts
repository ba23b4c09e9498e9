import { describe, expect, it } from 'vitest';
import { clipRanges, mergeRanges, subtractRanges, totalLength, type SourceRange } from './ranges';

const r = (start_secs: number, end_secs: number): SourceRange => ({ start_secs, end_secs });

describe('range operations', () => {
  it.each([
    ['unsorted overlapping', [r(2, 3), r(0, 1), r(0.5, 1.5)], [r(0, 1.5), r(2, 3)]],
    ['touching within epsilon', [r(0, 1), r(1 + 5e-7, 2)], [r(0, 2)]],
    ['apart by more than epsilon', [r(0, 1), r(1.001, 2)], [r(0, 1), r(1.001, 2)]],
    ['contained and empty', [r(0, 4), r(1, 2), r(3, 3)], [r(0, 4)]],
  ])('merge: %s', (_, input, want) => {
    expect(mergeRanges(input)).toEqual(want);
  });

  it.each([
    ['partly outside both ends', [r(0, 2), r(5, 9)], 1, 6, [r(1, 2), r(5, 6)]],
    ['sliver at the edge dropped', [r(0, 1 + 1e-7)], 1, 3, []],
    ['wholly outside', [r(7, 8)], 0, 5, []],
  ])('clip: %s', (_, input, a, b, want) => {
    expect(clipRanges(input, a, b)).toEqual(want);
  });

  it.each([
    ['hole in the middle', [r(0, 10)], [r(2, 3)], [r(0, 2), r(3, 10)]],
    ['covering everything', [r(1, 2), r(4, 5)], [r(0, 6)], []],
    ['several cuts over several ranges', [r(0, 4), r(6, 10)], [r(3, 7), r(9, 12)], [r(0, 3), r(7, 9)]],
    ['disjoint cut leaves all', [r(0, 1)], [r(2, 3)], [r(0, 1)]],
  ])('subtract: %s', (_, input, cut, want) => {
    expect(subtractRanges(input, cut)).toEqual(want);
  });

  it('total counts overlaps once', () => {
    expect(totalLength([r(0, 2), r(1, 3), r(5, 5.5)])).toBeCloseTo(3.5, 9);
  });
});
