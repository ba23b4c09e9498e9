import { describe, expect, it } from 'vitest';
import { besideWindow, clampToDesktop, dragRect, frameRegion, nudge, snapPoint, windowAt } from './area';

const desktop = { x: 0, y: 0, width: 1920, height: 1080 };
// Topmost first: a small window over a large one.
const windows = [
  { x: 300, y: 200, width: 400, height: 300 },
  { x: 100, y: 100, width: 1200, height: 800 },
];

describe('area selection geometry', () => {
  it('spans the drag whichever way it went', () => {
    expect(dragRect({ x: 500, y: 400 }, { x: 200, y: 100 })).toEqual({ x: 200, y: 100, width: 300, height: 300 });
    expect(dragRect({ x: 10, y: 20 }, { x: 10, y: 20 })).toEqual({ x: 10, y: 20, width: 0, height: 0 });
  });

  it('finds the topmost window under the pointer', () => {
    expect(windowAt(windows, { x: 350, y: 250 })).toBe(windows[0]);
    expect(windowAt(windows, { x: 150, y: 150 })).toBe(windows[1]);
    expect(windowAt(windows, { x: 700, y: 250 })).toBe(windows[1]); // right edge is exclusive
    expect(windowAt(windows, { x: 1500, y: 950 })).toBeNull();
  });

  it.each([
    // [point, snapped]
    [{ x: 306, y: 195 }, { x: 300, y: 200 }], // near a corner of the small window
    [{ x: 289, y: 150 }, { x: 289, y: 150 }], // 11 px away: free
    [{ x: 702, y: 497 }, { x: 700, y: 500 }], // right and bottom edges
    [{ x: 4, y: 1075 }, { x: 0, y: 1080 }], // desktop edges
    [{ x: 104, y: 640 }, { x: 100, y: 640 }], // one axis only
  ])('snaps %o to the nearest edge within reach', (p, snapped) => {
    expect(snapPoint(p, windows, desktop)).toEqual(snapped);
  });

  it.each([
    // [key, shift, resize, result]
    ['ArrowRight', false, false, { x: 101, y: 100, width: 200, height: 100 }],
    ['ArrowUp', true, false, { x: 100, y: 90, width: 200, height: 100 }],
    ['ArrowRight', false, true, { x: 100, y: 100, width: 201, height: 100 }],
    ['ArrowUp', true, true, { x: 100, y: 100, width: 200, height: 90 }],
  ])('nudges with %s (shift %s, resize %s)', (key, shift, resize, result) => {
    const r = { x: 100, y: 100, width: 200, height: 100 };
    expect(nudge(r, key, { shift, resize }, desktop)).toEqual(result);
  });

  it('keeps nudged selections on the desktop and never below 2 px', () => {
    const corner = { x: 0, y: 0, width: 50, height: 50 };
    expect(nudge(corner, 'ArrowLeft', { shift: true, resize: false }, desktop)).toEqual(corner);
    const edge = { x: 1900, y: 1060, width: 20, height: 20 };
    expect(nudge(edge, 'ArrowDown', { shift: true, resize: true }, desktop)).toEqual(edge);
    const thin = { x: 10, y: 10, width: 3, height: 3 };
    expect(nudge(thin, 'ArrowLeft', { shift: true, resize: true }, desktop)).toEqual({ ...thin, width: 2 });
    expect(nudge(corner, 'Enter', { shift: false, resize: false }, desktop)).toBeNull();
  });

  it('clamps onto the desktop, including one left of the primary monitor', () => {
    const wide = { x: -1280, y: 0, width: 3200, height: 1080 };
    expect(clampToDesktop({ x: -1300, y: -5, width: 100, height: 100 }, wide)).toEqual({ x: -1280, y: 0, width: 100, height: 100 });
    expect(clampToDesktop({ x: 0, y: 0, width: 4000, height: 2000 }, desktop)).toEqual(desktop);
  });

  it('gives the frame at least its smallest region, on the desktop', () => {
    expect(frameRegion({ x: 1900, y: 1070, width: 10, height: 5 }, desktop, 1)).toEqual({ x: 1768, y: 1042, width: 152, height: 38 });
    expect(frameRegion({ x: 10, y: 10, width: 10, height: 5 }, desktop, 2)).toEqual({ x: 10, y: 10, width: 304, height: 76 });
    expect(frameRegion({ x: 10, y: 10, width: 640, height: 360 }, desktop, 1)).toEqual({ x: 10, y: 10, width: 640, height: 360 });
  });
});

describe('first frame placement beside the main window', () => {
  const monitor = { x: 0, y: 0, width: 1920, height: 1080 };
  const size = { width: 640, height: 360 };
  // The frame's outer box: region plus 48 px above and 4 px on the other sides (at scale 1).
  const outer = (r: { x: number; y: number; width: number; height: number }) => ({ x: r.x - 4, y: r.y - 48, right: r.x + r.width + 4, bottom: r.y + r.height + 4 });
  const overlaps = (a: ReturnType<typeof outer>, b: { x: number; y: number; width: number; height: number }) =>
    a.x < b.x + b.width && b.x < a.right && a.y < b.y + b.height && b.y < a.bottom;

  it.each([
    ['main window on the left', { x: 0, y: 0, width: 1120, height: 760 }, 'right'],
    ['main window on the right', { x: 800, y: 100, width: 1120, height: 760 }, 'left'],
    ['main window wide at the top', { x: 0, y: 0, width: 1920, height: 500 }, 'below'],
    ['main window wide at the bottom', { x: 0, y: 560, width: 1920, height: 520 }, 'above'],
  ])('%s: the frame goes %s, on the monitor, clear of the window', (_, avoid, where) => {
    const r = besideWindow(size, avoid, monitor, 1)!;
    expect(r).not.toBeNull();
    const o = outer(r);
    expect(overlaps(o, avoid)).toBe(false);
    expect(o.x >= 0 && o.y >= 0 && o.right <= 1920 && o.bottom <= 1080).toBe(true);
    const side = { right: o.x >= avoid.x + avoid.width, left: o.right <= avoid.x, below: o.y >= avoid.y + avoid.height, above: o.bottom <= avoid.y }[where as 'right'];
    expect(side).toBe(true);
  });

  it('gives up when the main window fills the monitor', () => {
    expect(besideWindow(size, { x: 0, y: 0, width: 1920, height: 1080 }, monitor, 1)).toBeNull();
  });
});
