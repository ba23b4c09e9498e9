// Capture-frame geometry computed by the main page.
import type { CaptureRect } from './types';

export interface Monitor {
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number;
  name: string | null;
}

export type PresetValue = 'free' | '720p' | '1080p' | 'wide' | 'square' | 'portrait';

export interface Preset { value: PresetValue; label: string; width: number | null; height: number | null }

export const FRAME_PRESETS: Preset[] = [
  { value: 'free', label: 'Free', width: null, height: null },
  { value: '720p', label: '720p', width: 1280, height: 720 },
  { value: '1080p', label: '1080p', width: 1920, height: 1080 },
  { value: 'wide', label: '16:9', width: 960, height: 540 },
  { value: 'square', label: '1:1', width: 800, height: 800 },
  { value: 'portrait', label: '9:16', width: 540, height: 960 },
];

export function presetRatio(p: Preset): number | null {
  return p.width && p.height ? p.width / p.height : null;
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

// The rectangle the page sends for a placement request: clamped into the monitor below its
// top band of 50 logical pixels, the ratio kept, sizes even. Without a monitor only the even
// rounding applies.
export function placeFrame(rect: CaptureRect, monitor: Monitor | null, ratio: number | null): CaptureRect {
  let { x, y, width, height } = rect;
  if (monitor) {
    const top = monitor.y + Math.ceil(50 * monitor.scale);
    const bottom = monitor.y + monitor.height;
    const right = monitor.x + monitor.width;
    const available = Math.max(2, bottom - top);
    if (ratio) width = Math.min(width, Math.floor(available * ratio));
    width = clamp(width, 80, monitor.width);
    height = clamp(ratio ? Math.round(width / ratio) : height, 80, available);
    x = clamp(x, monitor.x, right - width);
    y = clamp(y, top, bottom - height);
  }
  width = Math.floor(width / 2) * 2;
  height = Math.floor(height / 2) * 2;
  return { x, y, width, height };
}

// The region dragged out on a picture of the monitor from `a` to `b` (monitor pixels, either
// corner first): inside the monitor, sizes even and at least `min` where the monitor allows.
export function rectFromDrag(a: { x: number; y: number }, b: { x: number; y: number }, m: Monitor, min = 16): CaptureRect {
  const inX = (v: number) => clamp(Math.round(v), m.x, m.x + m.width);
  const inY = (v: number) => clamp(Math.round(v), m.y, m.y + m.height);
  const span = (p: number, q: number, lo: number, size: number) => {
    const need = Math.min(min, Math.floor(size / 2) * 2);
    let start = Math.min(p, q);
    let length = Math.max(Math.floor(Math.abs(q - p) / 2) * 2, need);
    if (start + length > lo + size) start = lo + size - length;
    return [start, length] as const;
  };
  const [x, width] = span(inX(a.x), inX(b.x), m.x, m.width);
  const [y, height] = span(inY(a.y), inY(b.y), m.y, m.height);
  return { x, y, width, height };
}

export type PreciseField = 'x' | 'y' | 'width' | 'height';

// The rectangle after editing one precise field (before placement).
export function editField(rect: CaptureRect, field: PreciseField, value: number, ratio: number | null): CaptureRect {
  const next = { ...rect, [field]: Math.round(value) };
  if (field === 'height' && ratio) next.width = Math.round(next.height * ratio);
  return next;
}

export function rectCentre(r: CaptureRect): { x: number; y: number } {
  return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
}

export function monitorContains(m: Monitor, p: { x: number; y: number }): boolean {
  return p.x >= m.x && p.x < m.x + m.width && p.y >= m.y && p.y < m.y + m.height;
}

// The frame inside its monitor in percent of the monitor, each edge clamped to 0-100.
export function frameInMonitor(r: CaptureRect, m: Monitor): { left: number; top: number; width: number; height: number } {
  const pct = (v: number, total: number) => clamp((v / total) * 100, 0, 100);
  const left = pct(r.x - m.x, m.width);
  const top = pct(r.y - m.y, m.height);
  const right = pct(r.x + r.width - m.x, m.width);
  const bottom = pct(r.y + r.height - m.y, m.height);
  return { left, top, width: right - left, height: bottom - top };
}

// Serializes placements: while one runs, later requests replace one pending rectangle; the
// sender loops until none is pending. `idle()` resolves when nothing is in flight.
export class PlacementQueue {
  private pending: CaptureRect | null = null;
  private running: Promise<void> | null = null;
  constructor(
    private readonly send: (r: CaptureRect) => Promise<unknown>,
    private readonly onError: (e: unknown) => void,
  ) {}

  request(rect: CaptureRect): void {
    this.pending = rect;
    if (!this.running) this.running = this.loop();
  }

  private async loop(): Promise<void> {
    while (this.pending) {
      const next = this.pending;
      this.pending = null;
      try {
        await this.send(next);
      } catch (e) {
        this.pending = null;
        this.onError(e);
      }
    }
    this.running = null;
  }

  get inFlight(): boolean {
    return this.running !== null;
  }

  async idle(): Promise<void> {
    while (this.running) await this.running;
  }
}
