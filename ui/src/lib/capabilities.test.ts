import { describe, expect, it } from 'vitest';
import { FULL_CAPABILITIES, type Capabilities } from '../bridge';
import {
  captureOffer, NO_BACKGROUND_SHORTCUTS, shortcutNote, STATUS_BIND_IN_DESKTOP, statusShortcuts, type CaptureOffer, type StatusShortcuts,
} from './capabilities';

const X11: Capabilities = { pointer: true, window_list: true, window_placement: true, source_chooser: 'program', background_shortcuts: true };
const WAYLAND: Capabilities = { pointer: false, window_list: false, window_placement: false, source_chooser: 'desktop', background_shortcuts: false };

const EVERYTHING: CaptureOffer = {
  sources: ['display', 'window', 'region'], frame: true, pickWindow: true, desktopChooses: false, regionOnStill: false, noWindowReason: null,
};
const NO_LIST = "Window mode is not available: this desktop does not list other programs' windows.";
const NO_POINTER = 'Window mode is not available: this desktop does not report where the pointer is.';
const NO_FRAME = 'Window mode is not available: this desktop does not let programs place a frame on the screen.';
const regionOnly = (noWindowReason: string): CaptureOffer =>
  ({ sources: ['display', 'region'], frame: true, pickWindow: false, desktopChooses: false, regionOnStill: false, noWindowReason });

describe('captureOffer', () => {
  it.each<[string, Capabilities, CaptureOffer]>([
    ['X11', X11, EVERYTHING],
    ['older executable (fallback)', FULL_CAPABILITIES, EVERYTHING],
    // Without a layer shell the region is drawn on a still of the shared screen.
    ['Wayland', WAYLAND,
      { sources: ['display', 'region'], frame: false, pickWindow: false, desktopChooses: true, regionOnStill: true, noWindowReason: NO_LIST }],
    ['no window list', { ...X11, window_list: false }, regionOnly(NO_LIST)],
    ['no pointer', { ...X11, pointer: false }, regionOnly(NO_POINTER)],
    ['no window placement', { ...X11, window_placement: false },
      { sources: ['display'], frame: false, pickWindow: false, desktopChooses: false, regionOnStill: false, noWindowReason: NO_FRAME }],
    ['Wayland with layer-shell', { ...WAYLAND, window_placement: true },
      { sources: ['display', 'region'], frame: true, pickWindow: false, desktopChooses: true, regionOnStill: false, noWindowReason: NO_LIST }],
  ])('%s', (_, caps, offer) => expect(captureOffer(caps)).toEqual(offer));
});

describe('shortcutNote', () => {
  it.each<[string, Capabilities, string | null]>([
    ['X11', X11, null],
    ['older executable (fallback)', FULL_CAPABILITIES, null],
    ['Wayland without the shortcuts portal', WAYLAND, NO_BACKGROUND_SHORTCUTS],
  ])('%s', (_, caps, note) => expect(shortcutNote(caps)).toBe(note));
});

describe('statusShortcuts', () => {
  const ALL = { start: 'Ctrl+Shift+1', stop: 'Ctrl+Shift+2', pause: 'Ctrl+Shift+3' };
  it.each<[string, Capabilities, Parameters<typeof statusShortcuts>[1], StatusShortcuts]>([
    ['X11, every key set', X11, ALL, {
      keys: [{ key: 'Ctrl+Shift+1', label: 'Start' }, { key: 'Ctrl+Shift+2', label: 'Stop' }, { key: 'Ctrl+Shift+3', label: 'Pause' }],
    }],
    ['X11, only stop set', X11, { start: null, stop: 'F9', pause: null }, { keys: [{ key: 'F9', label: 'Stop' }] }],
    ['X11, none set', X11, { start: null, stop: null, pause: null }, null],
    ['X11, configuration not loaded', X11, null, null],
    // The keys would do nothing while another program has the keyboard: none are shown.
    ['Wayland, every key set', WAYLAND, ALL, { note: STATUS_BIND_IN_DESKTOP }],
    ['Wayland, configuration not loaded', WAYLAND, undefined, { note: STATUS_BIND_IN_DESKTOP }],
  ])('%s', (_, caps, hotkeys, shown) => expect(statusShortcuts(caps, hotkeys)).toEqual(shown));
});
