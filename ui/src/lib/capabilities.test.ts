import { describe, expect, it } from 'vitest';
import { FULL_CAPABILITIES, type Capabilities } from '../bridge';
import { captureOffer, NO_BACKGROUND_SHORTCUTS, shortcutNote, type CaptureOffer } from './capabilities';

const X11: Capabilities = { pointer: true, window_list: true, window_placement: true, source_chooser: 'program', background_shortcuts: true };
const WAYLAND: Capabilities = { pointer: false, window_list: false, window_placement: false, source_chooser: 'desktop', background_shortcuts: false };

const EVERYTHING: CaptureOffer = {
  sources: ['display', 'window', 'region'], frame: true, pickWindow: true, desktopChooses: false, noWindowReason: null,
};
const NO_LIST = "Window mode is not available: this desktop does not list other programs' windows.";
const NO_POINTER = 'Window mode is not available: this desktop does not report where the pointer is.';
const NO_FRAME = 'Window mode is not available: this desktop does not let programs place a frame on the screen.';
const regionOnly = (noWindowReason: string): CaptureOffer =>
  ({ sources: ['display', 'region'], frame: true, pickWindow: false, desktopChooses: false, noWindowReason });

describe('captureOffer', () => {
  it.each<[string, Capabilities, CaptureOffer]>([
    ['X11', X11, EVERYTHING],
    ['older executable (fallback)', FULL_CAPABILITIES, EVERYTHING],
    ['Wayland', WAYLAND, { sources: ['display'], frame: false, pickWindow: false, desktopChooses: true, noWindowReason: NO_LIST }],
    ['no window list', { ...X11, window_list: false }, regionOnly(NO_LIST)],
    ['no pointer', { ...X11, pointer: false }, regionOnly(NO_POINTER)],
    ['no window placement', { ...X11, window_placement: false },
      { sources: ['display'], frame: false, pickWindow: false, desktopChooses: false, noWindowReason: NO_FRAME }],
    ['Wayland with layer-shell', { ...WAYLAND, window_placement: true },
      { sources: ['display', 'region'], frame: true, pickWindow: false, desktopChooses: true, noWindowReason: NO_LIST }],
  ])('%s', (_, caps, offer) => expect(captureOffer(caps)).toEqual(offer));
});

describe('shortcutNote', () => {
  it.each<[string, Capabilities, string | null]>([
    ['X11', X11, null],
    ['older executable (fallback)', FULL_CAPABILITIES, null],
    ['Wayland without the shortcuts portal', WAYLAND, NO_BACKGROUND_SHORTCUTS],
  ])('%s', (_, caps, note) => expect(shortcutNote(caps)).toBe(note));
});
