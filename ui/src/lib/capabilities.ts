// What the capture pages offer with the abilities the program reports: only what can work on
// this desktop is shown.
import type { Capabilities } from '../bridge';
import type { Config } from './types';
import type { Source } from '../workspace/model';

export interface CaptureOffer {
  // Capture sources, whole display first. A single source needs no choice on the page.
  sources: Source[];
  // The program's capture frame (the overlay window) for recording a region or a window.
  frame: boolean;
  // The window picker, and snapping the frame to the window picked there.
  pickWindow: boolean;
  // The desktop asks what to record when recording starts; the page offers no source choice.
  desktopChooses: boolean;
  // Without a frame on the screen, the region is drawn on a picture of the screen the desktop
  // shares (it asks which one the first time).
  regionOnStill: boolean;
  // Why the page offers no Window mode on this desktop, in one line; null where it does.
  noWindowReason: string | null;
}

// Why Window mode cannot work, from the first missing ability it needs.
function windowReason(c: Capabilities, frame: boolean): string | null {
  if (!c.window_list) return 'Window mode is not available: this desktop does not list other programs\' windows.';
  if (!c.pointer) return 'Window mode is not available: this desktop does not report where the pointer is.';
  if (!frame) return 'Window mode is not available: this desktop does not let programs place a frame on the screen.';
  return null;
}

// The Shortcuts' note where they cannot reach Marbloft in the background, and how to get there.
export const NO_BACKGROUND_SHORTCUTS =
  'This desktop does not pass shortcuts to programs in the background. To control recording from anywhere, ' +
  'bind the commands "marbloft toggle" and "marbloft pause" in your desktop\'s keyboard settings.';

export function shortcutNote(c: Capabilities): string | null {
  return c.background_shortcuts ? null : NO_BACKGROUND_SHORTCUTS;
}

// The status line's word on the shortcuts where they cannot reach Marbloft in the background.
export const STATUS_BIND_IN_DESKTOP = 'Shortcuts: bind "marbloft toggle" in your desktop\'s keyboard settings';

// What the status line shows of the shortcuts: the keys set for the recording where they reach
// Marbloft from any program; where they do not, no keys (they would do nothing) but where to bind
// the commands instead.
export type StatusShortcuts = { keys: { key: string; label: string }[] } | { note: string } | null;

export function statusShortcuts(c: Capabilities, hotkeys: Config['hotkeys'] | null | undefined): StatusShortcuts {
  if (!c.background_shortcuts) return { note: STATUS_BIND_IN_DESKTOP };
  if (!hotkeys) return null;
  const keys = (
    [
      [hotkeys.start, 'Start'],
      [hotkeys.stop, 'Stop'],
      [hotkeys.pause, 'Pause'],
    ] as const
  ).flatMap(([key, label]) => (key ? [{ key, label }] : []));
  return keys.length ? { keys } : null;
}

export function captureOffer(c: Capabilities): CaptureOffer {
  const desktopChooses = c.source_chooser === 'desktop';
  // The frame is a window of its own placed over what is recorded (where the desktop chooses
  // the screen, the region is taken from the screen it shares).
  const frame = c.window_placement;
  // The picker is placed over the desktop like the frame, outlines the listed window under the
  // pointer and moves the frame onto the window clicked.
  const pickWindow = frame && c.window_list && c.pointer;
  const regionOnStill = desktopChooses && !frame;
  const sources: Source[] = ['display'];
  if (pickWindow) sources.push('window');
  if (frame || regionOnStill) sources.push('region');
  return {
    sources, frame, pickWindow, desktopChooses, regionOnStill, noWindowReason: pickWindow ? null : windowReason(c, frame),
  };
}
