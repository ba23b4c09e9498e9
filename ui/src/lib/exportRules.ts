// The export settings of the editor, the request built from them and the rules around them.
import { formatBytes } from './format';
import { clipRanges, totalLength, type SourceRange } from './ranges';
import type { CaptureRect } from './types';

export type ExportFormat = 'mp4' | 'webm' | 'gif';
export type GifBudgetMode = 'balanced' | 'resolution' | 'framerate';
export type GifDither = 'floyd_steinberg' | 'bayer' | 'none';

export const MB = 1048576;
export const FPS_CHOICES = [1, 2, 5, 10, 15, 24, 30, 60];

export interface ExportSettings {
  format: ExportFormat;
  fps: number;
  targetMb: number;
  keepAudio: boolean;
  cropOn: boolean;
  crop: CaptureRect;
  budgetMode: GifBudgetMode;
  dither: GifDither;
  colors: number;
  keyOn: boolean;
  keyColor: string; // "#rrggbb"
  keyTolerance: number;
  removed: SourceRange[];
  trimStart: number;
  trimEnd: number;
}

export interface ExportRequest {
  format: ExportFormat;
  fps: number;
  crop: CaptureRect | null;
  target_bytes: number;
  keep_audio: boolean;
  gif_removed_ranges: SourceRange[];
  trim_start_secs: number | null;
  trim_end_secs: number | null;
  gif_budget_mode?: GifBudgetMode;
  gif_dither?: GifDither;
  gif_colors?: number;
  gif_color_key?: { rgb: number; tolerance: number };
  output_path?: string;
  overwrite?: boolean;
}

export const minTargetMb = (d: number) => Math.max(0.1, Math.max(50000, 50000 * d) / MB);
export const maxTargetMb = (d: number) => Math.min(200, Math.max(10, 5 * d));

export function targetRange(d: number) {
  const max = maxTargetMb(d);
  return { min: Math.min(minTargetMb(d), max), max };
}

export const clampTarget = (mb: number, d: number) => {
  const { min, max } = targetRange(d);
  return Math.min(max, Math.max(min, mb));
};

// Units of a typed target size; sizes are shown in the same 1024 steps ("KB", "MB") everywhere.
export const TARGET_UNITS = { KB: 1024, MB } as const;
export type TargetUnit = keyof typeof TARGET_UNITS;

// The unit a target reads best in: KB below 1 MB.
export const targetUnitFor = (mb: number): TargetUnit => (mb < 1 ? 'KB' : 'MB');

// A target in a unit as the field shows it: two decimals of MB, one of KB (as formatBytes).
export function targetInUnit(mb: number, unit: TargetUnit): string {
  return String(Number(((mb * MB) / TARGET_UNITS[unit]).toFixed(unit === 'KB' ? 1 : 2)));
}

// A typed target size in `unit` for a clip that keeps `kept` seconds: the size in MB, or the text
// that says what is allowed. A value that rounds to a limit as shown counts as that limit.
export function parseTargetSize(text: string, unit: TargetUnit, kept: number): { mb: number } | { error: string } {
  const { min, max } = targetRange(kept);
  const error = `Enter a size from ${formatBytes(min * MB)} to ${formatBytes(max * MB)}.`;
  const m = /^\s*(\d+(?:[.,]\d*)?|[.,]\d+)\s*$/.exec(text);
  if (!m) return { error };
  const bytes = Number(m[1].replace(',', '.')) * TARGET_UNITS[unit];
  const slack = unit === 'KB' ? 0.05 * 1024 : 0.005 * MB;
  if (!Number.isFinite(bytes) || bytes < min * MB - slack || bytes > max * MB + slack) return { error };
  return { mb: Math.min(max, Math.max(min, bytes / MB)) };
}

export const defaultTargetMb = (d: number) => Math.min(50, Math.max(minTargetMb(d), Math.round(d * 0.5)));

export function keptDuration(s: Pick<ExportSettings, 'format' | 'trimStart' | 'trimEnd' | 'removed'>): number {
  const removed = s.format === 'gif' ? totalLength(clipRanges(s.removed, s.trimStart, s.trimEnd)) : 0;
  return Math.max(0, s.trimEnd - s.trimStart - removed);
}

export function isEmptyGif(s: Pick<ExportSettings, 'format' | 'trimStart' | 'trimEnd' | 'removed'>): boolean {
  return s.format === 'gif' && clipRanges(s.removed, s.trimStart, s.trimEnd).length > 0 && keptDuration(s) <= 0.01;
}

export function isCropInvalid(on: boolean, c: CaptureRect, clipWidth: number, clipHeight: number): boolean {
  if (!on) return false;
  const values = [c.x, c.y, c.width, c.height];
  if (values.some((v) => !Number.isInteger(v))) return true;
  return c.x < 0 || c.y < 0 || c.width < 2 || c.height < 2 || c.width % 2 !== 0 || c.height % 2 !== 0 ||
    c.x + c.width > clipWidth || c.y + c.height > clipHeight;
}

export function buildRequest(s: ExportSettings, clipDuration: number): ExportRequest {
  const gif = s.format === 'gif';
  const req: ExportRequest = {
    format: s.format,
    fps: s.fps,
    crop: s.cropOn ? { ...s.crop } : null,
    target_bytes: Math.round(s.targetMb * MB),
    keep_audio: s.keepAudio && !gif,
    gif_removed_ranges: gif ? clipRanges(s.removed, s.trimStart, s.trimEnd) : [],
    trim_start_secs: s.trimStart > 0 ? s.trimStart : null,
    trim_end_secs: s.trimEnd < clipDuration ? s.trimEnd : null,
  };
  if (gif) {
    req.gif_budget_mode = s.budgetMode;
    req.gif_dither = s.dither;
    req.gif_colors = s.colors;
    if (s.keyOn) req.gif_color_key = { rgb: parseInt(s.keyColor.slice(1), 16), tolerance: s.keyTolerance };
  }
  return req;
}

// Identifies what a rendered review was made from: the clip, the request and the codec.
export function reviewKey(clipPath: string, request: ExportRequest, codecs: { mp4_codec: string; webm_codec: string }): string {
  const codec = request.format === 'mp4' ? codecs.mp4_codec : request.format === 'webm' ? codecs.webm_codec : null;
  return JSON.stringify([clipPath, request, codec]);
}

export type ReviewState = 'current' | 'stale' | 'none';
export function reviewState(storedKey: string | null, key: string): ReviewState {
  if (storedKey === null) return 'none';
  return storedKey === key ? 'current' : 'stale';
}

export interface GifPoint { target_bytes: number; width: number; height: number; fps: number }

// The first point, then each following one that still fits the target, stopping at the first larger.
export function pickGifPoint(points: readonly GifPoint[], targetBytes: number): GifPoint | null {
  if (points.length === 0) return null;
  let chosen = points[0];
  for (const p of points.slice(1)) {
    if (p.target_bytes > targetBytes) break;
    chosen = p;
  }
  return chosen;
}

// `overall` is the whole job's share done (only moves forward, ends at 100); an older executable
// sends only the pass and its percent.
export interface EncodeProgress { pass: number; total_passes: number; percent: number; overall?: number }

export function overallPercent(p: EncodeProgress): number {
  if (typeof p.overall === 'number') return p.overall;
  if (p.total_passes <= 0) return p.percent;
  return ((p.pass - 1) / p.total_passes) * 100 + p.percent / p.total_passes;
}

export function progressLabel(p: EncodeProgress, format: ExportFormat): string {
  return `${format === 'gif' ? 'Encoding attempt' : 'Encoding pass'} ${p.pass}/${p.total_passes}`;
}
