// Monitors as the page sees them, through the window shell's monitor queries. A shell that does
// not offer them (or `marbloft serve`, which has no native windows) gives null, and the page-side
// placement then skips its monitor clamping, as the rules allow when no monitor is known.
import { currentWindow, type MonitorInfo } from '../bridge';
import type { Monitor } from './placement';

export function toMonitor(m: MonitorInfo | null | undefined): Monitor | null {
  if (!m || typeof m !== 'object' || !(m.width > 0) || !(m.height > 0)) return null;
  return { x: m.x, y: m.y, width: m.width, height: m.height, scale: m.scale > 0 ? m.scale : 1, name: m.name ?? null };
}

export async function currentMonitor(): Promise<Monitor | null> {
  return currentWindow.currentMonitor().then(toMonitor, () => null);
}

export async function monitorFromPoint(x: number, y: number): Promise<Monitor | null> {
  return currentWindow.monitorFromPoint(x, y).then(toMonitor, () => null);
}
