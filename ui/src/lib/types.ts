// JSON shapes of the native commands the pages share.

export interface CaptureRect { x: number; y: number; width: number; height: number }

export interface ClickEvent { time_secs: number; x: number; y: number; button: string }

export interface RecordedClip {
  temp_path: string;
  duration_secs: number;
  width: number;
  height: number;
  monitor_width: number;
  monitor_height: number;
  crop: CaptureRect | null;
  clicks: ClickEvent[];
}

export type Theme = 'dark' | 'light';

export interface Config {
  export: {
    default_format: 'gif' | 'webm' | 'mp4';
    gif_dither: string;
    webm_codec: string;
    mp4_codec: string;
    // A new clip starts from `last_export` instead of the defaults (absent from older programs).
    remember_last?: boolean;
  };
  capture: {
    default_fps: number;
    capture_cursor: boolean;
    capture_audio: boolean;
    capture_quality: 'auto' | 'full';
    limit_capture_fps: boolean;
    // Seconds counted down before recording: 0, 3 or 5 (missing from older executables).
    countdown_secs?: number;
    // The main window leaves the screen while the whole display is recorded.
    hide_while_recording?: boolean;
  };
  hotkeys: { start: string | null; stop: string | null; pause: string | null; area?: string | null };
  updates: { check_on_launch: boolean };
  // The export panel's last choices (`remember_export`); absent from older programs.
  last_export?: { format: 'gif' | 'webm' | 'mp4' | null; target_bytes: number | null; gif_budget_mode: string | null };
  output_dir: string | null;
  theme: Theme;
}
