// The clip editor, review and save screens of the main page. The main page mounts this after
// `stop_capture` answers and takes the workspace phase and status text it reports.
import type { Config, RecordedClip } from '../lib/types';

export type EditorPhase = 'editing' | 'review' | 'exporting' | 'done' | 'export-error' | 'export-canceled';

export interface EditorReport {
  phase: EditorPhase;
  // The status line text for the phase ("Rendering output preview", "Encoding output", ...).
  status: string;
  // A reviewed file is being saved: the "Review output" step then counts as complete.
  savingReviewed: boolean;
  // A preview is rendering or a file is being saved: the title bar's "Capture" and "Editor" and
  // the settings button are disabled meanwhile.
  busy?: boolean;
}

// A navigation request from the title bar, new `id` for each press. "capture": open the discard
// confirmation (editing, review) or discard at once ("done"); "editor": return to editing.
export interface EditorRequest {
  id: number;
  kind: 'capture' | 'editor';
}

export interface EditorProps {
  clip: RecordedClip;
  config: Config;
  onReport(report: EditorReport): void;
  // Failures of discard, browse, open and reveal go to the page's error banner.
  onError(text: string): void;
  // The clip was discarded ("Discard clip" or "Record another"): back to the capture workspace.
  onDiscarded(): void;
  // Keep-audio as recorded: the recording options' `capture_audio` when the recording started.
  keepAudio?: boolean;
  // The latest title-bar navigation request (null before the first).
  request?: EditorRequest | null;
}

export function EditorScreen({ clip }: EditorProps) {
  return (
    <section class="editor">
      <h1>Trim recording</h1>
      <p>{clip.width} × {clip.height}, {clip.duration_secs.toFixed(2)} s</p>
    </section>
  );
}
