import { describe, expect, it } from 'vitest';
import {
  editField, FRAME_PRESETS, frameInMonitor, PlacementQueue, placeFrame, presetRatio, rectFromDrag, type Monitor,
} from './placement';

const m1080: Monitor = { x: 0, y: 0, width: 1920, height: 1080, scale: 1, name: 'HDMI-1' };
const m150: Monitor = { x: 1920, y: 0, width: 2880, height: 1620, scale: 1.5, name: 'DP-1' };
const ratio = (v: string) => presetRatio(FRAME_PRESETS.find((p) => p.value === v)!);

describe('placeFrame', () => {
  it.each([
    ['1080p on 1920x1080 @100%', { x: 100, y: 100, width: 1920, height: 1080 }, m1080, ratio('1080p'), { x: 89, y: 50, width: 1830, height: 1030 }],
    ['odd width', { x: 10, y: 100, width: 641, height: 360 }, m1080, null, { x: 10, y: 100, width: 640, height: 360 }],
    ['too small', { x: 10, y: 100, width: 20, height: 10 }, m1080, null, { x: 10, y: 100, width: 80, height: 80 }],
    ['under the top band', { x: 10, y: 0, width: 400, height: 300 }, m1080, null, { x: 10, y: 50, width: 400, height: 300 }],
    ['past the right edge', { x: 1800, y: 500, width: 400, height: 300 }, m1080, null, { x: 1520, y: 500, width: 400, height: 300 }],
    ['square on 150%', { x: 2000, y: 0, width: 800, height: 800 }, m150, 1, { x: 2000, y: 75, width: 800, height: 800 }],
    ['portrait height capped', { x: 0, y: 0, width: 600, height: 1067 }, m1080, ratio('portrait'), { x: 0, y: 50, width: 578, height: 1028 }],
    ['no monitor', { x: -5, y: -5, width: 641, height: 361 }, null, null, { x: -5, y: -5, width: 640, height: 360 }],
  ])('%s', (_name, rect, monitor, r, out) => expect(placeFrame(rect, monitor, r)).toEqual(out));
});

describe('editField', () => {
  it.each([
    ['x', 12.6, null, { x: 13, y: 0, width: 640, height: 360 }],
    ['height', 540, 16 / 9, { x: 0, y: 0, width: 960, height: 540 }],
    ['height', 541, null, { x: 0, y: 0, width: 640, height: 541 }],
    ['width', 641, 16 / 9, { x: 0, y: 0, width: 641, height: 360 }],
  ] as const)('%s = %s', (field, value, r, out) =>
    expect(editField({ x: 0, y: 0, width: 640, height: 360 }, field, value, r)).toEqual(out));
});

describe('frameInMonitor', () => {
  it.each([
    [{ x: 0, y: 0, width: 960, height: 540 }, { left: 0, top: 0, width: 50, height: 50 }],
    [{ x: -960, y: 540, width: 1920, height: 1080 }, { left: 0, top: 50, width: 50, height: 50 }],
  ])('%j', (r, out) => expect(frameInMonitor(r, m1080)).toEqual(out));
});

describe('PlacementQueue', () => {
  it('coalesces requests made while one is in flight', async () => {
    const sent: number[] = [];
    let release: () => void = () => {};
    const q = new PlacementQueue(
      (r) => {
        sent.push(r.x);
        return sent.length === 1 ? new Promise<void>((res) => (release = res)) : Promise.resolve();
      },
      () => {},
    );
    q.request({ x: 1, y: 0, width: 2, height: 2 });
    q.request({ x: 2, y: 0, width: 2, height: 2 });
    q.request({ x: 3, y: 0, width: 2, height: 2 });
    expect(q.inFlight).toBe(true);
    release();
    await q.idle();
    expect(sent).toEqual([1, 3]);
    expect(q.inFlight).toBe(false);
  });

  it('drops the pending rectangle on an error', async () => {
    const sent: number[] = [];
    const errors: unknown[] = [];
    let fail: (e: string) => void = () => {};
    const q = new PlacementQueue(
      (r) => {
        sent.push(r.x);
        return sent.length === 1 ? new Promise<void>((_res, rej) => (fail = rej)) : Promise.resolve();
      },
      (e) => errors.push(e),
    );
    q.request({ x: 1, y: 0, width: 2, height: 2 });
    q.request({ x: 2, y: 0, width: 2, height: 2 });
    fail('overlay window not found');
    await q.idle();
    expect(sent).toEqual([1]);
    expect(errors).toEqual(['overlay window not found']);
  });
});

describe('rectFromDrag', () => {
  it.each([
    ['down and right', { x: 100, y: 50 }, { x: 741, y: 411 }, m1080, { x: 100, y: 50, width: 640, height: 360 }],
    ['up and left', { x: 741, y: 411 }, { x: 100, y: 50 }, m1080, { x: 100, y: 50, width: 640, height: 360 }],
    ['past the edges', { x: 1800, y: 1000 }, { x: 2500, y: 1300 }, m1080, { x: 1800, y: 1000, width: 120, height: 80 }],
    ['a click is the smallest region', { x: 500, y: 500 }, { x: 500, y: 500 }, m1080, { x: 500, y: 500, width: 16, height: 16 }],
    ['a click at the corner stays inside', { x: 1919, y: 1079 }, { x: 1919, y: 1079 }, m1080, { x: 1904, y: 1064, width: 16, height: 16 }],
    ['a monitor away from the origin', { x: 1900, y: -10 }, { x: 2100.4, y: 200.6 }, m150, { x: 1920, y: 0, width: 180, height: 200 }],
  ])('%s', (_name, a, b, m, out) => expect(rectFromDrag(a, b, m)).toEqual(out));
});
