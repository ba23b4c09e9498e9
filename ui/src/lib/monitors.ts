// Monitors as the page sees them. The window shell of this program offers no monitor queries
// to pages yet (current monitor, monitor from point); until it does these answer null and the
// page-side placement skips its monitor clamping, as the rules allow when no monitor is known.
import type { Monitor } from './placement';

export async function currentMonitor(): Promise<Monitor | null> {
  return null;
}

export async function monitorFromPoint(_x: number, _y: number): Promise<Monitor | null> {
  return null;
}
