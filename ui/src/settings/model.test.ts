import { describe, expect, it } from 'vitest';
import type { Config } from '../lib/types';
import { codecLabel, configChanged, normalOutputDir } from './model';

const base: Config = {
  export: { default_format: 'gif', gif_dither: 'floyd_steinberg', webm_codec: 'vp9', mp4_codec: 'h264' },
  capture: { default_fps: 30, capture_cursor: true, capture_audio: false, capture_quality: 'auto', limit_capture_fps: false },
  hotkeys: { start: 'F9', stop: 'F10', pause: null },
  updates: { check_on_launch: true },
  output_dir: null,
  theme: 'dark',
};

describe('configChanged', () => {
  it.each<[string, (c: Config) => void, boolean]>([
    ['nothing', () => {}, false],
    ['theme', (c) => (c.theme = 'light'), true],
    ['fps', (c) => (c.capture.default_fps = 15), true],
    ['codec', (c) => (c.export.mp4_codec = 'h265'), true],
    ['shortcut', (c) => (c.hotkeys.pause = 'F11'), true],
    ['updates', (c) => (c.updates.check_on_launch = false), true],
    ['blank folder', (c) => (c.output_dir = '   '), false],
    ['folder', (c) => (c.output_dir = '/tmp/out'), true],
  ])('%s', (_n, change, changed) => {
    const edited = structuredClone(base);
    change(edited);
    expect(configChanged(base, edited)).toBe(changed);
  });
});

describe('helpers', () => {
  it.each([
    [null, null], ['', null], ['  /a ', '/a'],
  ])('normalOutputDir(%j)', (v, out) => expect(normalOutputDir(v)).toBe(out));
  it.each([
    ['h265', { h264: true, h265: false, vp9: true, av1: true }, 'H.265 unavailable', true],
    ['av1', null, 'AV1', false],
  ] as const)('%s', (n, c, label, disabled) => expect(codecLabel(n, c)).toEqual({ label, disabled }));
});
