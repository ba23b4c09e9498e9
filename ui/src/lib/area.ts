// Plain geometry of the area selection, in physical pixels of the virtual desktop: the rectangle
// a drag spans, snapping to the edges of windows and of the desktop, nudging with the arrow keys
// and keeping the selection on the desktop.
import type { CaptureRect } from './types';

export interface Point { x: number; y: number }

// How close (physical pixels) a dragged corner must come to an edge to stick to it.
export const SNAP_PX = 10;
// The smallest region the capture frame can hold (its window's minimum size less its chrome).
export const MIN_AREA = { width: 152, height: 38 };

const right = (r: CaptureRect) => r.x + r.width;
const bottom = (r: CaptureRect) => r.y + r.height;

// The rectangle between the press and the pointer, whichever way the drag went.
export function dragRect(from: Point, to: Point): CaptureRect {
  const x = Math.min(from.x, to.x);
  const y = Math.min(from.y, to.y);
  return { x, y, width: Math.abs(to.x - from.x), height: Math.abs(to.y - from.y) };
}

// The topmost window holding the point (`windows` come topmost first), or null.
export function windowAt(windows: CaptureRect[], p: Point): CaptureRect | null {
  return windows.find((w) => w.x <= p.x && p.x < right(w) && w.y <= p.y && p.y < bottom(w)) ?? null;
}

function nearest(v: number, edges: number[], within: number): number {
  let best = v;
  let distance = within + 1;
  for (const e of edges) {
    const d = Math.abs(e - v);
    if (d < distance) {
      best = e;
      distance = d;
    }
  }
  return best;
}

// The point moved onto the nearest vertical and horizontal edge of a window or of the desktop,
// each only when it is at most `within` pixels away.
export function snapPoint(p: Point, windows: CaptureRect[], desktop: CaptureRect, within = SNAP_PX): Point {
  const all = [...windows, desktop];
  const xs = all.flatMap((w) => [w.x, right(w)]);
  const ys = all.flatMap((w) => [w.y, bottom(w)]);
  return { x: nearest(p.x, xs, within), y: nearest(p.y, ys, within) };
}

// The rectangle moved (and shrunk only when it is larger than the desktop) so it lies on the desktop.
export function clampToDesktop(r: CaptureRect, desktop: CaptureRect): CaptureRect {
  const width = Math.min(r.width, desktop.width);
  const height = Math.min(r.height, desktop.height);
  const x = Math.min(Math.max(r.x, desktop.x), right(desktop) - width);
  const y = Math.min(Math.max(r.y, desktop.y), bottom(desktop) - height);
  return { x, y, width, height };
}

export interface NudgeKeys { shift: boolean; resize: boolean }

// An arrow key applied to the selection: moves it by 1 pixel (10 with Shift), or with `resize`
// (Alt or Ctrl held) moves its right or bottom edge instead. The result stays on the desktop and
// at least 2 pixels wide and high. Null for keys that are no arrow.
export function nudge(r: CaptureRect, key: string, keys: NudgeKeys, desktop: CaptureRect): CaptureRect | null {
  const step = keys.shift ? 10 : 1;
  const d = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] }[key];
  if (!d) return null;
  const [dx, dy] = d;
  if (!keys.resize) return clampToDesktop({ ...r, x: r.x + dx, y: r.y + dy }, desktop);
  const width = Math.max(2, Math.min(r.width + dx, right(desktop) - r.x));
  const height = Math.max(2, Math.min(r.height + dy, bottom(desktop) - r.y));
  return { ...r, width, height };
}

// The region the capture frame is given for a selection: at least the frame's smallest region
// (`scale` physical pixels per logical one), grown from its top-left corner and kept on the desktop.
export function frameRegion(r: CaptureRect, desktop: CaptureRect, scale: number): CaptureRect {
  const s = scale > 0 ? scale : 1;
  const grown = {
    ...r,
    width: Math.max(r.width, Math.ceil(MIN_AREA.width * s)),
    height: Math.max(r.height, Math.ceil(MIN_AREA.height * s)),
  };
  return clampToDesktop(grown, desktop);
}

// The frame's chrome around its region, in logical pixels: the toolbar band and border above,
// the border on the other sides.
const CHROME = { top: 48, side: 4 };
const GAP = 16;

// Where a region of `size` goes the first time the frame opens, so that neither the region nor
// the frame's toolbar covers the main window (`avoid`, physical pixels): beside it on the right,
// else on the left, else below, else above, each within `monitor` (physical pixels, `scale`
// physical per logical). Null when no side has room.
export function besideWindow(
  size: { width: number; height: number },
  avoid: CaptureRect,
  monitor: CaptureRect,
  scale: number,
): CaptureRect | null {
  const s = scale > 0 ? scale : 1;
  const top = Math.ceil(CHROME.top * s);
  const side = Math.ceil(CHROME.side * s);
  const gap = Math.ceil(GAP * s);
  const outerW = size.width + 2 * side;
  const outerH = size.height + top + side;
  const fits = (x: number, y: number) =>
    x - side >= monitor.x && x - side + outerW <= right(monitor) && y - top >= monitor.y && y - top + outerH <= bottom(monitor);
  const centreY = Math.round(Math.min(Math.max(avoid.y + (avoid.height - outerH) / 2, monitor.y), bottom(monitor) - outerH)) + top;
  const centreX = Math.round(Math.min(Math.max(avoid.x + (avoid.width - outerW) / 2, monitor.x), right(monitor) - outerW)) + side;
  const candidates: Point[] = [
    { x: right(avoid) + gap + side, y: centreY },
    { x: avoid.x - gap - outerW + side, y: centreY },
    { x: centreX, y: bottom(avoid) + gap + top },
    { x: centreX, y: avoid.y - gap - outerH + top },
  ];
  const spot = candidates.find((p) => fits(p.x, p.y));
  return spot ? { ...spot, ...size } : null;
}
