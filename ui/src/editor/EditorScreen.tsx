// The clip editor, review and save screens of the main page. The main page mounts this after
// `stop_capture` answers and takes the workspace phase and status text it reports.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { dialog, fileUrl, invoke, listen } from '../bridge';
import {
  buildRequest, clampTarget, defaultTargetMb, isCropInvalid, isEmptyGif, keptDuration, MB, pickGifPoint, reviewKey, reviewState,
  type EncodeProgress, type ExportFormat, type ExportSettings, type GifPoint,
} from '../lib/exportRules';
import { fileNameOf, folderOf, isValidFileName, joinPath, withExtension } from '../lib/outputPath';
import type { Config, RecordedClip } from '../lib/types';
import { Confirm, type Question } from './Confirm';
import { Destination, ExportPanel } from './ExportPanel';
import { FrameTool } from './FrameTool';
import { Player, type PlayerApi } from './Player';
import { ProgressCard, ResultScreen, ReviewScreen, SummaryCard, type ExportResult, type OutputPreview } from './SaveScreens';
import { Timeline } from './Timeline';
import './editor.css';

export type EditorPhase = 'editing' | 'review' | 'exporting' | 'done' | 'export-error' | 'export-canceled';

export interface EditorReport {
  phase: EditorPhase;
  // The status line text for the phase ("Rendering output preview", "Encoding output", ...).
  status: string;
  // A reviewed file is being saved: the "Review output" step then counts as complete.
  savingReviewed: boolean;
  // Rendering or saving: the title bar's "Capture" and "Editor" are then unavailable.
  busy?: boolean;
}

export interface EditorProps {
  clip: RecordedClip;
  config: Config;
  onReport(report: EditorReport): void;
  // Failures of discard, browse and open go to the page's error banner.
  onError(text: string): void;
  // The clip was discarded ("Discard clip" or "Record another"): back to the capture workspace.
  onDiscarded(): void;
  // Whether the recording kept system audio (the default of "Keep audio"); else the configuration's.
  keepAudio?: boolean;
  // Each change asks for a title bar action: "Editor" back to editing, "Capture" to discard.
  navigate?: { to: 'editor' | 'capture'; seq: number };
}

const PREVIEW_GONE = 'this output preview is unavailable';

const BUDGET_MODES: readonly string[] = ['balanced', 'resolution', 'framerate'];

function initialSettings(clip: RecordedClip, config: Config, keepAudio?: boolean): ExportSettings {
  // The last export's choices, unless the settings ask for the defaults every time.
  const last = config.export.remember_last !== false ? config.last_export : undefined;
  const lastMode = last?.gif_budget_mode && BUDGET_MODES.includes(last.gif_budget_mode) ? last.gif_budget_mode : null;
  return {
    format: last?.format ?? config.export.default_format ?? 'gif',
    fps: config.capture.default_fps ?? 30,
    targetMb: last?.target_bytes ? clampTarget(last.target_bytes / MB, clip.duration_secs) : defaultTargetMb(clip.duration_secs),
    keepAudio: keepAudio ?? config.capture.capture_audio,
    cropOn: false,
    crop: { x: 0, y: 0, width: clip.width, height: clip.height },
    budgetMode: (lastMode as ExportSettings['budgetMode'] | null) ?? 'balanced',
    dither: (config.export.gif_dither as ExportSettings['dither']) ?? 'floyd_steinberg',
    colors: 256,
    keyOn: false,
    keyColor: '#00ff00',
    keyTolerance: 8,
    removed: [],
    trimStart: 0,
    trimEnd: clip.duration_secs,
  };
}

