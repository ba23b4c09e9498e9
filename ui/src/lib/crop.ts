// Dragging the crop box on the player: which part is dragged and the rectangle it gives.
import type { CaptureRect } from './types';

// The box itself ("move"), one of its edges, or one of its corners.
export type CropGrip = 'move' | 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';

export const CROP_GRIPS: readonly Exclude<CropGrip, 'move'>[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

// Exports need even sizes of at least 2 pixels.
const MIN_SIZE = 2;
const even = (n: number) => Math.floor(n / 2) * 2;

// A rectangle inside a clip of `width` x `height` with even sizes: what a dragged box starts from
// when the typed values are not one.
export function fitCrop(r: CaptureRect, width: number, height: number): CaptureRect {
  const num = (v: number, fallback: number) => (Number.isFinite(v) ? Math.round(v) : fallback);
  const w = Math.max(MIN_SIZE, even(Math.min(num(r.width, width), width)));
  const h = Math.max(MIN_SIZE, even(Math.min(num(r.height, height), height)));
  const x = Math.max(0, Math.min(num(r.x, 0), width - w));
  const y = Math.max(0, Math.min(num(r.y, 0), height - h));
  return { x, y, width: w, height: h };
}

// One axis: the span [lo, hi) with its low end, high end or both moved by `d`, kept inside
// [0, size], at least the minimum long and of even length (the moved end gives way).
function axis(lo: number, hi: number, d: number, moveLo: boolean, moveHi: boolean, size: number): [number, number] {
  if (moveLo && moveHi) {
    const length = hi - lo;
    const start = Math.max(0, Math.min(size - length, Math.round(lo + d)));
    return [start, start + length];
  }
  if (moveLo) {
    const start = Math.max(0, Math.min(hi - MIN_SIZE, Math.round(lo + d)));
    return [hi - even(hi - start), hi];
  }
  if (moveHi) {
    const end = Math.min(size, Math.max(lo + MIN_SIZE, Math.round(hi + d)));
    return [lo, lo + even(end - lo)];
  }
  return [lo, hi];
}

// The crop after dragging `grip` by (dx, dy) video pixels from `start`, inside the picture.
export function dragCrop(start: CaptureRect, grip: CropGrip, dx: number, dy: number, width: number, height: number): CaptureRect {
  const r = fitCrop(start, width, height);
  const move = grip === 'move';
  const [x0, x1] = axis(r.x, r.x + r.width, dx, move || grip.includes('w'), move || grip.includes('e'), width);
  const [y0, y1] = axis(r.y, r.y + r.height, dy, move || grip.includes('n'), move || grip.includes('s'), height);
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}
