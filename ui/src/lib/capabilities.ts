// What the capture pages offer with the abilities the program reports: only what can work on
// this desktop is shown.
import type { Capabilities } from '../bridge';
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
}

export function captureOffer(c: Capabilities): CaptureOffer {
  const desktopChooses = c.source_chooser === 'desktop';
  // The frame is a window of its own placed over what is recorded.
  const frame = c.window_placement && !desktopChooses;
  // The picker is placed over the desktop like the frame, outlines the listed window under the
  // pointer and moves the frame onto the window clicked.
  const pickWindow = frame && c.window_list && c.pointer;
  const sources: Source[] = ['display'];
  if (pickWindow) sources.push('window');
  if (frame) sources.push('region');
  return { sources, frame, pickWindow, desktopChooses };
}
