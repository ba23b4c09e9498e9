// Review, save progress, done, failed and cancelled screens, and the summary card beside them.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { capabilities, fileUrl, invoke } from '../bridge';
import { overallPercent, progressLabel, type EncodeProgress, type ExportFormat } from '../lib/exportRules';
import { formatBytes, formatFps, formatSecs } from '../lib/format';
import type { RecordedClip } from '../lib/types';
import { Player, stageStyle } from './Player';

export interface OutputPreview {
  id: string;
  path: string;
  format: ExportFormat;
  width: number;
  height: number;
  fps: number;
  duration_secs: number;
  size_bytes: number;
  target_bytes: number;
}

export interface ExportResult { output_path: string; size_bytes: number; target_bytes: number; met_target: boolean }

// A changed address makes the browser load the GIF again from its first frame.
const withNonce = (url: string, n: number) => (n === 0 ? url : `${url}${url.includes('?') ? '&' : '?'}v=${n}`);

export function ProgressCard(p: {
  title: string; text: string; progress: EncodeProgress | null; waiting?: string; format: ExportFormat;
  cancel?: { label: string; disabled: boolean; onClick(): void };
}) {
  const pct = p.progress ? Math.max(0, Math.min(100, overallPercent(p.progress))) : null;
  return (
    <div class="panel progress-card" role="status" aria-live="polite">
      <div class="spinner" aria-hidden="true" />
      <h2>{p.title}</h2>
      <p class="muted">{p.text}</p>
      {p.waiting !== undefined && (
        <>
          <div class="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct ?? undefined}>
            <div class={`bar-fill${pct === null ? ' indeterminate' : ''}`} style={{ width: pct === null ? undefined : `${pct}%` }} />
          </div>
          <p class="progress-line mono">
            {p.progress ? `${progressLabel(p.progress, p.format)} · ${Math.round(pct!)}%` : p.waiting}
          </p>
        </>
      )}
      {p.cancel && (
        <button type="button" class="btn ghost" disabled={p.cancel.disabled} onClick={p.cancel.onClick}>{p.cancel.label}</button>
      )}
    </div>
  );
}

