// Display formats shared by the main page's views.

// Seconds as MM:SS.cc (two-digit minutes, seconds with two decimals).
export function formatElapsed(seconds: number): string {
  const total = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
  let centis = Math.floor(total * 100 + 1e-6);
  const minutes = Math.floor(centis / 6000);
  centis -= minutes * 6000;
  const secs = (centis / 100).toFixed(2).padStart(5, '0');
  return `${String(minutes).padStart(2, '0')}:${secs}`;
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
