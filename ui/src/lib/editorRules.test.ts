import { describe, expect, it } from 'vitest';
import {
  buildRequest, clampTarget, defaultTargetMb, isCropInvalid, isEmptyGif, keptDuration, MB, overallPercent,
  pickGifPoint, reviewKey, reviewState, targetRange, type ExportSettings,
} from './exportRules';
import { formatBytes, formatFps, formatTime, parseTime } from './format';
import { chunksToEvict, chunksToLoad, frameRange, frameSpan } from './frames';
import { fileNameOf, folderOf, isValidFileName, joinPath, withExtension } from './outputPath';

const settings = (over: Partial<ExportSettings> = {}): ExportSettings => ({
  format: 'gif', fps: 10, targetMb: 5, keepAudio: true, cropOn: false, crop: { x: 0, y: 0, width: 640, height: 360 },
  budgetMode: 'balanced', dither: 'floyd_steinberg', colors: 256, keyOn: false, keyColor: '#00ff00', keyTolerance: 8,
  removed: [], trimStart: 0, trimEnd: 10, ...over,
});

describe('target size', () => {
  it.each([[10, 5], [200, 50], [0.5, 0.1], [1, 1], [30, 15]])('default for %s s is %s MB', (d, mb) => {
    expect(defaultTargetMb(d)).toBeCloseTo(mb, 9);
  });
  it.each([
    [1, 0.1, 10],
    [100, 5000000 / MB, 200],
    [0, 0.1, 10],
  ])('slider for %s s runs from %s to %s MB', (d, min, max) => {
    expect(targetRange(d).min).toBeCloseTo(min, 9);
    expect(targetRange(d).max).toBe(max);
  });
  it('clamps into the range when the kept duration shrinks', () => {
    expect(clampTarget(50, 1)).toBe(10);
    expect(clampTarget(0.01, 100)).toBeCloseTo(5000000 / MB, 9);
  });
});

describe('kept duration and empty GIF', () => {
  it.each([
    ['removed ranges clipped to the trim', settings({ trimStart: 2, trimEnd: 8, removed: [{ start_secs: 0, end_secs: 3 }] }), 5, false],
    ['removed ignored for video', settings({ format: 'mp4', removed: [{ start_secs: 0, end_secs: 10 }] }), 10, false],
    ['all removed', settings({ removed: [{ start_secs: 0, end_secs: 9.995 }] }), 0.005, true],
    ['short trim without removals is not empty', settings({ trimEnd: 0.005 }), 0.005, false],
  ])('%s', (_, s, kept, empty) => {
    expect(keptDuration(s)).toBeCloseTo(kept, 6);
    expect(isEmptyGif(s)).toBe(empty);
  });
});

describe('crop', () => {
  it.each([
    [{ x: 0, y: 0, width: 641, height: 360 }, true],
    [{ x: 0, y: 0, width: 640, height: 360 }, false],
    [{ x: 2, y: 0, width: 640, height: 360 }, true],
    [{ x: -2, y: 0, width: 100, height: 100 }, true],
    [{ x: 0, y: 0, width: 0, height: 100 }, true],
    [{ x: 1.5, y: 0, width: 100, height: 100 }, true],
    [{ x: 10, y: 20, width: 100, height: 340 }, false],
  ])('%j invalid=%s on 640x360', (c, invalid) => {
    expect(isCropInvalid(true, c, 640, 360)).toBe(invalid);
  });
});

describe('request and review key', () => {
  it('fills a GIF request with the trimmed ranges and the key colour', () => {
    const req = buildRequest(settings({
      trimStart: 1, trimEnd: 9, keyOn: true, keyColor: '#10ff80', cropOn: true,
      removed: [{ start_secs: 0, end_secs: 2 }, { start_secs: 8.5, end_secs: 12 }],
    }), 10);
    expect(req).toEqual({
      format: 'gif', fps: 10, crop: { x: 0, y: 0, width: 640, height: 360 }, target_bytes: 5 * MB, keep_audio: false,
      gif_removed_ranges: [{ start_secs: 1, end_secs: 2 }, { start_secs: 8.5, end_secs: 9 }],
      trim_start_secs: 1, trim_end_secs: 9, gif_budget_mode: 'balanced', gif_dither: 'floyd_steinberg', gif_colors: 256,
      gif_color_key: { rgb: 0x10ff80, tolerance: 8 },
    });
  });
  it('leaves GIF fields out of a full-length video request', () => {
    const req = buildRequest(settings({ format: 'webm', removed: [{ start_secs: 1, end_secs: 2 }] }), 10);
    expect(req).toEqual({
      format: 'webm', fps: 10, crop: null, target_bytes: 5 * MB, keep_audio: true, gif_removed_ranges: [],
      trim_start_secs: null, trim_end_secs: null,
    });
  });
  it('changes with any setting or the codec, and tells current from stale', () => {
    const codecs = { mp4_codec: 'h264', webm_codec: 'vp9' };
    const key = reviewKey('/c.mp4', buildRequest(settings({ format: 'mp4' }), 10), codecs);
    expect(reviewKey('/c.mp4', buildRequest(settings({ format: 'mp4' }), 10), codecs)).toBe(key);
    expect(reviewKey('/c.mp4', buildRequest(settings({ format: 'mp4', fps: 30 }), 10), codecs)).not.toBe(key);
    expect(reviewKey('/c.mp4', buildRequest(settings({ format: 'mp4' }), 10), { ...codecs, mp4_codec: 'hevc' })).not.toBe(key);
    expect(reviewKey('/c.mp4', buildRequest(settings(), 10), { ...codecs, mp4_codec: 'hevc' }))
      .toBe(reviewKey('/c.mp4', buildRequest(settings(), 10), codecs));
    expect([reviewState(null, key), reviewState(key, key), reviewState('x', key)]).toEqual(['none', 'current', 'stale']);
  });
});

