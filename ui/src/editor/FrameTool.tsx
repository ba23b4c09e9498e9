// The GIF frame tool: a strip of every frame inside the trim at the export rate, drawn only
// near the view, with drag, fling, overscroll and wheel motion, selection and removal.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { formatTime } from '../lib/format';
import { chunkOf, chunksToEvict, chunksToLoad, frameRange, frameSpan } from '../lib/frames';
import { releaseVelocity, rubberBand, type Sample } from '../lib/motion';
import { clipRanges, EPS, mergeRanges, subtractRanges, totalLength, type SourceRange } from '../lib/ranges';

export const TILE = 79;
export const GAP = 7;
export const INSET = 7;
const PITCH = TILE + GAP;
const DRAW_MARGIN = 3;
const FLING_DECAY = 1000 * Math.log(1 / 0.998);
const SPRING_SECS = 0.56;
const WHEEL_SECS = 0.5;

interface Props {
  fps: number;
  trimStart: number;
  trimEnd: number;
  removed: SourceRange[];
  loadChunk(start: number): Promise<string[]>;
  thumbUrl(path: string): string;
  onRemovedChange(ranges: SourceRange[]): void;
  onSeek(secs: number): void;
  // Starts open (the strip benchmark).
  initiallyOpen?: boolean;
}

type Chunk = { paths: string[] } | { error: string };

const easeOut = (t: number) => 1 - (1 - t) ** 3;
const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;

export function FrameTool(p: Props) {
  const [open, setOpen] = useState(p.initiallyOpen ?? false);
  return (
    <section class="frame-tool panel" aria-label="Frame tool">
      <div class="panel-head">
        <h2>Frames</h2>
        <button type="button" class="btn ghost small" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? 'Done removing frames' : 'Remove frames'}
        </button>
      </div>
      {open && <FrameStrip {...p} />}
      {!open && p.removed.length > 0 && (
        <p class="muted small">{totalLength(clipRanges(p.removed, p.trimStart, p.trimEnd)).toFixed(2)} s removed</p>
      )}
    </section>
  );
}

