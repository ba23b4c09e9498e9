// The trim timeline: two handles with fine control away from the track, keyboard, typed times,
// ticks, the thumbnail strip behind the track and the removed GIF ranges over it.
import { useRef, useState } from 'preact/hooks';
import { fileUrl } from '../bridge';
import { formatTime, parseTime, tickLabels, TIME_ERROR } from '../lib/format';
import { fineScale, handleLimits } from '../lib/motion';
import type { SourceRange } from '../lib/ranges';

interface Props {
  duration: number;
  // The length the export keeps: the trim without the removed GIF frames.
  kept: number;
  start: number;
  end: number;
  playhead: number;
  thumbs: string[];
  removed: SourceRange[];
  onTrim(start: number, end: number): void;
  onSeek(secs: number): void;
}

const TICKS = 25;
const MAJOR = 6; // every sixth tick is labelled

// Sends every move of the pressed pointer to `onMove` until it is released.
function followPointer(down: PointerEvent, onMove: (e: PointerEvent) => void) {
  const el = down.currentTarget as HTMLElement;
  el.setPointerCapture(down.pointerId);
  const up = () => {
    el.removeEventListener('pointermove', onMove);
    el.removeEventListener('pointerup', up);
    el.removeEventListener('pointercancel', up);
  };
  el.addEventListener('pointermove', onMove);
  el.addEventListener('pointerup', up);
  el.addEventListener('pointercancel', up);
}

