// The export settings: format, size, rate, audio, crop, GIF compression and the destination.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import {
  FPS_CHOICES, MB, parseTargetSize, targetInUnit, targetRange, targetUnitFor, TARGET_UNITS,
  type ExportFormat, type ExportSettings, type GifBudgetMode, type GifDither, type TargetUnit,
} from '../lib/exportRules';
import { formatBytes } from '../lib/format';
import { FILE_NAME_ERROR } from '../lib/outputPath';
import { Segmented } from '../workspace/Controls';

export const FORMATS: [ExportFormat, string][] = [['mp4', 'MP4'], ['webm', 'WebM'], ['gif', 'GIF']];
const BUDGETS: [GifBudgetMode, string][] = [['balanced', 'Balanced'], ['resolution', 'Preserve resolution'], ['framerate', 'Preserve frame rate']];
const DITHERS: [GifDither, string][] = [['floyd_steinberg', 'Floyd-Steinberg'], ['bayer', 'Bayer'], ['none', 'None']];
export const CROP_ERROR = 'Keep the crop inside the clip. Width and height must be even and at least 2 px.';

interface Props {
  s: ExportSettings;
  set(patch: Partial<ExportSettings>): void;
  clipWidth: number;
  clipHeight: number;
  kept: number;
  cropInvalid: boolean;
  disabled: boolean;
  children?: ComponentChildren;
}

export function ExportPanel({ s, set, clipWidth, clipHeight, kept, cropInvalid, disabled, children }: Props) {
  const gif = s.format === 'gif';
  const range = targetRange(kept);
  const cropField = (key: 'x' | 'y' | 'width' | 'height', label: string, min: number, max: number, step: number) => (
    <label class="field">
      <span>{label}</span>
      <input
        type="number"
        class="input mono"
        min={min}
        max={max}
        step={step}
        value={s.crop[key]}
        aria-invalid={cropInvalid}
        onInput={(e) => set({ crop: { ...s.crop, [key]: e.currentTarget.value === '' ? NaN : Number(e.currentTarget.value) } })}
      />
    </label>
  );
  return (
    <section class="export-panel panel" aria-label="Export settings">
      <div class="panel-head"><h2>Export settings</h2></div>
      <div class="export-scroll">
        <fieldset class="group" disabled={disabled}>
          <Segmented
            label="Output format"
            value={s.format}
            choices={FORMATS.map(([value, label]) => ({ value, label }))}
            disabled={disabled}
            onChange={(format) => set({ format })}
          />
          <TargetSize mb={s.targetMb} kept={kept} range={range} onChange={(targetMb) => set({ targetMb })} />
          <div class="field-pair">
            <label class="field">
              <span>Export FPS</span>
              <select class="input" value={s.fps} onChange={(e) => set({ fps: Number(e.currentTarget.value) })}>
                {FPS_CHOICES.map((f) => <option value={f}>{f}</option>)}
              </select>
            </label>
            {!gif && <Toggle label="Keep audio" checked={s.keepAudio} onChange={(v) => set({ keepAudio: v })} />}
          </div>
          <Toggle label="Crop" checked={s.cropOn} onChange={(v) => set({ cropOn: v })} />
          {s.cropOn && (
            <div class="crop-grid">
              {cropField('x', 'Crop left', 0, clipWidth, 1)}
              {cropField('y', 'Crop top', 0, clipHeight, 1)}
              {cropField('width', 'Crop width', 2, clipWidth, 2)}
              {cropField('height', 'Crop height', 2, clipHeight, 2)}
              {cropInvalid && <p class="field-error" role="alert">{CROP_ERROR}</p>}
            </div>
          )}
          {gif && (
            <div class="subgroup" role="group" aria-labelledby="gif-head">
              <h3 id="gif-head">GIF compression</h3>
              <label class="field">
                <span>Budget priority</span>
                <select class="input" value={s.budgetMode} onChange={(e) => set({ budgetMode: e.currentTarget.value as GifBudgetMode })}>
                  {BUDGETS.map(([v, l]) => <option value={v}>{l}</option>)}
                </select>
              </label>
              <label class="field">
                <span class="field-row"><span>Palette colors</span><output class="mono">{s.colors}</output></span>
                <input type="range" aria-label="Palette colors" min={s.keyOn ? 3 : 2} max={256} step={1} value={s.colors}
                  onInput={(e) => set({ colors: Number(e.currentTarget.value) })} />
              </label>
              <label class="field">
                <span>Dithering</span>
                <select class="input" value={s.dither} onChange={(e) => set({ dither: e.currentTarget.value as GifDither })}>
                  {DITHERS.map(([v, l]) => <option value={v}>{l}</option>)}
                </select>
              </label>
              <Toggle label="Color key transparency" checked={s.keyOn}
                onChange={(v) => set(v ? { keyOn: true, colors: Math.max(3, s.colors) } : { keyOn: false })} />
              {s.keyOn && (
                <>
                  <label class="field field-inline">
                    <span>Key color</span>
                    <input type="color" class="swatch" value={s.keyColor} onInput={(e) => set({ keyColor: e.currentTarget.value })} />
                    <code class="mono">{s.keyColor}</code>
                  </label>
                  <label class="field">
                    <span class="field-row"><span>Color tolerance</span><output class="mono">{s.keyTolerance}%</output></span>
                    <input type="range" aria-label="Color tolerance" min={1} max={100} step={1} value={s.keyTolerance}
                      onInput={(e) => set({ keyTolerance: Number(e.currentTarget.value) })} />
                    <small class="muted">Higher tolerance removes more colors close to the key.</small>
                  </label>
                </>
              )}
            </div>
          )}
        </fieldset>
      </div>
      {children}
    </section>
  );
}

