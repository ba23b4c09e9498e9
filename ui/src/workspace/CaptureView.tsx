// The capture workspace: source panel with the display map, the frame settings panel and the
// recording panel. Presentational; the shell owns the state and the commands.
import type { CaptureOffer } from '../lib/capabilities';
import { formatElapsed } from '../lib/format';
import { focusRadio, radioStep } from '../lib/radio';
import {
  IconAlert, IconAudio, IconDisplay, IconPause, IconPlay, IconRecord, IconRegion, IconStop, IconWindow, IconTarget,
} from '../lib/icons';
import { useState } from 'preact/hooks';
import { FRAME_PRESETS, frameInMonitor, rectFromDrag, type Monitor, type PreciseField, type PresetValue } from '../lib/placement';
import type { CaptureRect } from '../lib/types';
import { KeyCaps } from '../lib/keycap';
import { Card, Segmented, Select, Toggle, useUid } from './Controls';
import {
  audioLine, FPS_CHOICES, fpsLabel, headerSubtitle, headerTitle, SOURCES, sourceLabel, type CapturePhase,
  type RecordingOptions, type Source,
} from './model';

export interface CaptureViewProps {
  phase: CapturePhase;
  busy: boolean;
  starting: boolean;
  switching: boolean;
  source: Source;
  frame: CaptureRect | null;
  frameMonitor: Monitor | null;
  frameSettings: boolean;
  preset: PresetValue;
  // What this desktop lets the page offer.
  offer: CaptureOffer;
  options: RecordingOptions | null;
  rate: number;
  elapsed: number;
  audioOn: boolean;
  audioWarning: string | null;
  retryingAudio: boolean;
  snapshot: string | null;
  // Pixel size of the snapshot: the display's shape when no monitor is known.
  snapshotSize: { width: number; height: number } | null;
  snapshotLoading: boolean;
  onSnapshotSize(size: { width: number; height: number }): void;
  onSource(s: Source): void;
  onAdjust(): void;
  onOptions(o: RecordingOptions): void;
  onRate(r: number): void;
  onStart(): void;
  onPause(): void;
  onStop(): void;
  onRetryAudio(): void;
  onPreview(): void;
  onPreset(p: PresetValue): void;
  onField(f: PreciseField, v: number): void;
  onUseFrame(): void;
  onPickWindow(): void;
  // The region dragged out on the screen's picture, where no frame can be placed on the screen.
  onDrawRegion(r: CaptureRect): void;
  // Seconds left of the countdown before recording, or null.
  countdown: number | null;
  onCancelCountdown(): void;
  // The shortcut of the area selection, when one is set.
  areaShortcut: string | null;
  onSelectArea(): void;
}

const SOURCE_ICONS = { display: IconDisplay, window: IconWindow, region: IconRegion };

// The desktop chooses what the whole display means; a region is the program's choice inside it.
const desktopChoice = (p: CaptureViewProps) => p.offer.desktopChooses && p.source === 'display';

function sizeText(p: CaptureViewProps): string | null {
  if (desktopChoice(p)) return null;
  if (p.source !== 'display' && p.frame) return `${p.frame.width} × ${p.frame.height} px`;
  const m = p.source === 'display' ? p.frameMonitor : null;
  return m ? `${m.width} × ${m.height} px` : null;
}

type Point = { x: number; y: number };

function mapHint(p: CaptureViewProps, desktop: boolean): string {
  if (p.offer.regionOnStill && p.source === 'region') {
    return p.snapshot ? 'Drag on the picture to choose the region' : 'Preview the display to choose the region on it';
  }
  return p.snapshot ? 'Snapshot of the display' : desktop ? 'See the display' : 'See what will be recorded';
}