describe('GIF estimate and progress', () => {
  const points = [100000, 200000, 500000, 1048576].map((t, i) => ({ target_bytes: t, width: 100 * (i + 1), height: 50, fps: 10 }));
  it.each([[50000, 100], [200000, 200], [499999, 200], [5 * MB, 400]])('target %s picks width %s', (t, w) => {
    expect(pickGifPoint(points, t)?.width).toBe(w);
  });
  it.each([
    [{ pass: 1, total_passes: 0, percent: 40 }, 40],
    [{ pass: 2, total_passes: 2, percent: 50 }, 75],
    [{ pass: 1, total_passes: 3, percent: 30 }, 10],
    [{ pass: 2, total_passes: 5, percent: 50, overall: 88 }, 88],
  ])('%j is %s %%', (p, want) => {
    expect(overallPercent(p)).toBeCloseTo(want, 9);
  });
});

describe('times, sizes and rates', () => {
  it.each([
    ['4.25', 4.25], ['4,5', 4.5], ['00:04.25', 4.25], ['1:30', 90], [' 2: ', null], ['1:60', null], ['75', 75],
    ['-1', null], ['abc', null], ['', null], ['.5', 0.5], ['1:2:3', null],
  ])('parses %j as %s', (text, want) => {
    expect(parseTime(text)).toBe(want);
  });
  it.each([[0, '00:00.00'], [4.25, '00:04.25'], [61.999, '01:02.00'], [600, '10:00.00']])('%s s reads %s', (s, t) => {
    expect(formatTime(s)).toBe(t);
  });
  it.each([[1023, '1023 B'], [1024, '1.0 KB'], [5 * MB, '5.0 MB'], [3 * 1024 ** 3, '3.00 GB']])('%s bytes reads %s', (b, t) => {
    expect(formatBytes(b)).toBe(t);
  });
  it('frame rates keep at most two decimals', () => {
    expect([formatFps(30), formatFps(29.97002997), formatFps(12.5)]).toEqual(['30 FPS', '29.97 FPS', '12.5 FPS']);
  });
});

describe('frame maths', () => {
  it.each([
    [0, 10, 10, 0, 99],
    [1.05, 2.0, 10, 10, 19],
    [0.3, 0.3000001, 10, 3, 3],
    [0.1, 0.2, 30, 3, 5],
  ])('trim %s-%s at %s fps holds frames %s-%s', (a, b, fps, first, last) => {
    expect(frameSpan(a, b, fps)).toEqual({ first, last, count: last - first + 1 });
  });
  it('clips the edge frames to the trim', () => {
    expect(frameRange(10, 10, 1.05, 2)).toEqual({ start_secs: 1.05, end_secs: 1.1 });
  });
  it('loads the chunks near the view, nearest first, and evicts far ones', () => {
    const span = frameSpan(0, 600, 60);
    expect(chunksToLoad(170, 180, span)).toEqual([160, 80]);
    expect(chunksToLoad(0, 10, span)).toEqual([0]);
    expect(chunksToEvict([0, 80, 160, 400, 560], 240)).toEqual([0, 560]);
  });
});

describe('output path', () => {
  it.each([
    ['/home/a/clip.mp4', 'gif', '/home/a/clip.gif'],
    ['/home/a.b/clip', 'webm', '/home/a.b/clip.webm'],
    ['C:\\out\\my.clip.mp4', 'gif', 'C:\\out\\my.clip.gif'],
  ])('%s as %s is %s', (p, f, want) => {
    expect(withExtension(p, f)).toBe(want);
  });
  it.each([['clip.gif', true], ['  ', false], ['', false], ['a/b.gif', false], ['a"b', false], ['a?.gif', false], ['a b.gif', true]])(
    'file name %j valid=%s', (name, ok) => {
      expect(isValidFileName(name)).toBe(ok);
    });
  it('splits and joins folders', () => {
    expect([fileNameOf('/v/x/clip.gif'), folderOf('/v/x/clip.gif'), folderOf('/clip.gif'), folderOf('clip.gif')])
      .toEqual(['clip.gif', '/v/x', '/', '']);
    expect([joinPath('/v/x///', 'a.gif'), joinPath('/', 'a.gif'), joinPath('C:\\out\\', 'a.gif')])
      .toEqual(['/v/x/a.gif', '/a.gif', 'C:\\out\\a.gif']);
  });
});
