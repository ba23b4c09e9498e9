import { describe, expect, it } from 'vitest';
import type { Config } from '../lib/types';
import { codecLabel, configChanged, normalOutputDir, readableLog, readableLogLine } from './model';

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
    ['remember last export', (c) => (c.export.remember_last = false), true],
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

describe('readable log', () => {
  const graph = '[0:v]trim=start=0.5:end=3.5,setpts=PTS-STARTPTS,fps=30,scale=400:-2:flags=lanczos,split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse=dither=floyd_steinberg';
  it.each([
    ['2026-12-13T22:30:26.069818Z  INFO marbloft_lib: starting Marbloft', '22:30:26 INFO app: starting Marbloft'],
    [`2026-12-13T22:31:02.5Z  INFO marbloft_lib::encode: gif encode: fps=30 scale=400 colors=256 filter=${graph}`,
      `22:31:02 INFO encode: gif encode: fps=30 scale=400 colors=256 filter=(filter graph, ${graph.length} characters)`],
    ['2026-12-13T22:31:09.000001Z  WARN marbloft_lib::capture: audio: no sound server', '22:31:09 WARN capture: audio: no sound server'],
    ['a line of another shape', 'a line of another shape'],
  ])('%s', (line, readable) => expect(readableLogLine(line)).toBe(readable));
  it('drops blank lines', () => expect(readableLog('\nx\n\n')).toBe('x'));
});