function DisplayMap(p: CaptureViewProps) {
  const live = p.phase !== 'idle';
  const m = p.frameMonitor;
  // The region is dragged out on the picture of the shared screen (no frame on the screen).
  const drawOn = !live && p.offer.regionOnStill && p.source === 'region' && p.snapshot && m ? m : null;
  const [drag, setDrag] = useState<{ from: Point; to: Point } | null>(null);
  const pointAt = (e: PointerEvent, on: Monitor): Point => {
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return {
      x: on.x + ((e.clientX - box.left) / Math.max(1, box.width)) * on.width,
      y: on.y + ((e.clientY - box.top) / Math.max(1, box.height)) * on.height,
    };
  };
  const drawHandlers = drawOn
    ? {
        onPointerDown: (e: PointerEvent) => {
          if (e.button !== 0) return;
          (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
          const at = pointAt(e, drawOn);
          setDrag({ from: at, to: at });
        },
        onPointerMove: (e: PointerEvent) => drag && setDrag({ from: drag.from, to: pointAt(e, drawOn) }),
        onPointerUp: (e: PointerEvent) => {
          if (!drag) return;
          p.onDrawRegion(rectFromDrag(drag.from, pointAt(e, drawOn), drawOn));
          setDrag(null);
        },
        onPointerCancel: () => setDrag(null),
      }
    : {};
  const shownFrame = drag && drawOn ? rectFromDrag(drag.from, drag.to, drawOn) : p.frame;
  const desktop = desktopChoice(p);
  const monitorName = p.source === 'display' && !desktop ? 'Primary display' : (m?.name ?? 'Display');
  const outline = m ? `${m.width} × ${m.height}` : 'Primary display';
  // The snapshot (a scaled picture of the display) gives the shape when no monitor is known.
  const shape = m ?? p.snapshotSize;
  const aspect = shape ? `${shape.width} / ${shape.height}` : '16 / 9';
  // The map keeps the display's shape when its height is capped (a maximized window is wide):
  // narrower, not cropped.
  const ratio = shape && shape.height > 0 ? shape.width / shape.height : 16 / 9;
  const inner = p.source !== 'display' && shownFrame && m ? frameInMonitor(shownFrame, m) : null;
  return (
    <div class={`display-map${live ? ' live' : ''}`}>
      <div class="map-head">
        <span class="map-name">
          <IconDisplay size={14} /> {monitorName}
        </span>
        {live && (
          <span class={`live-badge ${p.phase}`}>
            <span class="dot" /> {p.phase === 'recording' ? 'Live' : 'Paused'}
          </span>
        )}
      </div>
      <div
        class={`monitor${drawOn ? ' drawing' : ''}`}
        style={{ aspectRatio: aspect, width: `min(100%, calc(var(--map-height) * ${ratio}))` }}
        aria-label={`Display map: ${outline}`}
        {...drawHandlers}
      >
        {p.snapshot && (
          <img
            class="snapshot"
            src={p.snapshot}
            alt="Display snapshot"
            draggable={false}
            onLoad={(e) => {
              const img = e.currentTarget as HTMLImageElement;
              if (img.naturalWidth > 0) p.onSnapshotSize({ width: img.naturalWidth, height: img.naturalHeight });
            }}
          />
        )}
        {!p.snapshot && (p.source === 'display' || inner) && (
          <div class="monitor-empty">
            <span class="monitor-size">{outline}</span>
          </div>
        )}
        {p.source === 'display' && !desktop && <div class="frame-box whole" />}
        {inner && (
          <div
            class="frame-box"
            style={{ left: `${inner.left}%`, top: `${inner.top}%`, width: `${inner.width}%`, height: `${inner.height}%` }}
          />
        )}
        {p.source !== 'display' && !inner && p.frame && (
          <div class="frame-box floating">
            <span>{`${p.frame.width} × ${p.frame.height}`}</span>
          </div>
        )}
      </div>
      {p.phase === 'idle' && (
        <div class="map-foot">
          <span class="hint">{mapHint(p, desktop)}</span>
          <button type="button" class="button ghost small" disabled={p.snapshotLoading} onClick={p.onPreview}>
            {p.snapshotLoading ? 'Loading...' : p.snapshot ? 'Refresh preview' : 'Preview display'}
          </button>
        </div>
      )}
    </div>
  );
}

function RecordingOptionsCard(p: CaptureViewProps) {
  const o = p.options;
  const disabled = p.busy || !o;
  return (
    <Card title="Recording options" class="options-card">
      <Toggle
        label="System audio"
        checked={!!o?.capture_audio}
        disabled={disabled}
        onChange={(v) => o && p.onOptions({ ...o, capture_audio: v })}
      />
      <Toggle
        label="Mouse pointer"
        checked={!!o?.capture_cursor}
        disabled={disabled}
        onChange={(v) => o && p.onOptions({ ...o, capture_cursor: v })}
      />
      <div class="field-grid">
        <Select
          label="Capture resolution"
          value={o?.capture_quality ?? 'auto'}
          disabled={disabled}
          choices={[
            { value: 'auto', label: 'Auto' },
            { value: 'full', label: 'Full' },
          ]}
          onChange={(v) => o && p.onOptions({ ...o, capture_quality: v as 'auto' | 'full' })}
        />
        <Select
          label="Capture FPS"
          value={p.rate}
          disabled={disabled}
          choices={FPS_CHOICES.map((v) => ({ value: v, label: fpsLabel(v) }))}
          onChange={p.onRate}
        />
      </div>
    </Card>
  );
}

function SelectAreaButton(p: CaptureViewProps) {
  return (
    <div class="select-area">
      <button type="button" class="button ghost small" disabled={p.switching || p.busy} onClick={p.onSelectArea}>
        <IconRegion size={14} /> Select area
      </button>
      {p.areaShortcut && <KeyCaps text={p.areaShortcut} />}
      <span class="hint">Drag out the area to record on the screen.</span>
    </div>
  );
}

function SourcePanel(p: CaptureViewProps) {
  const size = sizeText(p);
  const canStart = !!p.options && !p.busy && !p.switching;
  const sources = SOURCES.filter((s) => p.offer.sources.includes(s.value));
  return (
    <>
      <Card title="Capture source">
        {p.offer.desktopChooses && <p class="hint source-note">Your desktop will ask which screen or window to record.</p>}
        {!p.offer.desktopChooses && p.offer.noWindowReason && <p class="hint source-note">{p.offer.noWindowReason}</p>}
        {sources.length > 1 && (
          <div
            class="source-choice"
            role="radiogroup"
            aria-label="Capture source"
            onKeyDown={(e) => {
              const next = p.switching || p.busy ? null : radioStep(sources, p.source, e.key);
              if (next === null) return;
              e.preventDefault();
              p.onSource(next);
              focusRadio(e.target as HTMLElement, sources.findIndex((s) => s.value === next));
            }}
          >
            {sources.map((s) => {
              const Icon = SOURCE_ICONS[s.value];
              const selected = p.source === s.value;
              return (
                <button
                  type="button"
                  role="radio"
                  key={s.value}
                  aria-checked={selected}
                  tabIndex={selected ? 0 : -1}
                  class={`source-tile${selected ? ' selected' : ''}`}
                  disabled={p.switching || p.busy}
                  onClick={() => p.onSource(s.value)}
                >
                  <Icon size={20} />
                  <span class="tile-label">{s.label}</span>
                </button>
              );
            })}
          </div>
        )}
        {p.offer.frame && <SelectAreaButton {...p} />}
        {!desktopChoice(p) && (
          <div class="source-summary">
            <div>
              <div class="summary-label">{sourceLabel(p.source)}</div>
              {size && <div class="summary-size">{size}</div>}
            </div>
            {p.source !== 'display' && p.offer.frame && (
              <button type="button" class="button ghost small" disabled={p.switching || p.busy} onClick={p.onAdjust}>
                Adjust frame
              </button>
            )}
          </div>
        )}
      </Card>
      <RecordingOptionsCard {...p} />
      {p.countdown !== null ? (
        <button type="button" class="button record-button counting" onClick={p.onCancelCountdown}>
          <IconStop size={14} />
          {`Starting in ${p.countdown}… Cancel`}
        </button>
      ) : (
        <button type="button" class="button record-button" disabled={!canStart} onClick={p.onStart}>
          <IconRecord size={14} />
          {p.starting ? 'Starting...' : 'Start recording'}
        </button>
      )}
    </>
  );
}

function NumberField(props: { label: string; value: number; step?: number; onCommit(v: number): void }) {
  const id = useUid('num');
  return (
    <div class="field">
      <label class="field-label" for={id}>{`${props.label} (px)`}</label>
      <input
        id={id}
        class="input"
        type="number"
        step={props.step ?? 1}
        value={props.value}
        onChange={(e) => {
          const v = Number((e.currentTarget as HTMLInputElement).value);
          if (Number.isFinite(v)) props.onCommit(v);
        }}
      />
    </div>
  );
}

function FrameSettings(p: CaptureViewProps) {
  const f = p.frame;
  const isWindow = p.source === 'window';
  return (
    <Card title={isWindow ? 'Selected window' : 'Selected region'} class="frame-card">
      <div class="frame-facts">
        <div>
          <span class="fact-label">Size</span>
          <span class="fact-value">{f ? `${f.width} × ${f.height}` : '—'}</span>
        </div>
        <div>
          <span class="fact-label">Position</span>
          <span class="fact-value">{f ? `Left ${f.x} px, Top ${f.y} px` : '—'}</span>
        </div>
      </div>
      <Segmented
        label="Frame preset"
        value={p.preset}
        choices={FRAME_PRESETS.map((x) => ({ value: x.value, label: x.label }))}
        onChange={p.onPreset}
      />
      <fieldset class="precise">
        <legend>Precise positioning</legend>
        <div class="field-grid four">
          <NumberField label="Left" value={f?.x ?? 0} onCommit={(v) => p.onField('x', v)} />
          <NumberField label="Top" value={f?.y ?? 0} onCommit={(v) => p.onField('y', v)} />
          <NumberField label="Width" step={2} value={f?.width ?? 0} onCommit={(v) => p.onField('width', v)} />
          <NumberField label="Height" step={2} value={f?.height ?? 0} onCommit={(v) => p.onField('height', v)} />
        </div>
      </fieldset>
      <div class="row-actions">
        <button type="button" class="button ghost" onClick={p.onSelectArea} disabled={p.switching}>
          <IconRegion size={15} /> Select area
        </button>
        {p.offer.pickWindow && (
          <button type="button" class="button ghost" onClick={p.onPickWindow} disabled={p.switching}>
            <IconTarget size={15} /> Pick a window
          </button>
        )}
        <button type="button" class="button primary" onClick={p.onUseFrame}>
          {isWindow ? 'Use this window' : 'Use this region'}
        </button>
      </div>
    </Card>
  );
}

function RecordingPanel(p: CaptureViewProps) {
  const recording = p.phase === 'recording';
  const size = sizeText(p);
  const disabled = p.busy || p.retryingAudio;
  return (
    <Card class={`recording-card ${p.phase}`}>
      <div class="rec-head">
        <span class={`live-badge big ${p.phase}`}>
          <span class="dot" /> {recording ? 'Recording' : 'Paused'}
        </span>
        <span class="rec-source">
          {sourceLabel(p.source, p.offer.desktopChooses)}
          {size && <span class="muted"> · {size}</span>}
        </span>
      </div>
      <div class="elapsed" aria-label="Elapsed time" role="timer">
        {formatElapsed(p.elapsed)}
      </div>
      <div class={`audio-line${p.audioWarning ? ' warning' : ''}`}>
        {p.audioWarning ? <IconAlert size={16} /> : <IconAudio size={16} />}
        <div class="audio-text">
          <strong>{p.audioWarning ? 'System audio unavailable' : 'System audio'}</strong>
          <span>{p.audioWarning ?? audioLine(p.phase, p.audioOn)}</span>
        </div>
        {p.audioWarning && recording && (
          <button type="button" class="button ghost small" disabled={p.retryingAudio || p.busy} onClick={p.onRetryAudio}>
            {p.retryingAudio ? 'Retrying...' : 'Retry audio'}
          </button>
        )}
      </div>
      <div class="rec-actions">
        <button type="button" class="button secondary" disabled={disabled} onClick={p.onPause}>
          {recording ? <IconPause size={14} /> : <IconPlay size={14} />}
          {recording ? 'Pause' : 'Resume'}
        </button>
        <button type="button" class="button danger" disabled={disabled} onClick={p.onStop}>
          <IconStop size={14} />
          Stop & edit
        </button>
      </div>
    </Card>
  );
}

export function CaptureView(p: CaptureViewProps) {
  const showFrameSettings = p.phase === 'idle' && p.frameSettings && p.source !== 'display';
  return (
    <div class="capture-view">
      <div class="view-head">
        <h1>{headerTitle(p.phase, showFrameSettings)}</h1>
        <p class="subtitle">{headerSubtitle(p.phase, p.source, showFrameSettings, p.offer.desktopChooses, p.offer.regionOnStill)}</p>
      </div>
      <div class="capture-grid">
        <div class="capture-main">
          <DisplayMap {...p} />
        </div>
        <div class="capture-side">
          {p.phase !== 'idle' ? <RecordingPanel {...p} /> : showFrameSettings ? <FrameSettings {...p} /> : <SourcePanel {...p} />}
        </div>
      </div>
    </div>
  );
}