export function ReviewScreen(p: {
  format: string; clip: RecordedClip; trimStart: number; trimEnd: number;
  rendering: boolean; canceling: boolean; progress: EncodeProgress | null; error: string | null;
  record: OutputPreview | null; destination: ComponentChildren; saveDisabled: boolean;
  onBack(): void; onCancel(): void; onRetry(): void; onOpen(): void; onSave(): void;
}) {
  const [view, setView] = useState<'original' | 'output'>('output');
  // The relative position carried across the switch for videos.
  const fraction = useRef(0);
  const [gifNonce, setGifNonce] = useState(0);
  const [gifFailed, setGifFailed] = useState(false);
  const rec = p.record;
  const span = p.trimEnd - p.trimStart;

  let content;
  if (p.rendering) {
    content = (
      <ProgressCard
        title={p.canceling ? 'Canceling preview...' : 'Rendering output preview'}
        text="Encoding the full trimmed segment with your export settings."
        progress={p.progress}
        waiting="Preparing output..."
        format={p.format.toLowerCase() as ExportFormat}
        cancel={{ label: p.canceling ? 'Canceling preview...' : 'Cancel preview', disabled: p.canceling, onClick: p.onCancel }}
      />
    );
  } else if (!rec) {
    content = (
      <div class="panel empty-card">
        {p.error ? <p class="error-text" role="alert">{p.error}</p> : <p class="muted">Render the current cuts and export settings to continue.</p>}
        <button type="button" class="btn primary" onClick={p.onRetry}>Render output preview</button>
      </div>
    );
  } else {
    const isGif = rec.format === 'gif';
    content = (
      <div class="review-grid">
        <div class="panel player-panel">
          <div class="segmented compare" role="tablist" aria-label="Compare">
            {(['original', 'output'] as const).map((v) => (
              <button type="button" role="tab" aria-selected={view === v} class={view === v ? 'on' : ''} onClick={() => setView(v)}>
                {v === 'original' ? 'Original' : 'Output'}
              </button>
            ))}
          </div>
          {view === 'original' ? (
            <Player
              key="original"
              src={fileUrl(p.clip.temp_path)}
              label="Original recording"
              width={p.clip.width}
              height={p.clip.height}
              start={p.trimStart}
              end={p.trimEnd}
              step={0.04}
              startAt={p.trimStart + fraction.current * span}
              onTime={(t) => (fraction.current = span > 0 ? (t - p.trimStart) / span : 0)}
            />
          ) : isGif ? (
            <div class="player">
              <div class="player-head">
                <span class="player-label">Looping GIF</span>
                <span class="player-dims">{rec.width} × {rec.height}</span>
              </div>
              <div class="player-stage gif-stage" style={stageStyle(rec.width, rec.height)}>
                {gifFailed ? (
                  <div class="player-failed">
                    <p>The GIF could not be played here.</p>
                    <button type="button" class="btn" onClick={p.onOpen}>Open rendered file</button>
                  </div>
                ) : (
                  <img src={withNonce(fileUrl(rec.path), gifNonce)} alt="Rendered GIF" onError={() => setGifFailed(true)} />
                )}
              </div>
              <div class="player-controls">
                <button type="button" class="btn small ghost" onClick={() => {
                  setGifFailed(false);
                  setGifNonce((n) => n + 1);
                }}>Restart GIF</button>
              </div>
            </div>
          ) : (
            <Player
              key="output"
              src={fileUrl(rec.path)}
              label="Encoded output"
              width={rec.width}
              height={rec.height}
              start={0}
              end={rec.duration_secs}
              step={rec.fps > 0 ? 1 / rec.fps : 0.04}
              stepInRange
              startAt={fraction.current * rec.duration_secs}
              onTime={(t) => (fraction.current = rec.duration_secs > 0 ? t / rec.duration_secs : 0)}
              onOpenFile={p.onOpen}
            />
          )}
        </div>
        <aside class="panel details">
          <h2>Output details</h2>
          <dl>
            <dt>Target size</dt><dd>{formatBytes(rec.target_bytes)}</dd>
            <dt>File size</dt><dd class={rec.size_bytes > rec.target_bytes ? 'over' : ''}>{formatBytes(rec.size_bytes)}</dd>
            <dt>Resolution</dt><dd>{rec.width}x{rec.height}</dd>
            <dt>Avg. frame rate</dt><dd>{formatFps(rec.fps)}</dd>
            <dt>Duration</dt><dd>{formatSecs(rec.duration_secs)}</dd>
          </dl>
          {rec.size_bytes > rec.target_bytes && <p class="note warn">This file is over the target size.</p>}
          {p.destination}
          <button type="button" class="btn primary wide" disabled={p.saveDisabled} onClick={p.onSave}>Save {p.format}</button>
        </aside>
      </div>
    );
  }
  return (
    <>
      <header class="editor-head">
        <div>
          <h1>Review output</h1>
          <p class="subtitle">Check the encoded {p.format} before saving.</p>
        </div>
        <button type="button" class="btn ghost" disabled={p.rendering} onClick={p.onBack}>Back to trim</button>
      </header>
      {content}
    </>
  );
}