function FrameStrip(p: Props) {
  const span = useMemo(() => frameSpan(p.trimStart, p.trimEnd, p.fps), [p.trimStart, p.trimEnd, p.fps]);
  const viewport = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(800);
  const pos = useRef(0);
  const [vis, setVis] = useState({ a: span.first, b: span.first });
  const [selection, setSelection] = useState<SourceRange[]>([]);
  const anchor = useRef<number | null>(null);
  const [cursor, setCursor] = useState(span.first);
  const [message, setMessage] = useState('');
  const cache = useRef(new Map<number, Chunk>());
  const [, setVersion] = useState(0);
  const loading = useRef<number | null>(null);
  const generation = useRef(0);
  const anim = useRef<((dt: number) => boolean) | null>(null);
  const raf = useRef(0);
  const live = useRef({ span, width, p });
  live.current = { span, width, p };

  const contentWidth = 2 * INSET + span.count * TILE + (span.count - 1) * GAP;
  const maxPos = () => Math.max(0, contentWidth - live.current.width);

  // A new frame rate empties the cache and the selection.
  useEffect(() => {
    generation.current++;
    cache.current.clear();
    loading.current = null;
    setSelection([]);
    anchor.current = null;
    setVersion((v) => v + 1);
  }, [p.fps]);

  useLayoutEffect(() => {
    const el = viewport.current!;
    const measure = () => setWidth(el.clientWidth || 800);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const paint = () => {
    const { span: s, width: w } = live.current;
    layer.current!.style.transform = `translate3d(${-pos.current}px,0,0)`;
    const a = Math.max(s.first, s.first + Math.floor((Math.max(0, pos.current) - INSET) / PITCH));
    const b = Math.min(s.last, s.first + Math.floor((Math.max(0, pos.current) + w - INSET) / PITCH));
    setVis((v) => (v.a === a && v.b === b ? v : { a, b }));
  };
  useLayoutEffect(() => {
    pos.current = Math.max(0, Math.min(pos.current, maxPos()));
    paint();
  }, [span, width]);

  // Thumbnails: one chunk request at a time, nearest the view first, far chunks evicted.
  useEffect(() => {
    if (loading.current !== null) return;
    const next = chunksToLoad(vis.a, vis.b, span).find((c) => !cache.current.has(c));
    if (next === undefined) return;
    const gen = generation.current;
    loading.current = next;
    p.loadChunk(next).then(
      (paths) => ({ paths }) as Chunk,
      (e) => ({ error: String(e) }) as Chunk,
    ).then((chunk) => {
      if (gen !== generation.current) return;
      loading.current = null;
      cache.current.set(next, chunk);
      if ('paths' in chunk) for (const c of chunksToEvict(cache.current.keys(), next)) cache.current.delete(c);
      setVersion((v) => v + 1);
    });
  });

  // One animation loop drives fling, spring-back and wheel easing.
  const run = (step: (dt: number) => boolean) => {
    anim.current = step;
    if (raf.current) return;
    let last = performance.now();
    const tick = (now: number) => {
      const dt = Math.min(0.05, (now - last) / 1000);
      last = now;
      const step = anim.current;
      const go = step ? step(dt) : false;
      paint();
      // A step may hand over to another motion (a fling ending in a spring-back).
      if (go || (anim.current !== null && anim.current !== step)) raf.current = requestAnimationFrame(tick);
      else {
        raf.current = 0;
        anim.current = null;
      }
    };
    raf.current = requestAnimationFrame(tick);
  };
  const stop = () => {
    anim.current = null;
    wheelTarget.current = null;
  };
  useEffect(() => () => cancelAnimationFrame(raf.current), []);

  const tween = (to: number, secs: number, then?: () => void) => {
    const from = pos.current;
    let t = 0;
    run((dt) => {
      t += dt / secs;
      pos.current = from + (to - from) * easeOut(Math.min(1, t));
      if (t < 1) return true;
      then?.();
      return false;
    });
  };
  const settle = () => {
    const target = Math.max(0, Math.min(maxPos(), pos.current));
    if (Math.abs(target - pos.current) < 0.5) {
      pos.current = target;
      paint();
      return;
    }
    if (reducedMotion()) {
      pos.current = target;
      paint();
    } else tween(target, SPRING_SECS);
  };

  const overLimit = () => Math.min(74, 0.22 * live.current.width);
  const stretch = (raw: number) => rubberBand(raw, maxPos(), reducedMotion() ? 0 : overLimit());

  const frameAtCentre = () => {
    const { span: s, width: w } = live.current;
    const i = s.first + Math.floor((Math.max(0, Math.min(maxPos(), pos.current)) + w / 2 - INSET) / PITCH);
    return Math.max(s.first, Math.min(s.last, i));
  };
  const frameAtX = (clientX: number) => {
    const r = viewport.current!.getBoundingClientRect();
    const local = clientX - r.left + pos.current - INSET;
    const k = Math.floor(local / PITCH);
    if (local < 0 || local - k * PITCH > TILE) return null;
    const i = span.first + k;
    return i > span.last ? null : i;
  };
  const secsOf = (i: number) => frameRange(i, p.fps, p.trimStart, p.trimEnd).start_secs;

  const select = (i: number, shift: boolean, ctrl: boolean, seek = true) => {
    const fr = frameRange(i, p.fps, p.trimStart, p.trimEnd);
    setMessage('');
    if (shift && anchor.current !== null) {
      const lo = Math.min(anchor.current, i);
      const hi = Math.max(anchor.current, i);
      setSelection([{ start_secs: frameRange(lo, p.fps, p.trimStart, p.trimEnd).start_secs, end_secs: frameRange(hi, p.fps, p.trimStart, p.trimEnd).end_secs }]);
    } else if (ctrl) {
      const overlaps = totalLength(clipRanges(selection, fr.start_secs, fr.end_secs)) > EPS;
      setSelection(overlaps ? subtractRanges(selection, [fr]) : mergeRanges([...selection, fr]));
      anchor.current = i;
    } else {
      setSelection([fr]);
      anchor.current = i;
    }
    setCursor(i);
    if (seek) p.onSeek(fr.start_secs);
  };

  const reveal = (i: number) => {
    const x = INSET + (i - span.first) * PITCH;
    const w = live.current.width;
    let target = pos.current;
    if (x < pos.current) target = x - INSET;
    else if (x + TILE > pos.current + w) target = x + TILE + INSET - w;
    target = Math.max(0, Math.min(maxPos(), target));
    if (target === pos.current) return;
    if (reducedMotion()) {
      pos.current = target;
      paint();
    } else tween(target, 0.2);
  };

  // Pointer: a click selects; a mostly horizontal move past 5 px drags, then flings.
  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    stop();
    const el = viewport.current!;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const start = Math.max(0, Math.min(maxPos(), pos.current));
    pos.current = start;
    let dragging = false;
    const samples: Sample[] = [];
    const move = (ev: PointerEvent) => {
      const dx = ev.clientX - x0;
      if (!dragging) {
        if (Math.abs(dx) <= 5 || Math.abs(dx) < Math.abs(ev.clientY - y0)) return;
        dragging = true;
        el.setPointerCapture(ev.pointerId);
        el.classList.add('dragging');
      }
      const now = performance.now();
      samples.push({ t: now, x: ev.clientX });
      while (samples.length > 2 && now - samples[0].t > 90) samples.shift();
      pos.current = stretch(start - dx);
      paint();
      p.onSeek(secsOf(frameAtCentre()));
    };
    const up = (ev: PointerEvent) => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
      el.classList.remove('dragging');
      if (!dragging) {
        if (ev.type === 'pointerup') {
          const i = frameAtX(ev.clientX);
          if (i !== null) select(i, ev.shiftKey, ev.ctrlKey || ev.metaKey);
          el.focus();
        }
        return;
      }
      let v = releaseVelocity(samples, performance.now());
      const max = maxPos();
      if (pos.current < 0 || pos.current > max || Math.abs(v) <= 35 || reducedMotion()) {
        settle();
        return;
      }
      run((dt) => {
        const outside = pos.current < 0 || pos.current > maxPos();
        v *= Math.exp(-(outside ? 18 : FLING_DECAY) * dt);
        pos.current += v * dt;
        const limit = overLimit();
        pos.current = Math.max(-limit, Math.min(maxPos() + limit, pos.current));
        p.onSeek(secsOf(frameAtCentre()));
        if (Math.abs(v) > 10) return true;
        settle();
        return false;
      });
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
  };

  const wheelTarget = useRef<number | null>(null);
  useEffect(() => {
    const el = viewport.current!;
    const onWheel = (e: WheelEvent) => {
      const raw = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
      if (raw === 0) return;
      e.preventDefault();
      const w = live.current.width;
      const delta = e.deltaMode === 1 ? raw * 16 : e.deltaMode === 2 ? raw * w : raw;
      const limit = reducedMotion() ? 0 : Math.min(125, 0.22 * w);
      const base = wheelTarget.current ?? pos.current;
      const target = Math.max(-limit, Math.min(maxPos() + limit, base + delta));
      if (reducedMotion()) {
        pos.current = target;
        paint();
        return;
      }
      wheelTarget.current = target;
      tween(target, WHEEL_SECS, () => {
        wheelTarget.current = null;
        settle();
      });
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    const moves: Record<string, number> = { ArrowLeft: cursor - 1, ArrowRight: cursor + 1, Home: span.first, End: span.last };
    if (e.key in moves) {
      e.preventDefault();
      const i = Math.max(span.first, Math.min(span.last, moves[e.key]));
      select(i, e.shiftKey, e.ctrlKey || e.metaKey);
      reveal(i);
    } else if (e.key === 'Delete') {
      e.preventDefault();
      removeSelected();
    } else if (e.key === 'Escape' && selection.length > 0) {
      e.preventDefault();
      e.stopPropagation();
      setSelection([]);
      setMessage('');
    }
  };

  const inTrim = (rs: SourceRange[]) => clipRanges(rs, p.trimStart, p.trimEnd);
  const removedNow = totalLength(inTrim(p.removed));
  const afterRemove = mergeRanges([...p.removed, ...selection]);
  const adds = totalLength(inTrim(afterRemove)) - removedNow;
  const keepsSome = p.trimEnd - p.trimStart - totalLength(inTrim(afterRemove)) > 0.01;
  function removeSelected() {
    if (selection.length === 0) return;
    if (!keepsSome || adds <= EPS) {
      if (!keepsSome) setMessage('Keep part of the GIF inside the trim.');
      return;
    }
    p.onRemovedChange(afterRemove);
    setMessage('');
  }

  const selectedCount = useMemo(() => {
    let n = 0;
    for (const r of inTrim(selection)) {
      const s = frameSpan(r.start_secs, r.end_secs, p.fps);
      n += s.count;
    }
    return n;
  }, [selection, p.fps, p.trimStart, p.trimEnd]);

  const tiles = [];
  const from = Math.max(span.first, vis.a - DRAW_MARGIN);
  const to = Math.min(span.last, vis.b + DRAW_MARGIN);
  for (let i = from; i <= to; i++) {
    const fr = frameRange(i, p.fps, p.trimStart, p.trimEnd);
    const len = fr.end_secs - fr.start_secs;
    const cut = totalLength(clipRanges(p.removed, fr.start_secs, fr.end_secs));
    const state = cut >= len - EPS && len > 0 ? 'removed' : cut > EPS ? 'partly' : '';
    const selected = totalLength(clipRanges(selection, fr.start_secs, fr.end_secs)) > EPS;
    const chunk = cache.current.get(chunkOf(i));
    const path = chunk && 'paths' in chunk ? chunk.paths[i - chunkOf(i)] : undefined;
    const n = i - span.first + 1;
    const label = `Frame ${n} at ${formatTime(fr.start_secs)}${state === 'removed' ? ', removed' : state === 'partly' ? ', partly removed' : ''}`;
    tiles.push(
      <div
        key={i}
        id={`frame-${i}`}
        role="option"
        aria-label={label}
        aria-selected={selected}
        class={`tile${selected ? ' selected' : ''}${state ? ` ${state}` : ''}${i === cursor ? ' cursor' : ''}`}
        style={{ transform: `translateX(${INSET + (i - span.first) * PITCH}px)` }}
      >
        {path ? <img src={p.thumbUrl(path)} alt="" draggable={false} decoding="async" /> : <span class="tile-wait" />}
        <span class="tile-time">{formatTime(fr.start_secs)}</span>
      </div>,
    );
  }
  const failed = [...cache.current.entries()].find(([, c]) => 'error' in c);

  return (
    <div class="strip-wrap">
      <div class="strip-caption">
        <span>Frames {vis.a - span.first + 1}-{vis.b - span.first + 1} of {span.count}</span>
        <span class="muted">{p.fps} fps</span>
      </div>
      <div
        class="strip"
        ref={viewport}
        role="listbox"
        aria-label="Frames"
        aria-multiselectable="true"
        aria-activedescendant={`frame-${cursor}`}
        tabIndex={0}
        onPointerDown={onPointerDown}
        onKeyDown={onKeyDown}
      >
        <div class="strip-layer" ref={layer}>
          <span class="end-stop start">Start</span>
          {tiles}
          <span class="end-stop end" style={{ left: `${contentWidth + 8}px` }}>End</span>
        </div>
      </div>
      {failed && (
        <div class="strip-error" role="alert">
          <span>{(failed[1] as { error: string }).error}</span>
          <button type="button" class="btn small" onClick={() => {
            cache.current.delete(failed[0]);
            setVersion((v) => v + 1);
          }}>Retry thumbnails</button>
        </div>
      )}
      <div class="strip-actions">
        <span class="summary">
          {selectedCount > 0 ? `${selectedCount} ${selectedCount === 1 ? 'frame' : 'frames'} selected` : 'Select frames to remove or restore.'}
          <span class="muted"> · {removedNow.toFixed(2)} s removed</span>
        </span>
        <span class="grow" />
        <button type="button" class="btn small" disabled={selection.length === 0} onClick={removeSelected}>Remove selected</button>
        <button type="button" class="btn small ghost" disabled={selection.length === 0 || totalLength(inTrim(p.removed)) === 0}
          onClick={() => p.onRemovedChange(subtractRanges(p.removed, selection))}>Restore selected</button>
        <button type="button" class="btn small ghost" disabled={p.removed.length === 0} onClick={() => p.onRemovedChange([])}>Restore all</button>
      </div>
      {message && <p class="field-error" role="alert">{message}</p>}
    </div>
  );
}
