import { describe, expect, it } from 'vitest';
import { FULL_CAPABILITIES, type Capabilities } from '../bridge';
import { captureOffer, type CaptureOffer } from './capabilities';

const X11: Capabilities = { pointer: true, window_list: true, window_placement: true, source_chooser: 'program' };
const WAYLAND: Capabilities = { pointer: false, window_list: false, window_placement: false, source_chooser: 'desktop' };

const EVERYTHING: CaptureOffer = { sources: ['display', 'window', 'region'], frame: true, pickWindow: true, desktopChooses: false };
const REGION_ONLY: CaptureOffer = { sources: ['display', 'region'], frame: true, pickWindow: false, desktopChooses: false };

describe('captureOffer', () => {
  it.each<[string, Capabilities, CaptureOffer]>([
    ['X11', X11, EVERYTHING],
    ['older executable (fallback)', FULL_CAPABILITIES, EVERYTHING],
    ['Wayland', WAYLAND, { sources: ['display'], frame: false, pickWindow: false, desktopChooses: true }],
    ['no window list', { ...X11, window_list: false }, REGION_ONLY],
    ['no pointer', { ...X11, pointer: false }, REGION_ONLY],
    ['no window placement', { ...X11, window_placement: false }, { sources: ['display'], frame: false, pickWindow: false, desktopChooses: false }],
    ['desktop chooser with placement', { ...X11, source_chooser: 'desktop' }, { sources: ['display'], frame: false, pickWindow: false, desktopChooses: true }],
  ])('%s', (_, caps, offer) => expect(captureOffer(caps)).toEqual(offer));
});
