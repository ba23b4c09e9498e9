// Pointer maths of the trim handles and the frame strip.

// Trim handles keep at least this far apart (or the whole clip when it is shorter).
export const minTrimGap = (duration: number) => Math.min(0.1, duration);

export function handleLimits(which: 'start' | 'end', start: number, end: number, duration: number): [number, number] {
  const gap = minTrimGap(duration);
  return which === 'start' ? [0, end - gap] : [start + gap, duration];
}

// Handle movement per pointer pixel: finer the further the pointer is above or below the track.
export const fineScale = (distance: number) => Math.max(0.08, 48 / (48 + Math.max(0, distance)));

// Where the strip shows for a raw scroll position: past either end it stretches by 0.55 and
// eases towards `limit` without reaching it.
export function rubberBand(raw: number, max: number, limit: number): number {
  if (limit <= 0) return Math.max(0, Math.min(max, raw));
  const soft = (x: number) => limit * Math.tanh((x * 0.55) / limit);
  if (raw < 0) return -soft(-raw);
  if (raw > max) return max + soft(raw - max);
  return raw;
}

export interface Sample { t: number; x: number }

// Scroll velocity (px/s, positive towards the end) from pointer samples of the last 90 ms,
// clamped to ±3000.
export function releaseVelocity(samples: readonly Sample[], now: number): number {
  const recent = samples.filter((s) => now - s.t <= 90);
  if (recent.length < 2) return 0;
  const a = recent[0];
  const b = recent[recent.length - 1];
  if (b.t <= a.t) return 0;
  const v = -((b.x - a.x) / (b.t - a.t)) * 1000;
  return Math.max(-3000, Math.min(3000, v));
}