// The target size: a slider over the allowed range and a field to type it exactly, in KB or MB.
function TargetSize(p: { mb: number; kept: number; range: { min: number; max: number }; onChange(mb: number): void }) {
  const [unit, setUnit] = useState<TargetUnit>(() => targetUnitFor(p.mb));
  const [draft, setDraft] = useState<string | null>(null);
  const [error, setError] = useState('');
  const apply = (text: string, inUnit: TargetUnit) => {
    const parsed = parseTargetSize(text, inUnit, p.kept);
    if ('error' in parsed) {
      setError(parsed.error);
      return;
    }
    setError('');
    setDraft(null);
    p.onChange(parsed.mb);
  };
  const reset = () => {
    setError('');
    setDraft(null);
  };
  return (
    <div class="field target-field">
      <span class="field-row">
        <span>Target size</span>
        <output class="mono">{formatBytes(Math.round(p.mb * MB))}</output>
      </span>
      <input type="range" aria-label="Target size" min={p.range.min} max={p.range.max} step={0.1} value={p.mb}
        onInput={(e) => {
          reset();
          p.onChange(Number(e.currentTarget.value));
        }} />
      <div class="target-typed">
        <input
          class="input mono"
          inputMode="decimal"
          aria-label="Target size value"
          aria-invalid={error !== ''}
          aria-describedby={error ? 'target-size-error' : undefined}
          value={draft ?? targetInUnit(p.mb, unit)}
          onInput={(e) => setDraft(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') apply(e.currentTarget.value, unit);
            else if (e.key === 'Escape') reset();
          }}
          onBlur={(e) => {
            if (draft !== null) apply(e.currentTarget.value, unit);
          }}
        />
        <select class="input" aria-label="Target size unit" value={unit} onChange={(e) => {
          const next = e.currentTarget.value as TargetUnit;
          setUnit(next);
          // A typed value keeps its number in the new unit; otherwise the size is shown in it.
          if (draft !== null) apply(draft, next);
        }}>
          {(Object.keys(TARGET_UNITS) as TargetUnit[]).map((u) => <option value={u}>{u}</option>)}
        </select>
      </div>
      {error && <p class="field-error" id="target-size-error" role="alert">{error}</p>}
    </div>
  );
}

export function Toggle(p: { label: string; checked: boolean; onChange(v: boolean): void }) {
  return (
    <label class="toggle">
      <input type="checkbox" role="switch" checked={p.checked} onChange={(e) => p.onChange(e.currentTarget.checked)} />
      <span class="toggle-track" aria-hidden="true"><span class="toggle-knob" /></span>
      <span>{p.label}</span>
    </label>
  );
}

export function Destination(p: {
  name: string; folder: string; invalid: boolean; disabled: boolean;
  onName(v: string): void; onBrowse(): void;
}) {
  return (
    <div class="destination">
      <label class="field">
        <span>File name</span>
        <input class="input" value={p.name} disabled={p.disabled} aria-invalid={p.invalid} onInput={(e) => p.onName(e.currentTarget.value)} />
      </label>
      {p.invalid && <p class="field-error" role="alert">{FILE_NAME_ERROR}</p>}
      <div class="field">
        <span>Save to</span>
        <button type="button" class="btn ghost folder" disabled={p.disabled} onClick={p.onBrowse}
          title={p.folder || 'Default output folder'} aria-label={`Save to ${p.folder || 'Default output folder'}`}>
          <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M1.5 4.5v8h13v-6.5h-7l-1.5-1.5z" /></svg>
          <span class="ellipsis">{p.folder || 'Default output folder'}</span>
        </button>
      </div>
    </div>
  );
}