export function Timeline(p: Props) {
  const track = useRef<HTMLDivElement>(null);
  const limits = (which: 'start' | 'end') => handleLimits(which, p.start, p.end, p.duration);
  const setHandle = (which: 'start' | 'end', secs: number) => {
    const [lo, hi] = limits(which);
    const v = Math.max(lo, Math.min(hi, secs));
    if (which === 'start') p.onTrim(v, p.end);
    else p.onTrim(p.start, v);
    p.onSeek(v);
  };
  const pct = (t: number) => `${(t / p.duration) * 100}%`;
  const secsAt = (clientX: number) => {
    const r = track.current!.getBoundingClientRect();
    return Math.max(0, Math.min(p.duration, ((clientX - r.left) / r.width) * p.duration));
  };

  const dragHandle = (which: 'start' | 'end') => (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    (e.currentTarget as HTMLElement).focus();
    let value = which === 'start' ? p.start : p.end;
    let lastX = e.clientX;
    followPointer(e, (ev) => {
      const r = track.current!.getBoundingClientRect();
      const d = ev.clientY < r.top ? r.top - ev.clientY : ev.clientY > r.bottom ? ev.clientY - r.bottom : 0;
      value += ((ev.clientX - lastX) * fineScale(d) * p.duration) / r.width;
      lastX = ev.clientX;
      const [lo, hi] = limits(which);
      value = Math.max(lo, Math.min(hi, value));
      setHandle(which, value);
    });
  };

  const scrub = (e: PointerEvent) => {
    if (e.button !== 0) return;
    p.onSeek(secsAt(e.clientX));
    followPointer(e, (ev) => p.onSeek(secsAt(ev.clientX)));
  };

  const keys = (value: number, lo: number, hi: number, apply: (v: number) => void) => (e: KeyboardEvent) => {
    const step = e.shiftKey ? 1 : 0.04;
    const next: Record<string, number> = { Home: lo, End: hi, ArrowLeft: value - step, ArrowDown: value - step, ArrowRight: value + step, ArrowUp: value + step };
    if (!(e.key in next)) return;
    e.preventDefault();
    e.stopPropagation();
    apply(Math.max(lo, Math.min(hi, next[e.key])));
  };

  const handle = (which: 'start' | 'end') => {
    const value = which === 'start' ? p.start : p.end;
    const [lo, hi] = limits(which);
    return (
      <div
        class={`trim-handle ${which}`}
        role="slider"
        tabIndex={0}
        aria-label={which === 'start' ? 'Trim start' : 'Trim end'}
        aria-valuemin={lo}
        aria-valuemax={hi}
        aria-valuenow={value}
        aria-valuetext={formatTime(value)}
        style={{ left: pct(value) }}
        onPointerDown={dragHandle(which)}
        onKeyDown={keys(value, lo, hi, (v) => setHandle(which, v))}
      />
    );
  };

  const kept = p.end - p.start;
  const labels = tickLabels(Array.from({ length: Math.floor((TICKS - 1) / MAJOR) + 1 }, (_, k) => ((k * MAJOR) / (TICKS - 1)) * p.duration));
  return (
    <section class="timeline panel" aria-label="Trim clip">
      <div class="panel-head">
        <h2>Trim clip</h2>
        <span class="pill">Kept {p.kept.toFixed(2)} s</span>
      </div>
      <div class="ticks" aria-hidden="true">
        {Array.from({ length: TICKS }, (_, i) => {
          const t = (i / (TICKS - 1)) * p.duration;
          return (
            <span class={`tick${i % MAJOR === 0 ? ' major' : ''}`} style={{ left: pct(t) }}>
              {i % MAJOR === 0 && <em>{labels[i / MAJOR]}</em>}
            </span>
          );
        })}
      </div>
      <div
        class="track"
        ref={track}
        role="slider"
        tabIndex={0}
        aria-label="Playhead"
        aria-valuemin={0}
        aria-valuemax={p.duration}
        aria-valuenow={p.playhead}
        aria-valuetext={formatTime(p.playhead)}
        onPointerDown={scrub}
        onKeyDown={keys(p.playhead, 0, p.duration, p.onSeek)}
      >
        <div class="track-thumbs">
          {p.thumbs.map((t) => <img src={fileUrl(t)} alt="" draggable={false} />)}
        </div>
        {p.removed.map((r) => (
          <div class="track-removed" style={{ left: pct(r.start_secs), width: pct(r.end_secs - r.start_secs) }} />
        ))}
        <div class="track-out" style={{ left: 0, width: pct(p.start) }} />
        <div class="track-out" style={{ left: pct(p.end), right: 0 }} />
        <div class="track-kept" style={{ left: pct(p.start), width: pct(kept) }} />
        <div class="track-playhead" style={{ left: pct(p.playhead) }} />
        {handle('start')}
        {handle('end')}
      </div>
      <p class="hint">While dragging a handle, move up or down for finer control.</p>
      <div class="trim-fields">
        <TimeField label="Start" value={p.start} onApply={(v) => setHandle('start', v)} onPlayhead={() => setHandle('start', p.playhead)} />
        <TimeField label="End" value={p.end} onApply={(v) => setHandle('end', v)} onPlayhead={() => setHandle('end', p.playhead)} />
        <button type="button" class="btn ghost" disabled={p.start <= 0 && p.end >= p.duration} onClick={() => p.onTrim(0, p.duration)}>
          Reset trim
        </button>
      </div>
    </section>
  );
}

function TimeField(p: { label: string; value: number; onApply(v: number): void; onPlayhead(): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const [error, setError] = useState('');
  const id = `trim-${p.label.toLowerCase()}`;
  return (
    <div class="time-field">
      <label for={id}>{p.label}</label>
      <div class="row">
        <input
          id={id}
          class="input mono"
          value={draft ?? formatTime(p.value)}
          aria-invalid={error !== ''}
          aria-describedby={error ? `${id}-error` : undefined}
          onInput={(e) => setDraft(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              const v = parseTime(draft ?? formatTime(p.value));
              if (v === null) {
                setError(TIME_ERROR);
                return;
              }
              setError('');
              setDraft(null);
              p.onApply(v);
            } else if (e.key === 'Escape') {
              setError('');
              setDraft(null);
            }
          }}
          onBlur={() => {
            if (!error) setDraft(null);
          }}
        />
        <button type="button" class="btn ghost small" aria-label={`Set ${p.label.toLowerCase()} to playhead`} onClick={p.onPlayhead}>
          Set to playhead
        </button>
      </div>
      {error && <p class="field-error" id={`${id}-error`}>{error}</p>}
    </div>
  );
}
