// A video player bounded to a time range: play within it, frame steps, coalesced seeking, the
// shaded area outside a crop, and the key-colour eyedropper.
import type { MutableRef } from 'preact/hooks';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { hexToRgb, paintKeyPreview } from '../lib/colorKey';
import { CROP_GRIPS, dragCrop, fitCrop, type CropGrip } from '../lib/crop';
import { formatTime } from '../lib/format';
import type { CaptureRect } from '../lib/types';

export interface PlayerApi {
  seek(secs: number): void;
  pause(): void;
  time(): number;
}

export interface Picker {
  // Pointer (or keyboard) pick at video pixel x, y of the frame on screen at `secs`.
  onPick(x: number, y: number, secs: number): void;
  onLoading(): void;
  onCancel(): void;
}

interface Props {
  src: string;
  label: string;
  width: number;
  height: number;
  // Playback stays inside [start, end].
  start: number;
  end: number;
  step: number;
  // Frame steps stay inside [start, end] (encoded outputs); else inside the whole file.
  stepInRange?: boolean;
  apiRef?: MutableRef<PlayerApi | null>;
  onTime?(secs: number): void;
  shadeCrop?: CaptureRect | null;
  // With this the crop box has handles: its edges and corners resize it and the box moves.
  onCropChange?(crop: CaptureRect): void;
  // The GIF colour key shown live: the pixels it makes transparent as a checkerboard.
  keyPreview?: { color: string; tolerance: number } | null;
  onKeyPreviewUnavailable?(): void;
  picker?: Picker | null;
  startAt?: number;
  failedText?: string;
  onOpenFile?(): void;
}

// Names that do not contain the crop fields' labels ("Crop left", ...).
const GRIP_NAMES: Record<CropGrip, string> = {
  move: 'Crop area', n: 'Top edge of the crop', s: 'Bottom edge of the crop', e: 'Right edge of the crop',
  w: 'Left edge of the crop', ne: 'Top-right corner of the crop', nw: 'Top-left corner of the crop',
  se: 'Bottom-right corner of the crop', sw: 'Bottom-left corner of the crop',
};

// The key preview is computed on a copy of the frame at most this wide.
const KEY_PREVIEW_WIDTH = 480;

// Keeps the stage at the picture's aspect ratio, so that crop shading lines up with the picture.
export const stageStyle = (width: number, height: number) => ({
  aspectRatio: `${width} / ${height}`,
  width: `min(100%, calc(46vh * ${width / Math.max(1, height)}))`,
});

