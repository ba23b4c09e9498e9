// Plain rules of the main page's workspace: phases, status texts, workflow steps, title-bar
// navigation, header texts and the recording options sent to `start_capture`.
import type { Config } from '../lib/types';

export type CapturePhase = 'idle' | 'recording' | 'paused';
export type EditorPhase = 'editing' | 'review' | 'exporting' | 'done' | 'export-error' | 'export-canceled';
export type Phase = CapturePhase | EditorPhase;

export type Source = 'display' | 'window' | 'region';

export const SOURCES: { value: Source; label: string; description: string }[] = [
  { value: 'display', label: 'Display', description: 'Whole primary display' },
  { value: 'window', label: 'Window', description: 'Snap to an app window' },
  { value: 'region', label: 'Region', description: 'Draw a free frame' },
];

// When the desktop chooses the screen, the page does not know what it chose; a region is the
// program's own choice inside it.
export function sourceLabel(s: Source, desktopChooses = false): string {
  if (desktopChooses && s === 'display') return 'Chosen on your desktop';
  return s === 'display' ? 'Primary display' : s === 'window' ? 'Selected window' : 'Custom region';
}

export function isCapturePhase(p: Phase): p is CapturePhase {
  return p === 'idle' || p === 'recording' || p === 'paused';
}

// Status texts of the capture phases; editor phases report their own text.
export function captureStatusText(p: CapturePhase): string {
  return p === 'idle' ? 'Ready to record' : p === 'recording' ? 'Recording' : 'Paused';
}

export interface ReviewState { rendering: boolean; ready: boolean; savingReviewed: boolean }

// The status text of every phase (the editor's own report is preferred when it has one).
export function statusText(p: Phase, review: ReviewState = { rendering: false, ready: false, savingReviewed: false }): string {
  switch (p) {
    case 'idle':
    case 'recording':
    case 'paused':
      return captureStatusText(p);
    case 'editing':
      return 'Trimming recording';
    case 'review':
      return review.rendering ? 'Rendering output preview' : review.ready ? 'Output ready to review' : 'Review output';
    case 'exporting':
      return review.savingReviewed ? 'Saving reviewed file' : 'Encoding output';
    case 'done':
      return 'File saved';
    case 'export-error':
      return 'Save failed';
    case 'export-canceled':
      return 'Save canceled';
  }
}

export const STEPS = ['Record', 'Trim', 'Review output', 'Save'] as const;
export type StepState = 'complete' | 'current' | 'upcoming';

export function currentStep(p: Phase): number {
  if (isCapturePhase(p)) return 0;
  if (p === 'editing') return 1;
  if (p === 'review') return 2;
  return 3;
}

// The state of each workflow step; "Review output" is complete only when a reviewed file is saved.
export function stepStates(p: Phase, savingReviewed: boolean): StepState[] {
  const cur = currentStep(p);
  return STEPS.map((_, i) => {
    if (i === cur) return 'current';
    if (i > cur) return 'upcoming';
    if (i === 2 && !savingReviewed) return 'upcoming';
    return 'complete';
  });
}

export interface NavInput {
  phase: Phase;
  hasClip: boolean;
  // The editor is rendering a preview or saving.
  editorBusy: boolean;
  busy: boolean;
  switching: boolean;
}

export function captureNavEnabled(n: NavInput): boolean {
  if (n.phase === 'done') return true;
  return (n.phase === 'editing' || n.phase === 'review') && !n.editorBusy;
}

export function editorNavEnabled(n: NavInput): boolean {
  return (
    n.hasClip &&
    !n.editorBusy &&
    (n.phase === 'review' || n.phase === 'done' || n.phase === 'export-error' || n.phase === 'export-canceled')
  );
}

export function settingsEnabled(n: NavInput): boolean {
  if (n.busy || n.switching || n.editorBusy) return false;
  return !(n.phase === 'recording' || n.phase === 'paused' || n.phase === 'review' || n.phase === 'exporting');
}

export function headerTitle(p: Phase, frameSettings: boolean): string {
  if (p === 'paused') return 'Recording paused';
  if (p === 'recording') return 'Recording in progress';
  if (frameSettings) return 'Capture frame';
  return 'New recording';
}

export function headerSubtitle(p: Phase, source: Source, frameSettings: boolean, desktopChooses = false, regionOnStill = false): string {
  if (p !== 'idle') return sourceLabel(source, desktopChooses);
  if (desktopChooses && source === 'display') return 'Record a screen or a window.';
  if (regionOnStill) return 'Only the region drawn on the picture of the screen is recorded.';
  if (frameSettings) return 'Move the desktop frame by its grip or resize it from a corner.';
  if (source === 'display') return 'Record the entire primary display.';
  return 'Only the area inside the frame is recorded.';
}

export const FPS_CHOICES = [0, 1, 2, 5, 10, 15, 24, 30, 60];
export const fpsLabel = (v: number) => (v === 0 ? 'Display rate' : `${v} FPS`);

export type RecordingOptions = Config['capture'];

// The capture rate choice that goes with a `capture` table.
export function initialRate(c: RecordingOptions): number {
  return c.limit_capture_fps ? c.default_fps : 0;
}

// The options sent with `start_capture`.
export function optionsForStart(c: RecordingOptions, rate: number): RecordingOptions {
  return { ...c, limit_capture_fps: rate > 0, default_fps: rate > 0 ? rate : c.default_fps };
}

export type HotkeyAction = 'start' | 'stop' | 'pause';
export type HotkeyReaction = 'start' | 'pause' | 'resume' | 'stop' | null;

// What a "hotkey" or "overlay-control" event does.
export function hotkeyReaction(action: string, phase: Phase, overlaysOpen: boolean): HotkeyReaction {
  if (overlaysOpen && phase === 'idle') return null;
  if (action === 'start') return phase === 'idle' ? 'start' : null;
  if (action === 'pause') return phase === 'recording' ? 'pause' : phase === 'paused' ? 'resume' : null;
  if (action === 'stop') return phase === 'recording' || phase === 'paused' ? 'stop' : null;
  return null;
}

// Why the start shortcut does nothing while a clip is open.
export const CLIP_OPEN_NOTICE = 'A clip is open: save or discard it before recording another.';

export interface StartPlan {
  // Seconds to count down first (0: none).
  countdown: number;
  // Hide the main window while recording.
  hide: boolean;
  // Why the main window stays although hiding is on, or null.
  keepVisibleReason: string | null;
}

// What happens before `start_capture`: the countdown of the settings, and whether the main window
// leaves the screen (only for the whole display, which it would otherwise appear in, and only when
// a Stop shortcut can end the recording without it).
export function startPlan(
  c: RecordingOptions,
  source: Source,
  hotkeys: { stop: string | null } | null,
): StartPlan {
  const countdown = c.countdown_secs === 3 || c.countdown_secs === 5 ? c.countdown_secs : 0;
  const wanted = source === 'display' && c.hide_while_recording !== false;
  const canStop = !!hotkeys?.stop;
  return {
    countdown,
    hide: wanted && canStop,
    keepVisibleReason: wanted && !canStop ? 'Marbloft stays visible: set a Stop shortcut to hide it while recording.' : null,
  };
}

export const AUDIO_FAILED_DEFAULT = 'audio capture failed - audio will not be recorded';

export function audioLine(phase: CapturePhase, audioOn: boolean): string {
  if (phase === 'paused') return 'Audio will resume with video.';
  return audioOn ? 'Audio is being recorded.' : 'Audio is off for this clip.';
}