export function EditorScreen(props: EditorProps) {
  const { clip, config } = props;
  const [s, setS] = useState(() => initialSettings(clip, config, props.keepAudio));
  const [phase, setPhase] = useState<EditorPhase>('editing');
  const [playhead, setPlayhead] = useState(0);
  const [thumbs, setThumbs] = useState<string[]>([]);
  const [outputPath, setOutputPath] = useState('');
  const [touched, setTouched] = useState(false);
  const [nameDraft, setNameDraft] = useState<string | null>(null);
  const [review, setReview] = useState<{ rec: OutputPreview; key: string } | null>(null);
  const [rendering, setRendering] = useState(false);
  const [saving, setSaving] = useState(false);
  const [savingReviewed, setSavingReviewed] = useState(false);
  const [canceling, setCanceling] = useState(false);
  const cancelRequested = useRef(false);
  const [progress, setProgress] = useState<EncodeProgress | null>(null);
  const [renderError, setRenderError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState('');
  const [result, setResult] = useState<ExportResult | null>(null);
  const [savedRecord, setSavedRecord] = useState<OutputPreview | null>(null);
  const [gifTable, setGifTable] = useState<GifPoint[] | null>(null);
  const [gifMeasured, setGifMeasured] = useState<{ key: string; point: GifPoint } | null>(null);
  const [confirm, setConfirm] = useState<Question | null>(null);
  const [picking, setPicking] = useState(false);
  const [keyPreviewOff, setKeyPreviewOff] = useState(false);
  const [pickText, setPickText] = useState('');
  const pickSeq = useRef(0);
  const player = useRef<PlayerApi | null>(null);

  const set = (patch: Partial<ExportSettings>) => setS((prev) => ({ ...prev, ...patch }));

  // Derived values.
  const kept = keptDuration(s);
  const emptyGif = isEmptyGif(s);
  const cropInvalid = isCropInvalid(s.cropOn, s.crop, clip.width, clip.height);
  const outW = s.cropOn && !cropInvalid ? s.crop.width : clip.width;
  const outH = s.cropOn && !cropInvalid ? s.crop.height : clip.height;
  const request = useMemo(() => buildRequest(s, clip.duration_secs), [s, clip.duration_secs]);
  const key = reviewKey(clip.temp_path, request, config.export);
  const rstate = reviewState(review?.key ?? null, key);
  const fileName = nameDraft ?? fileNameOf(outputPath);
  const nameInvalid = nameDraft !== null;
  const busy = rendering || saving;
  const FORMAT = s.format.toUpperCase();
  const live = useRef({ key, outputPath, review, phase });
  live.current = { key, outputPath, review, phase };

  // Entering the editor with a new clip.
  useEffect(() => {
    setS(initialSettings(clip, config, props.keepAudio));
    setPlayhead(0);
    setThumbs([]);
    setReview(null);
    setOutputPath('');
    setTouched(false);
    setNameDraft(null);
    setPhase('editing');
    setResult(null);
    setSaveError('');
    setRenderError(null);
    let same = true;
    invoke<string[]>('timeline_thumbnails').then((paths) => same && setThumbs(paths), () => {});
    return () => {
      same = false;
    };
  }, [clip.temp_path]);

  // The target is kept inside the slider's range as the kept duration changes.
  useEffect(() => {
    const clamped = clampTarget(s.targetMb, kept);
    if (clamped !== s.targetMb) set({ targetMb: clamped });
  }, [kept]);

  // The format, target and GIF priority the user picks are remembered for the next clip (and the
  // next start of the program), a moment after the last change.
  const chosen = useRef<string | null>(null);
  const unsaved = useRef<(() => void) | null>(null);
  useEffect(() => {
    const choice = { format: s.format, target_bytes: Math.round(s.targetMb * MB), gif_budget_mode: s.budgetMode };
    const text = JSON.stringify(choice);
    if (chosen.current === null || chosen.current === text) {
      chosen.current = text;
      unsaved.current = null;
      return;
    }
    const store = () => {
      unsaved.current = null;
      chosen.current = text;
      invoke('remember_export', choice).catch((e) => console.error('could not remember the export choices:', e));
    };
    unsaved.current = store;
    const timer = setTimeout(store, 400);
    return () => clearTimeout(timer);
  }, [s.format, s.targetMb, s.budgetMode]);
  // Leaving the editor within the moment still stores the last change.
  useEffect(() => () => unsaved.current?.(), []);

  // The default destination, asked for while nothing has been typed.
  useEffect(() => {
    if ((phase !== 'editing' && phase !== 'review') || touched || outputPath !== '') return;
    let current = true;
    invoke<string>('default_output_path', { format: s.format }).then((path) => {
      if (current) setOutputPath(path);
    }, () => {});
    return () => {
      current = false;
    };
  }, [phase, touched, outputPath, s.format]);

  const setFormat = (format: ExportFormat) => {
    if (format === s.format) return;
    if (outputPath !== '') setOutputPath(withExtension(outputPath, format));
    set({ format });
    if (format !== 'gif') setPicking(false);
  };

  // GIF dimensions for the target sizes, asked for after a quiet moment.
  useEffect(() => {
    if (s.format !== 'gif' || phase !== 'editing') return;
    let current = true;
    const timer = setTimeout(() => {
      const req = { format: 'gif', fps: s.fps, gif_budget_mode: s.budgetMode, gif_dither: s.dither, gif_colors: s.colors, clip_width: outW, clip_height: outH, duration_secs: kept };
      invoke<{ points: GifPoint[] }>('estimate_gif_params_table', { request: req }).then(
        (t) => current && setGifTable(t.points),
        () => current && setGifTable(null),
      );
    }, 150);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [s.format, s.fps, s.budgetMode, s.colors, outW, outH, kept, phase]);

  // What the export itself would choose for this request, measured on a sample of the clip; the
  // table above stands in until it arrives.
  const estimateKey = s.format === 'gif' ? JSON.stringify(request) : '';
  useEffect(() => {
    if (estimateKey === '' || phase !== 'editing') return;
    let current = true;
    const timer = setTimeout(() => {
      invoke<GifPoint>('estimate_gif_export', { request }).then(
        (point) => current && setGifMeasured({ key: estimateKey, point }),
        () => {},
      );
    }, 400);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [estimateKey, phase]);

  useEffect(() => {
    if (!busy) return;
    return listen<EncodeProgress>('encode-progress', setProgress);
  }, [busy]);

  const status = (() => {
    switch (phase) {
      case 'editing': return 'Trimming recording';
      case 'review': return rendering ? 'Rendering output preview' : rstate === 'current' ? 'Output ready to review' : 'Review output';
      case 'exporting': return savingReviewed ? 'Saving reviewed file' : 'Encoding output';
      case 'done': return 'File saved';
      case 'export-error': return 'Save failed';
      case 'export-canceled': return 'Save canceled';
    }
  })();
  useEffect(() => {
    const afterSave = phase === 'exporting' || phase === 'done' || phase === 'export-error' || phase === 'export-canceled';
    props.onReport({ phase, status, savingReviewed: afterSave && savingReviewed, busy });
  }, [phase, status, savingReviewed, busy]);

  const seek = (secs: number) => {
    setPlayhead(secs);
    player.current?.seek(secs);
  };

  // Discard.
  const discard = async () => {
    try {
      await invoke('discard_clip');
    } catch (e) {
      props.onError(String(e));
      return;
    }
    setReview(null);
    setThumbs([]);
    setResult(null);
    setSaveError('');
    props.onDiscarded();
  };
  const askDiscard = () => setConfirm({
    title: 'Discard this clip?',
    text: 'Your recording and edits will be removed from the editor.',
    confirm: 'Discard clip',
    danger: true,
    onConfirm: () => void discard(),
  });

  const backToTrim = () => {
    if (busy) return;
    setPhase('editing');
    setSaveError('');
  };
  // A request made before this clip's editor opened is not for it.
  const handledNavigation = useRef(props.navigate?.seq);
  useEffect(() => {
    if (!props.navigate || props.navigate.seq === handledNavigation.current) return;
    handledNavigation.current = props.navigate.seq;
    if (busy) return;
    if (props.navigate.to === 'editor' && phase !== 'editing') backToTrim();
    if (props.navigate.to === 'capture') {
      if (phase === 'done') void discard();
      else if (phase === 'editing' || phase === 'review') askDiscard();
    }
  }, [props.navigate?.seq]);

  // Reviewing.
  const startReview = async () => {
    if (busy || cropInvalid || emptyGif) return;
    setPhase('review');
    if (rstate === 'current') return;
    const remembered = key;
    setProgress(null);
    setRenderError(null);
    cancelRequested.current = false;
    setCanceling(false);
    setRendering(true);
    try {
      const rec = await invoke<OutputPreview>('render_output_preview', { request });
      setReview({ rec, key: remembered });
    } catch (e) {
      if (cancelRequested.current) setPhase('editing');
      else setRenderError(String(e));
    } finally {
      setRendering(false);
    }
  };

  const cancel = () => {
    cancelRequested.current = true;
    setCanceling(true);
    invoke('cancel_export').catch((e) => props.onError(String(e)));
  };

  // Saving.
  const save = async () => {
    if (busy || cropInvalid || emptyGif || nameInvalid) return;
    if (phase === 'review' && rstate !== 'current') return;
    const reviewed = rstate === 'current' ? review : null;
    setSaveError('');
    setResult(null);
    const myKey = key;
    const myPath = outputPath;
    const req = request;
    let dest: { path: string; exists: boolean };
    try {
      dest = await invoke('export_destination', { format: s.format, path: myPath });
    } catch (e) {
      setSaveError(String(e));
      setSavingReviewed(!!reviewed);
      setPhase('export-error');
      return;
    }
    if (live.current.key !== myKey || live.current.outputPath !== myPath) return;
    setOutputPath(dest.path);
    setTouched(true);
    if (dest.exists) {
      const ok = await new Promise<boolean>((resolve) => setConfirm({
        title: 'Replace the existing file?',
        text: dest.path,
        confirm: 'Replace file',
        onConfirm: () => resolve(true),
        onCancel: () => resolve(false),
      }));
      if (!ok) return;
      if (live.current.key !== myKey || live.current.review !== review) return;
    }
    cancelRequested.current = false;
    setCanceling(false);
    setProgress(null);
    setSavingReviewed(!!reviewed);
    setSavedRecord(reviewed?.rec ?? null);
    setSaving(true);
    setPhase('exporting');
    try {
      const res = reviewed
        ? await invoke<ExportResult>('save_output_preview', { previewId: reviewed.rec.id, outputPath: dest.path, overwrite: dest.exists })
        : await invoke<ExportResult>('export', { request: { ...req, output_path: dest.path, overwrite: dest.exists } });
      setResult(res);
      setPhase('done');
    } catch (e) {
      const text = String(e);
      setSaveError(text);
      if (text.startsWith(PREVIEW_GONE)) setReview(null);
      setPhase(cancelRequested.current ? 'export-canceled' : 'export-error');
    } finally {
      setSaving(false);
    }
  };

  const browse = async () => {
    try {
      const folder = await dialog.open({ directory: true, title: 'Save to', defaultPath: folderOf(outputPath) || undefined });
      if (!folder) return;
      setOutputPath(joinPath(folder, fileNameOf(outputPath) || `clip.${s.format}`));
      setNameDraft(null);
      setTouched(true);
    } catch (e) {
      props.onError(String(e));
    }
  };
  const onName = (name: string) => {
    if (!isValidFileName(name)) {
      setNameDraft(name);
      return;
    }
    setNameDraft(null);
    setOutputPath(joinPath(folderOf(outputPath), name));
    setTouched(true);
  };
  const openPreview = () => review && invoke('open_output_preview', { previewId: review.rec.id }).catch((e) => props.onError(String(e)));

  // The GIF key colour eyedropper.
  const picker = picking && s.format === 'gif' ? {
    onPick: (x: number, y: number, seconds: number) => {
      const seq = ++pickSeq.current;
      setPickText('Reading frame color...');
      invoke<string>('sample_gif_key_color', { x, y, seconds }).then((color) => {
        if (seq !== pickSeq.current) return;
        setS((prev) => ({ ...prev, keyColor: color.toLowerCase(), keyOn: true, colors: Math.max(3, prev.colors) }));
        setPicking(false);
        setPickText('');
      }, () => {
        if (seq === pickSeq.current) setPickText("Couldn't read the frame color. Try another frame or use GIF settings.");
      });
    },
    onLoading: () => setPickText('Wait for the frame to load, then try again.'),
    onCancel: () => {
      pickSeq.current++;
      setPicking(false);
      setPickText('');
    },
  } : null;

  const destination = (
    <Destination name={fileName} folder={folderOf(outputPath)} invalid={nameInvalid} disabled={busy} onName={onName} onBrowse={browse} />
  );
  const saveDisabled = busy || cropInvalid || emptyGif || nameInvalid;
  const gifPoint = gifMeasured?.key === estimateKey ? gifMeasured.point : gifTable ? pickGifPoint(gifTable, request.target_bytes) : null;
  const estimate = s.format === 'gif'
    ? gifPoint ? `Estimate: ${gifPoint.width}x${gifPoint.height} @ ${gifPoint.fps}fps` : 'Estimating GIF dimensions...'
    : `${outW}x${outH} @ ${s.fps}fps`;

  const summary = (
    <SummaryCard
      thumb={thumbs.length ? thumbs[Math.floor(thumbs.length / 2)] : null}
      format={FORMAT}
      target={request.target_bytes}
      duration={savingReviewed && savedRecord ? savedRecord.duration_secs : kept}
      fps={savingReviewed && savedRecord ? savedRecord.fps : null}
      destination={result?.output_path ?? outputPath}
    />
  );

  let body;
  if (phase === 'editing') {
    body = (
      <>
        <header class="editor-head">
          <div>
            <h1>Trim recording</h1>
            <p class="subtitle">Choose what to keep, then set up the output.</p>
          </div>
          <button type="button" class="btn danger-ghost" disabled={busy} onClick={askDiscard}>Discard clip</button>
        </header>
        <div class="editor-grid">
          <div class="editor-main">
            <div class="panel player-panel">
              <Player
                src={fileUrl(clip.temp_path)}
                label="Original recording"
                width={clip.width}
                height={clip.height}
                start={s.trimStart}
                end={s.trimEnd}
                step={0.04}
                apiRef={player}
                onTime={setPlayhead}
                startAt={playhead}
                shadeCrop={s.cropOn ? s.crop : null}
                onCropChange={(crop) => set({ crop })}
                keyPreview={s.format === 'gif' && s.keyOn ? { color: s.keyColor, tolerance: s.keyTolerance } : null}
                onKeyPreviewUnavailable={() => setKeyPreviewOff(true)}
                picker={picker}
              />
              {s.format === 'gif' && (
                <div class="pick-row">
                  <button type="button" class="btn small ghost" aria-pressed={picking} onClick={() => {
                    if (picking) picker?.onCancel();
                    else {
                      player.current?.pause();
                      setPicking(true);
                      setPickText('');
                    }
                  }}>
                    <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M10.5 2.5l3 3-7 7H3.5v-3z" /></svg>
                    Pick key color
                  </button>
                  {picking && <span class="muted small">Click the background to pick its color. Press Esc to cancel.</span>}
                  {pickText && <span class="small" role="status">{pickText}</span>}
                  {s.keyOn && <span class="key-chip"><i style={{ background: s.keyColor }} />{s.keyColor}</span>}
                  {s.keyOn && (
                    <span class="muted small">
                      {keyPreviewOff ? 'The key preview is not available for this clip.' : 'Checkered areas become transparent.'}
                    </span>
                  )}
                </div>
              )}
            </div>
            <Timeline
              duration={clip.duration_secs}
              kept={kept}
              start={s.trimStart}
              end={s.trimEnd}
              playhead={playhead}
              thumbs={thumbs}
              removed={s.format === 'gif' ? s.removed : []}
              onTrim={(trimStart, trimEnd) => set({ trimStart, trimEnd })}
              onSeek={seek}
            />
            {s.format === 'gif' && (
              <FrameTool
                fps={s.fps}
                trimStart={s.trimStart}
                trimEnd={s.trimEnd}
                removed={s.removed}
                loadChunk={(start) => invoke<{ paths: string[] }>('extract_thumbnails', { fps: s.fps, start }).then((r) => r.paths)}
                thumbUrl={fileUrl}
                onRemovedChange={(removed) => set({ removed })}
                onSeek={seek}
              />
            )}
          </div>
          <ExportPanel
            s={s}
            set={(patch) => (patch.format ? setFormat(patch.format) : set(patch))}
            clipWidth={clip.width}
            clipHeight={clip.height}
            kept={kept}
            cropInvalid={cropInvalid}
            disabled={busy}
          >
            {destination}
            <div class="estimate" aria-live="polite">
              <span class="mono">{estimate}</span>
              <span class="mono">{kept.toFixed(2)} s</span>
            </div>
            {rstate === 'stale' && <p class="note warn">Output preview is out of date.</p>}
            {emptyGif && <p class="note warn">Restore frames or extend the trim to keep part of the GIF.</p>}
            <div class="actions">
              <button type="button" class="btn" disabled={busy || cropInvalid || emptyGif} onClick={startReview}>
                {rstate === 'current' ? 'Review output' : 'Render output preview'}
              </button>
              <button type="button" class="btn primary" disabled={saveDisabled} onClick={save}>
                {rstate === 'current' ? `Save reviewed ${FORMAT}` : `Save ${FORMAT} without preview`}
              </button>
            </div>
          </ExportPanel>
        </div>
      </>
    );
  } else if (phase === 'review') {
    body = (
      <ReviewScreen
        format={FORMAT}
        clip={clip}
        trimStart={s.trimStart}
        trimEnd={s.trimEnd}
        rendering={rendering}
        canceling={canceling}
        progress={progress}
        error={renderError}
        record={rstate === 'current' ? review!.rec : null}
        onBack={backToTrim}
        onCancel={cancel}
        onRetry={startReview}
        onOpen={openPreview}
        destination={destination}
        saveDisabled={saveDisabled || rstate !== 'current'}
        onSave={save}
      />
    );
  } else {
    body = (
      <div class="save-layout">
        {phase === 'exporting' ? (
          savingReviewed ? (
            <ProgressCard title="Saving reviewed file" text="Copying the encoded file you reviewed." progress={null} format={s.format} />
          ) : (
            <ProgressCard
              title={canceling ? 'Canceling save' : 'Saving clip'}
              text={canceling ? 'Finishing the current operation.' : 'Compressing the clip to fit your target size.'}
              progress={progress}
              waiting="Preparing clip"
              format={s.format}
              cancel={{ label: 'Cancel save', disabled: canceling, onClick: cancel }}
            />
          )
        ) : (
          <ResultScreen
            phase={phase}
            result={result}
            reviewed={savingReviewed}
            error={saveError}
            targetBytes={request.target_bytes}
            canBackToReview={savingReviewed && rstate === 'current'}
            canRetry={!savingReviewed || rstate === 'current'}
            onBack={backToTrim}
            onBackToReview={() => setPhase('review')}
            onRetry={save}
            onRecordAnother={discard}
          />
        )}
        {summary}
      </div>
    );
  }

  return (
    <section class="editor" aria-label="Clip editor">
      {body}
      {confirm && <Confirm question={confirm} onClose={() => setConfirm(null)} />}
    </section>
  );
}

