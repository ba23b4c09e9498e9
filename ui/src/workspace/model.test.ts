import { describe, expect, it } from 'vitest';
import {
  captureNavEnabled, editorNavEnabled, headerSubtitle, headerTitle, hotkeyReaction, initialRate, optionsForStart,
  settingsEnabled, startPlan, statusText, stepStates, type Phase,
} from './model';

describe('statusText', () => {
  it.each([
    ['idle', {}, 'Ready to record'],
    ['recording', {}, 'Recording'],
    ['paused', {}, 'Paused'],
    ['editing', {}, 'Trimming recording'],
    ['review', { rendering: true }, 'Rendering output preview'],
    ['review', { ready: true }, 'Output ready to review'],
    ['review', {}, 'Review output'],
    ['exporting', { savingReviewed: true }, 'Saving reviewed file'],
    ['exporting', {}, 'Encoding output'],
    ['done', {}, 'File saved'],
    ['export-error', {}, 'Save failed'],
    ['export-canceled', {}, 'Save canceled'],
  ] as const)('%s %j', (phase, r, text) =>
    expect(statusText(phase, { rendering: false, ready: false, savingReviewed: false, ...r })).toBe(text));
});

describe('stepStates', () => {
  const C = 'complete', N = 'current', U = 'upcoming';
  it.each([
    ['idle', false, [N, U, U, U]],
    ['paused', false, [N, U, U, U]],
    ['editing', false, [C, N, U, U]],
    ['review', false, [C, C, N, U]],
    ['exporting', false, [C, C, U, N]],
    ['exporting', true, [C, C, C, N]],
    ['done', false, [C, C, U, N]],
  ] as const)('%s saving reviewed %s', (phase, saving, states) => expect(stepStates(phase, saving)).toEqual(states));
});

describe('hotkeyReaction', () => {
  it.each([
    ['start', 'idle', false, 'start'],
    ['start', 'idle', true, null],
    ['start', 'recording', false, null],
    ['stop', 'idle', false, null],
    ['stop', 'recording', false, 'stop'],
    ['stop', 'paused', true, 'stop'],
    ['pause', 'recording', false, 'pause'],
    ['pause', 'paused', false, 'resume'],
    ['pause', 'idle', false, null],
    ['start', 'editing', false, null],
  ] as const)('%s in %s (overlays %s)', (a, p, open, r) => expect(hotkeyReaction(a, p, open)).toBe(r));
});

describe('navigation', () => {
  const base = { hasClip: true, editorBusy: false, busy: false, switching: false };
  it.each([
    ['idle', false, false, true],
    ['recording', false, false, false],
    ['editing', true, false, true],
    ['review', true, true, false],
    ['exporting', false, false, false],
    ['done', true, true, true],
    ['export-error', false, true, true],
    ['export-canceled', false, true, true],
  ] as const)('%s: capture %s editor %s settings %s', (phase, cap, ed, set) => {
    const n = { ...base, phase: phase as Phase };
    expect(captureNavEnabled(n)).toBe(cap);
    expect(editorNavEnabled(n)).toBe(ed);
    expect(settingsEnabled(n)).toBe(set);
  });
  it('is disabled while the editor renders or saves', () => {
    const n = { ...base, phase: 'review' as Phase, editorBusy: true };
    expect(captureNavEnabled(n)).toBe(false);
    expect(editorNavEnabled(n)).toBe(false);
  });
});

describe('header', () => {
  it.each([
    ['paused', 'region', false, 'Recording paused', 'Custom region'],
    ['recording', 'display', false, 'Recording in progress', 'Primary display'],
    ['idle', 'region', true, 'Capture frame', 'Move the desktop frame by its grip or resize it from a corner.'],
    ['idle', 'display', false, 'New recording', 'Record the entire primary display.'],
    ['idle', 'window', false, 'New recording', 'Only the area inside the frame is recorded.'],
  ] as const)('%s %s', (p, s, f, title, sub) => {
    expect(headerTitle(p, f)).toBe(title);
    expect(headerSubtitle(p, s, f)).toBe(sub);
  });
  it.each([
    ['idle', 'Record a screen or a window.'],
    ['recording', 'Chosen on your desktop'],
  ] as const)('%s while the desktop chooses the source', (p, sub) => expect(headerSubtitle(p, 'display', false, true)).toBe(sub));
  // A region is the program's choice inside the screen the desktop shares.
  it.each([
    ['idle', 'Only the area inside the frame is recorded.'],
    ['recording', 'Custom region'],
  ] as const)('%s a region while the desktop chooses the screen', (p, sub) => expect(headerSubtitle(p, 'region', false, true)).toBe(sub));
});

describe('recording options', () => {
  const c = { default_fps: 30, capture_cursor: true, capture_audio: false, capture_quality: 'auto' as const, limit_capture_fps: false };
  it.each([
    [c, 0],
    [{ ...c, limit_capture_fps: true }, 30],
  ])('%j starts at %s', (o, r) => expect(initialRate(o)).toBe(r));
  it.each([
    [0, { ...c, limit_capture_fps: false, default_fps: 30 }],
    [15, { ...c, limit_capture_fps: true, default_fps: 15 }],
  ])('rate %s', (rate, out) => expect(optionsForStart(c, rate)).toEqual(out));
});

describe('startPlan', () => {
  const base = { default_fps: 30, capture_cursor: true, capture_audio: false, capture_quality: 'auto' as const, limit_capture_fps: false };
  it.each([
    // [options, source, stop shortcut, countdown, hide, keeps visible with a reason]
    [{ ...base }, 'display', 'F8', 0, true, false], // hiding is on by default for the display
    [{ ...base, countdown_secs: 5 }, 'region', 'F8', 5, false, false], // a frame source never hides
    [{ ...base, countdown_secs: 3, hide_while_recording: false }, 'display', 'F8', 3, false, false],
    [{ ...base }, 'display', null, 0, false, true], // no way back without a Stop shortcut
    [{ ...base, countdown_secs: 7 }, 'window', null, 0, false, false], // unknown countdowns count as off
  ] as const)('%o on %s with stop %s', (options, source, stop, countdown, hide, reason) => {
    const plan = startPlan(options, source, { stop });
    expect(plan.countdown).toBe(countdown);
    expect(plan.hide).toBe(hide);
    expect(plan.keepVisibleReason !== null).toBe(reason);
  });
});