export function Player(p: Props) {
  const video = useRef<HTMLVideoElement>(null);
  const [time, setTime] = useState(p.startAt ?? p.start);
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [failed, setFailed] = useState(false);
  const pending = useRef<number | null>(null);
  const bounds = useRef({ start: p.start, end: p.end });
  bounds.current = { start: p.start, end: p.end };
  const onTime = useRef(p.onTime);
  onTime.current = p.onTime;
  const stage = useRef<HTMLDivElement>(null);
  const keyCanvas = useRef<HTMLCanvasElement>(null);
  const latest = useRef(p);
  latest.current = p;

  // Paints the keyed pixels of the frame on screen over the player.
  const paintKey = () => {
    const v = video.current;
    const canvas = keyCanvas.current;
    const key = latest.current.keyPreview;
    if (!v || !canvas || !key || v.readyState < 2 || !v.videoWidth) return;
    const scale = Math.min(1, KEY_PREVIEW_WIDTH / v.videoWidth);
    const w = Math.max(1, Math.round(v.videoWidth * scale));
    const h = Math.max(1, Math.round(v.videoHeight * scale));
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) return;
    ctx.drawImage(v, 0, 0, w, h);
    try {
      const frame = ctx.getImageData(0, 0, w, h);
      // Checker squares of about 8 screen pixels.
      const shown = canvas.getBoundingClientRect().width || w;
      paintKeyPreview(frame.data, w, hexToRgb(key.color), key.tolerance, Math.max(1, Math.round((8 * w) / shown)));
      ctx.putImageData(frame, 0, 0);
    } catch {
      // The frame's pixels cannot be read here (another origin without permission).
      ctx.clearRect(0, 0, w, h);
      latest.current.onKeyPreviewUnavailable?.();
    }
  };
  useEffect(paintKey, [p.keyPreview?.color, p.keyPreview?.tolerance, !!p.keyPreview]);

  const report = (t: number) => {
    setTime(t);
    onTime.current?.(t);
  };

  const applySeek = (secs: number) => {
    const v = video.current;
    if (!v) return;
    const duration = Number.isFinite(v.duration) && v.duration > 0 ? v.duration : bounds.current.end;
    const t = Math.max(0, Math.min(secs, duration - 0.001));
    if (v.seeking) {
      pending.current = t;
      return;
    }
    v.currentTime = t;
    report(t);
  };

  const api: PlayerApi = {
    seek(secs) {
      video.current?.pause();
      applySeek(secs);
    },
    pause: () => video.current?.pause(),
    time: () => video.current?.currentTime ?? 0,
  };
  if (p.apiRef) p.apiRef.current = api;

  useEffect(() => {
    setFailed(false);
    setPlaying(false);
    pending.current = null;
  }, [p.src]);

  // While playing, follow the position every frame and stop at the range end.
  useEffect(() => {
    if (!playing) return;
    let raf = 0;
    const tick = () => {
      const v = video.current;
      if (!v) return;
      if (v.currentTime >= bounds.current.end) {
        v.pause();
        v.currentTime = bounds.current.end;
        report(bounds.current.end);
        return;
      }
      report(v.currentTime);
      paintKey();
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [playing]);

  const togglePlay = () => {
    const v = video.current;
    if (!v) return;
    if (!v.paused) {
      v.pause();
      return;
    }
    // Playing from here supersedes a seek still waiting for the last one to land: applied later,
    // it would jump the playback away (to the end it stops at, when the seek was to the range end).
    pending.current = null;
    const { start, end } = bounds.current;
    if (v.currentTime < start || v.currentTime >= end - 0.001) v.currentTime = start;
    void v.play().catch(() => setPlaying(false));
  };

  const stepBy = (dir: number) => {
    const v = video.current;
    if (!v) return;
    v.pause();
    const lo = p.stepInRange ? bounds.current.start : 0;
    const hi = p.stepInRange ? bounds.current.end : Number.isFinite(v.duration) ? v.duration : bounds.current.end;
    applySeek(Math.max(lo, Math.min(hi, v.currentTime + dir * p.step)));
  };

  // Maps a pointer to video pixels with the letterboxing of object-fit: contain removed.
  const pixelAt = (clientX: number, clientY: number): [number, number] | null => {
    const v = video.current;
    if (!v) return null;
    const r = v.getBoundingClientRect();
    const vw = v.videoWidth || p.width;
    const vh = v.videoHeight || p.height;
    const scale = Math.min(r.width / vw, r.height / vh);
    const left = r.left + (r.width - vw * scale) / 2;
    const top = r.top + (r.height - vh * scale) / 2;
    const x = Math.floor((clientX - left) / scale);
    const y = Math.floor((clientY - top) / scale);
    if (x < 0 || y < 0 || x >= vw || y >= vh) return null;
    return [x, y];
  };

  const pick = (xy: [number, number] | null) => {
    const v = video.current;
    if (!p.picker || !xy || !v) return;
    if (v.readyState < 2 || v.seeking) {
      p.picker.onLoading();
      return;
    }
    p.picker.onPick(xy[0], xy[1], v.currentTime);
  };

  const pickButton = useRef<HTMLButtonElement>(null);
  const armed = !!p.picker;
  useEffect(() => {
    if (armed) pickButton.current?.focus();
  }, [armed]);

  // Listening from the render on (a layout effect), so an Esc pressed as soon as the hint shows
  // is not lost.
  useLayoutEffect(() => {
    if (!p.picker) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') p.picker?.onCancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [p.picker]);

  const crop = p.shadeCrop ? fitCrop(p.shadeCrop, p.width, p.height) : null;
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;

  // Dragging the crop box or one of its grips, in video pixels of the stage under the pointer.
  const dragGrip = (grip: CropGrip) => (e: PointerEvent) => {
    if (e.button !== 0 || !crop || !stage.current) return;
    e.preventDefault();
    e.stopPropagation();
    const el = e.currentTarget as HTMLElement;
    el.setPointerCapture(e.pointerId);
    const r = stage.current.getBoundingClientRect();
    const sx = p.width / Math.max(1, r.width);
    const sy = p.height / Math.max(1, r.height);
    const from = crop;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const move = (ev: PointerEvent) =>
      latest.current.onCropChange?.(dragCrop(from, grip, (ev.clientX - x0) * sx, (ev.clientY - y0) * sy, p.width, p.height));
    const up = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
  };

  return (
    <div class="player">
      <div class="player-head">
        <span class="player-label">{p.label}</span>
        <span class="player-dims">{p.width} × {p.height}</span>
      </div>
      <div class="player-stage" ref={stage} style={stageStyle(p.width, p.height)}>
        {failed ? (
          <div class="player-failed">
            <p>{p.failedText ?? 'The clip could not be played here.'}</p>
            {p.onOpenFile && <button type="button" class="btn" onClick={p.onOpenFile}>Open rendered file</button>}
          </div>
        ) : (
          <video
            ref={video}
            src={p.src}
            crossOrigin="anonymous"
            preload="auto"
            muted={muted}
            playsInline
            onLoadedMetadata={(e) => {
              const v = e.currentTarget;
              v.currentTime = Math.min(p.startAt ?? p.start, Math.max(0, v.duration - 0.001));
            }}
            onPlay={() => setPlaying(true)}
            onPause={() => setPlaying(false)}
            onLoadedData={paintKey}
            onSeeked={() => {
              paintKey();
              const next = pending.current;
              pending.current = null;
              if (next !== null && video.current?.paused) applySeek(next);
              else report(video.current?.currentTime ?? 0);
            }}
            onError={() => setFailed(true)}
          />
        )}
        {p.keyPreview && !failed && <canvas class="key-preview" ref={keyCanvas} aria-hidden="true" />}
        {crop && !failed && (
          <div class={`crop-shade${p.onCropChange ? ' editable' : ''}`} aria-hidden={p.onCropChange ? undefined : 'true'}>
            <div
              class="crop-window"
              style={{ left: pct(crop.x, p.width), top: pct(crop.y, p.height), width: pct(crop.width, p.width), height: pct(crop.height, p.height) }}
              aria-label={p.onCropChange ? GRIP_NAMES.move : undefined}
              onPointerDown={p.onCropChange ? dragGrip('move') : undefined}
            >
              {p.onCropChange && CROP_GRIPS.map((g) => (
                <span class={`crop-grip ${g}`} aria-label={GRIP_NAMES[g]} onPointerDown={dragGrip(g)} />
              ))}
            </div>
          </div>
        )}
        {p.picker && !failed && (
          <button
            type="button"
            class="eyedropper"
            aria-label="Pick the key color from the frame"
            onClick={(e) => {
              // A keyboard click has no pointer position: sample the centre.
              if (e.detail === 0) pick([Math.floor((video.current?.videoWidth || p.width) / 2), Math.floor((video.current?.videoHeight || p.height) / 2)]);
              else pick(pixelAt(e.clientX, e.clientY));
            }}
            ref={pickButton}
          />
        )}
      </div>
      <div class="player-controls">
        <button type="button" class="icon-btn" aria-label="Previous frame" onClick={() => stepBy(-1)}>
          <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M4 3v10M13 3 6 8l7 5z" /></svg>
        </button>
        <button type="button" class="icon-btn play" aria-label={playing ? 'Pause' : 'Play'} onClick={togglePlay}>
          {playing ? (
            <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M5 3v10M11 3v10" /></svg>
          ) : (
            <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M5 3l8 5-8 5z" /></svg>
          )}
        </button>
        <button type="button" class="icon-btn" aria-label="Next frame" onClick={() => stepBy(1)}>
          <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M12 3v10M3 3l7 5-7 5z" /></svg>
        </button>
        <span class="player-time" aria-label="Current time">{formatTime(time)}</span>
        <span class="player-time muted">/ {formatTime(p.end)}</span>
        <span class="grow" />
        <button type="button" class="icon-btn" aria-label={muted ? 'Unmute' : 'Mute'} aria-pressed={muted} onClick={() => setMuted(!muted)}>
          {muted ? (
            <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M2 6h3l4-3v10l-4-3H2zM11 6l4 4M15 6l-4 4" /></svg>
          ) : (
            <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M2 6h3l4-3v10l-4-3H2zM11.5 5.5a3.5 3.5 0 0 1 0 5" /></svg>
          )}
        </button>
      </div>
    </div>
  );
}
