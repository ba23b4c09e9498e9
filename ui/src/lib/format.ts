// Texts for times, sizes, frame rates and transfers, and parsing of typed times.

// The recording timer: MM:SS.cc that never runs ahead (hundredths cut, not rounded).
export function formatElapsed(seconds: number): string {
  const total = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
  return formatTime(Math.floor(total * 100 + 1e-6) / 100);
}

// Byte sizes in 1024 steps: "{n} B", "{x} KB", "{x} MB" (one decimal), "{x} GB" (two decimals).
export function formatBytes(bytes: number): string {
  const n = Math.max(0, bytes);
  if (n < 1024) return `${Math.round(n)} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 * 1024 * 1024) return `${(n / (1024 * 1024)).toFixed(1)} MB`;
  return `${(n / (1024 * 1024 * 1024)).toFixed(2)} GB`;
}

export interface TransferProgress { downloaded: number; total: number | null }

// The line under a download meter.
export function progressText(progress: TransferProgress | null): string {
  if (!progress) return 'Connecting...';
  if (progress.total != null && progress.total > 0) {
    return `${formatBytes(progress.downloaded)} of ${formatBytes(progress.total)}`;
  }
  return `${formatBytes(progress.downloaded)} downloaded`;
}

// Meter fill in percent, or null when the total is unknown.
export function progressPercent(progress: TransferProgress | null): number | null {
  if (!progress || progress.total == null || progress.total <= 0) return null;
  return Math.max(0, Math.min(100, (progress.downloaded / progress.total) * 100));
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

// MM:SS.cc
export function formatTime(secs: number): string {
  const cs = Math.max(0, Math.round((Number.isFinite(secs) ? secs : 0) * 100));
  return `${pad(Math.floor(cs / 6000))}:${pad(Math.floor(cs / 100) % 60)}.${pad(cs % 100)}`;
}

// MM:SS with `decimals` digits of the seconds (0 to 2).
function formatClock(secs: number, decimals: number): string {
  const scale = 10 ** decimals;
  const units = Math.max(0, Math.round((Number.isFinite(secs) ? secs : 0) * scale));
  const whole = Math.floor(units / scale);
  const fraction = decimals > 0 ? `.${pad(units % scale, decimals)}` : '';
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}${fraction}`;
}

// Labels of the timeline's major ticks at `times` (ascending): MM:SS, with as many decimals as
// it takes to tell every label apart (a 2.5 s clip does not read "00:01" twice); the last tick,
// the clip's end, with hundredths.
export function tickLabels(times: readonly number[]): string[] {
  if (times.length === 0) return [];
  const inner = times.slice(0, -1);
  const last = formatClock(times[times.length - 1], 2);
  let decimals = 0;
  for (; decimals < 2; decimals++) {
    const labels = inner.map((t) => formatClock(t, decimals));
    const whole = formatClock(times[times.length - 1], decimals);
    if (new Set([...labels, whole]).size === times.length) break;
  }
  return [...inner.map((t) => formatClock(t, decimals)), last];
}

export const TIME_ERROR = 'Enter seconds or a time such as 00:04.25.';

// Seconds ("4.25", "4,25") or minutes:seconds ("1:04.5"); null for anything else.
export function parseTime(text: string): number | null {
  const m = /^\s*(?:(\d+):)?(\d+(?:[.,]\d*)?|[.,]\d+)\s*$/.exec(text);
  if (!m) return null;
  const seconds = Number(m[2].replace(',', '.'));
  if (!Number.isFinite(seconds)) return null;
  if (m[1] === undefined) return seconds;
  if (seconds >= 60) return null;
  return Number(m[1]) * 60 + seconds;
}

// At most two decimals: 30 FPS, 29.97 FPS, 12.5 FPS.
export function formatFps(fps: number): string {
  return `${Number(fps.toFixed(2))} FPS`;
}

export function formatSecs(secs: number): string {
  return `${secs.toFixed(2)} s`;
}
