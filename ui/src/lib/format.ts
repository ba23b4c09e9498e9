// Texts for times, sizes, frame rates and durations, and parsing of typed times.

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

// MM:SS.cc
export function formatTime(secs: number): string {
  const cs = Math.max(0, Math.round((Number.isFinite(secs) ? secs : 0) * 100));
  return `${pad(Math.floor(cs / 6000))}:${pad(Math.floor(cs / 100) % 60)}.${pad(cs % 100)}`;
}

// MM:SS (tick labels), with hundredths when asked.
export function formatTickTime(secs: number, hundredths: boolean): string {
  if (hundredths) return formatTime(secs);
  const s = Math.max(0, Math.round(secs));
  return `${pad(Math.floor(s / 60))}:${pad(s % 60)}`;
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

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

// At most two decimals: 30 FPS, 29.97 FPS, 12.5 FPS.
export function formatFps(fps: number): string {
  return `${Number(fps.toFixed(2))} FPS`;
}

export function formatSecs(secs: number): string {
  return `${secs.toFixed(2)} s`;
}
