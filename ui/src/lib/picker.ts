import type { CaptureRect } from './types';

// A hovered window (physical pixels) in CSS pixels of the picker window at `origin` and `scale`.
export function pickerOutline(r: CaptureRect, origin: { x: number; y: number }, scale: number) {
  const s = scale > 0 ? scale : 1;
  return { left: (r.x - origin.x) / s, top: (r.y - origin.y) / s, width: r.width / s, height: r.height / s };
}
