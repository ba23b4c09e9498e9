// Operations on lists of time ranges in seconds (removed parts of a GIF, frame selections).
export interface SourceRange { start_secs: number; end_secs: number }

export const EPS = 1e-6;

// Sorted by start, with ranges that overlap or touch joined.
export function mergeRanges(ranges: readonly SourceRange[]): SourceRange[] {
  const sorted = ranges
    .filter((r) => Number.isFinite(r.start_secs) && Number.isFinite(r.end_secs) && r.end_secs > r.start_secs)
    .map((r) => ({ ...r }))
    .sort((a, b) => a.start_secs - b.start_secs);
  const out: SourceRange[] = [];
  for (const r of sorted) {
    const last = out[out.length - 1];
    if (last && r.start_secs <= last.end_secs + EPS) last.end_secs = Math.max(last.end_secs, r.end_secs);
    else out.push(r);
  }
  return out;
}

// The parts inside [a, b], merged; slivers shorter than EPS are dropped.
export function clipRanges(ranges: readonly SourceRange[], a: number, b: number): SourceRange[] {
  const out: SourceRange[] = [];
  for (const r of mergeRanges(ranges)) {
    const start = Math.max(a, r.start_secs);
    const end = Math.min(b, r.end_secs);
    if (end - start >= EPS) out.push({ start_secs: start, end_secs: end });
  }
  return out;
}

// What remains of `ranges` after taking away `cut`.
export function subtractRanges(ranges: readonly SourceRange[], cut: readonly SourceRange[]): SourceRange[] {
  let pieces = mergeRanges(ranges);
  for (const c of mergeRanges(cut)) {
    const next: SourceRange[] = [];
    for (const r of pieces) {
      if (c.end_secs <= r.start_secs || c.start_secs >= r.end_secs) {
        next.push(r);
        continue;
      }
      if (c.start_secs - r.start_secs >= EPS) next.push({ start_secs: r.start_secs, end_secs: c.start_secs });
      if (r.end_secs - c.end_secs >= EPS) next.push({ start_secs: c.end_secs, end_secs: r.end_secs });
    }
    pieces = next;
  }
  return pieces;
}

export function totalLength(ranges: readonly SourceRange[]): number {
  return mergeRanges(ranges).reduce((sum, r) => sum + (r.end_secs - r.start_secs), 0);
}
