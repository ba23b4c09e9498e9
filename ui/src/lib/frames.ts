// Which frames of the source a trim holds at an export frame rate, and what each covers.

export interface FrameSpan { first: number; last: number; count: number }

export function frameSpan(trimStart: number, trimEnd: number, fps: number): FrameSpan {
  const first = Math.floor(trimStart * fps + 1e-6);
  const last = Math.max(first, Math.ceil(trimEnd * fps - 1e-6) - 1);
  return { first, last, count: last - first + 1 };
}

// Frame i covers [i/fps, (i+1)/fps] clipped to the trim.
export function frameRange(i: number, fps: number, trimStart: number, trimEnd: number) {
  return { start_secs: Math.max(trimStart, i / fps), end_secs: Math.min(trimEnd, (i + 1) / fps) };
}

// Thumbnail chunks: 80 frames each, starting at multiples of 80.
export const CHUNK = 80;
export const chunkOf = (frame: number) => Math.floor(frame / CHUNK) * CHUNK;

// Chunk starts to load for the visible frames [a, b]: those within `reach` frames of them,
// nearest to the view centre first.
export function chunksToLoad(a: number, b: number, span: FrameSpan, reach = 24): number[] {
  const lo = Math.max(span.first, a - reach);
  const hi = Math.min(span.last, b + reach);
  if (hi < lo) return [];
  const centre = (a + b) / 2;
  const starts: number[] = [];
  for (let c = chunkOf(lo); c <= hi; c += CHUNK) starts.push(c);
  const distance = (c: number) => (centre < c ? c - centre : centre > c + CHUNK - 1 ? centre - (c + CHUNK - 1) : 0);
  return starts.sort((x, y) => distance(x) - distance(y) || x - y);
}

// Chunks to drop once `loaded` arrived: more than `keep` frames away from it.
export function chunksToEvict(cached: Iterable<number>, loaded: number, keep = 160): number[] {
  const out: number[] = [];
  for (const c of cached) {
    const gap = c > loaded ? c - (loaded + CHUNK - 1) : loaded - (c + CHUNK - 1);
    if (gap > keep) out.push(c);
  }
  return out;
}