export function ResultScreen(p: {
  phase: 'done' | 'export-error' | 'export-canceled' | 'editing' | 'review' | 'exporting';
  result: ExportResult | null; reviewed: boolean; error: string; targetBytes: number;
  canBackToReview: boolean; canRetry: boolean;
  onBack(): void; onBackToReview(): void; onRetry(): void; onRecordAnother(): void;
}) {
  if (p.phase === 'done' && p.result) {
    const r = p.result;
    return (
      <div class={`panel result-card ${r.met_target ? 'ok' : 'over'}`}>
        <div class="result-icon" aria-hidden="true">
          <svg viewBox="0 0 24 24"><path d={r.met_target ? 'M5 12.5l4.5 4.5L19 7.5' : 'M12 7v6M12 16.5v.5'} /></svg>
        </div>
        <h1>{r.met_target ? 'File saved' : 'Saved over target'}</h1>
        <p class="subtitle">{p.reviewed ? 'The reviewed file was saved.' : 'Your clip is ready to share.'}</p>
        <div class="big-stat">
          <span class="muted">Final file size</span>
          <strong>{formatBytes(r.size_bytes)}</strong>
          <span class={r.met_target ? 'good' : 'warn'}>
            {r.met_target ? `Within the ${formatBytes(r.target_bytes)} target.` : `Target size was ${formatBytes(r.target_bytes)}.`}
          </span>
        </div>
        <SavedFileActions path={r.output_path} />
        <div class="actions">
          <button type="button" class="btn ghost" onClick={p.onBack}>Back to trim</button>
          <button type="button" class="btn primary" onClick={p.onRecordAnother}>Record another</button>
        </div>
      </div>
    );
  }
  const canceled = p.phase === 'export-canceled';
  return (
    <div class={`panel result-card ${canceled ? 'canceled' : 'failed'}`}>
      <div class="result-icon" aria-hidden="true">
        <svg viewBox="0 0 24 24"><path d={canceled ? 'M7 7l10 10M17 7L7 17' : 'M12 7v6M12 16.5v.5'} /></svg>
      </div>
      <h1>{canceled ? 'Save canceled' : 'Save failed'}</h1>
      <p class="subtitle">Your edits are still available.</p>
      {!canceled && p.error && <p class="error-text" role="alert">{p.error}</p>}
      <div class="actions">
        <button type="button" class="btn ghost" onClick={p.onBack}>Back to trim</button>
        {p.canBackToReview && <button type="button" class="btn" onClick={p.onBackToReview}>Back to review</button>}
        {p.canRetry && <button type="button" class="btn primary" onClick={p.onRetry}>Try again</button>}
      </div>
    </div>
  );
}

// What can be done with the saved file. A failure (no file manager, no application for the
// type) is told right under the buttons.
function SavedFileActions(p: { path: string }) {
  const [canCopy, setCanCopy] = useState(false);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState('');
  useEffect(() => {
    let live = true;
    capabilities().then((c) => live && setCanCopy(c.clipboard === true));
    return () => { live = false; };
  }, []);
  const run = (command: string, done?: () => void) => {
    setError('');
    setCopied(false);
    invoke(command, { path: p.path }).then(() => done?.(), (e) => setError(String(e)));
  };
  return (
    <>
      <div class="actions file-actions">
        <button type="button" class="btn" onClick={() => run('open_file')}>Open</button>
        {canCopy && (
          <button type="button" class="btn" onClick={() => run('copy_file_to_clipboard', () => setCopied(true))}>
            {copied ? 'Copied' : 'Copy to clipboard'}
          </button>
        )}
        <button type="button" class="btn" onClick={() => run('reveal_in_explorer')}>Show in folder</button>
      </div>
      {error && <p class="error-text" role="alert">{error}</p>}
    </>
  );
}

export function SummaryCard(p: { thumb: string | null; format: string; target: number; duration: number; fps: number | null; destination: string }) {
  return (
    <aside class="panel summary-card" aria-label="Recorded clip">
      <div class="summary-thumb">{p.thumb ? <img src={fileUrl(p.thumb)} alt="" /> : <span />}</div>
      <div class="summary-title"><span>Recorded clip</span><span class="pill">{p.format}</span></div>
      <dl>
        <dt>Target size</dt><dd>{formatBytes(p.target)}</dd>
        <dt>Duration</dt><dd>{formatSecs(p.duration)}</dd>
        {p.fps !== null && <><dt>Avg. frame rate</dt><dd>{formatFps(p.fps)}</dd></>}
        <dt>Destination</dt><dd class="path" title={p.destination}>{p.destination}</dd>
      </dl>
    </aside>
  );
}
