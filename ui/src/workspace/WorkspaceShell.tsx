// The workspace screen: title bar, workflow steps, capture workspace or editor, settings view,
// update panel, status line and error banner, with the recording flow and its events.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { currentWindow, emit, invoke, listen, type Capabilities, type Unlisten } from '../bridge';
import { besideWindow } from '../lib/area';
import { EditorScreen, type EditorProps, type EditorReport } from '../editor/EditorScreen';
import { imageUrl } from '../lib/bytes';
import { captureOffer, NO_BACKGROUND_SHORTCUTS, statusShortcuts } from '../lib/capabilities';
import { IconAlert, IconCheck, IconClose } from '../lib/icons';
import { KeyCaps } from '../lib/keycap';
import { currentMonitor, monitorFromPoint } from '../lib/monitors';
import {
  editField, FRAME_PRESETS, monitorContains, PlacementQueue, placeFrame, presetRatio, rectCentre, rectFromDrag, type Monitor,
  type PreciseField, type PresetValue,
} from '../lib/placement';
import type { CaptureRect, Config, RecordedClip } from '../lib/types';
import { SettingsView } from '../settings/SettingsView';
import { UpdatePanel } from '../updates/UpdatePanel';
import { CaptureView } from './CaptureView';
import {
  AUDIO_FAILED_DEFAULT, captureNavEnabled, CLIP_OPEN_NOTICE, startPlan, editorNavEnabled, hotkeyReaction, initialRate, isCapturePhase,
  optionsForStart, settingsEnabled, statusText, stepStates, STEPS, type Phase, type RecordingOptions, type Source,
} from './model';
import { TitleBar } from './TitleBar';

const BANNER_MS = 8000;

// The answer of "shared_screen_still": the shared screen in capture pixels and its picture.
interface SharedStill { x: number; y: number; width: number; height: number; image: unknown }

// The middle quarter of a screen, the region offered until one is drawn.
const middleRegion = (m: Monitor) =>
  rectFromDrag({ x: m.x + m.width / 4, y: m.y + m.height / 4 }, { x: m.x + (m.width * 3) / 4, y: m.y + (m.height * 3) / 4 }, m);
const NOTICE_MS = 6000;

function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function WorkspaceShell({ initialConfig, capabilities }: { initialConfig: Config | null; capabilities: Capabilities }) {
  const offer = useMemo(() => captureOffer(capabilities), [capabilities]);
  // The latest configuration (status line shortcuts) and the one the recording defaults were
  // last taken from (handed to the editor; only replaced while idle).
  const [config, setConfig] = useState<Config | null>(initialConfig);
  const [defaults, setDefaults] = useState<Config | null>(initialConfig);
  const [phase, setPhaseState] = useState<Phase>('idle');
  const [busy, setBusyState] = useState(false);
  const [starting, setStarting] = useState(false);
  const [switching, setSwitchingState] = useState(false);
  const [source, setSource] = useState<Source>('display');
  const [frame, setFrame] = useState<CaptureRect | null>(null);
  const [frameSettings, setFrameSettings] = useState(false);
  const [preset, setPreset] = useState<PresetValue>('free');
  const [ratio, setRatio] = useState<number | null>(null);
  const [frameMonitor, setFrameMonitor] = useState<Monitor | null>(null);
  const [mainMonitor, setMainMonitor] = useState<Monitor | null>(null);
  const [options, setOptions] = useState<RecordingOptions | null>(null);
  const [rate, setRate] = useState(0);
  const [elapsed, setElapsed] = useState(0);
  const [keepAudio, setKeepAudio] = useState(false);
  const [audioWarning, setAudioWarning] = useState<string | null>(null);
  const [retryingAudio, setRetryingAudioState] = useState(false);
  const [snapshot, setSnapshot] = useState<string | null>(null);
  const [snapshotLoading, setSnapshotLoading] = useState(false);
  const [snapshotSize, setSnapshotSize] = useState<{ width: number; height: number } | null>(null);
  // Where the desktop chooses the screen: the one its last picture came from, in capture pixels.
  const [stillMonitor, setStillMonitor] = useState<Monitor | null>(null);
  const [error, setError] = useState<{ text: string; id: number } | null>(null);
  const [clip, setClip] = useState<RecordedClip | null>(null);
  const [report, setReport] = useState<EditorReport | null>(null);
  const [navigate, setNavigate] = useState<EditorProps['navigate']>(undefined);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [updateExpanded, setUpdateExpanded] = useState(false);
  const [checkRequest, setCheckRequest] = useState(0);
  // Seconds left before recording starts, while counting down.
  const [countdown, setCountdown] = useState<number | null>(null);
  // A passing word in the status line (why a shortcut did nothing, why the window stays).
  const [notice, setNotice] = useState<{ text: string; id: number } | null>(null);

  // Guards read synchronously by event handlers.
  const busyRef = useRef(false);
  const switchingRef = useRef(false);
  const retryingRef = useRef(false);
  const countdownRef = useRef<{ canceled: boolean } | null>(null);
  // Whether the frame has been placed in this session (the first one avoids the main window).
  const framePlaced = useRef(false);
  const timer = useRef<{ id: number; base: number; since: number } | null>(null);
  const elapsedRef = useRef(0);
  const state = useLatest({
    source, frame, ratio, frameMonitor, mainMonitor, options, rate, settingsOpen, updateExpanded, snapshot, stillMonitor,
  });

  const phaseRef = useRef<Phase>('idle');
  const setPhase = (p: Phase) => {
    phaseRef.current = p;
    setPhaseState(p);
  };
  const setBusy = (v: boolean) => {
    busyRef.current = v;
    setBusyState(v);
  };
  const setSwitching = (v: boolean) => {
    switchingRef.current = v;
    setSwitchingState(v);
  };
  const setRetryingAudio = (v: boolean) => {
    retryingRef.current = v;
    setRetryingAudioState(v);
  };
  const showError = (e: unknown) => setError({ text: String(e), id: Date.now() + Math.random() });
  const showNotice = (text: string) => setNotice({ text, id: Date.now() + Math.random() });

  useEffect(() => {
    if (!notice) return;
    const t = window.setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(t);
  }, [notice]);

  useEffect(() => {
    if (!error) return;
    const t = window.setTimeout(() => setError(null), BANNER_MS);
    return () => clearTimeout(t);
  }, [error]);

  // Elapsed timer: remembered value plus the seconds since the clock was read, every 100 ms.
  const stopTimer = () => {
    if (timer.current) {
      elapsedRef.current = timer.current.base + (performance.now() - timer.current.since) / 1000;
      clearInterval(timer.current.id);
      timer.current = null;
      setElapsed(elapsedRef.current);
    }
  };
  const startTimer = () => {
    stopTimer();
    const base = elapsedRef.current;
    const since = performance.now();
    const id = window.setInterval(() => {
      elapsedRef.current = base + (performance.now() - since) / 1000;
      setElapsed(elapsedRef.current);
    }, 100);
    timer.current = { id, base, since };
  };
  useEffect(() => () => stopTimer(), []);

  const emitState = (p: 'recording' | 'paused' | 'idle' | 'countdown' | 'starting', e: number, remaining?: number) => {
    emit('recording-state', { phase: p, elapsed: e, remaining }).catch((err) => console.error('could not emit recording-state:', err));
  };

  // Tracking the frame's monitor.
  const trackMonitor = async (r: CaptureRect) => {
    const c = rectCentre(r);
    const known = state.current.frameMonitor;
    if (known && monitorContains(known, c)) return;
    const m = await monitorFromPoint(c.x, c.y).catch(() => null);
    if (m) setFrameMonitor(m);
  };

  const placement = useMemo(
    () =>
      new PlacementQueue(
        async (r) => {
          await invoke('set_overlay_to_window', { ...r });
        },
        (e) => showError(e),
      ),
    [],
  );

  const placeFromPage = (r: CaptureRect, withRatio: number | null) => {
    const m = state.current.frameMonitor ?? state.current.mainMonitor;
    const placed = placeFrame(r, m, withRatio);
    setFrame(placed);
    placement.request(placed);
  };

  // Recording defaults from the configuration.
  const loadDefaults = async () => {
    try {
      const c = await invoke<Config>('get_config');
      setConfig(c);
      if (phaseRef.current === 'idle' && !busyRef.current) {
        setDefaults(c);
        setOptions({ ...c.capture });
        setRate(initialRate(c.capture));
      }
    } catch (e) {
      showError(e);
    }
  };

  useEffect(() => {
    loadDefaults();
    currentMonitor().then((m) => setMainMonitor(m), () => {});
  }, []);

  // Recording flow.
  // Runs one command of the flow under the busy flag; a failure goes to the banner.
  const underBusy = async (run: () => Promise<void>) => {
    setBusy(true);
    try {
      await run();
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };

  // Enters "recording" or "paused": the timer follows and the other pages are told.
  const enterPhase = (p: 'recording' | 'paused') => {
    if (p === 'recording') startTimer();
    else stopTimer();
    setPhase(p);
    emitState(p, elapsedRef.current);
  };

  // Counts `secs` down on the frame and in the start button; false when it was canceled.
  const runCountdown = async (secs: number) => {
    const token = { canceled: false };
    countdownRef.current = token;
    try {
      for (let left = secs; left > 0 && !token.canceled; left--) {
        setCountdown(left);
        emitState('countdown', 0, left);
        for (let t = 0; t < 10 && !token.canceled; t++) await new Promise((r) => setTimeout(r, 100));
      }
    } finally {
      countdownRef.current = null;
      setCountdown(null);
    }
    return !token.canceled;
  };
  const cancelCountdown = () => {
    if (!countdownRef.current) return false;
    countdownRef.current.canceled = true;
    emitState('idle', 0);
    return true;
  };

  const startRecording = async () => {
    const s = state.current;
    if (busyRef.current || s.settingsOpen || switchingRef.current || !s.options) return;
    const options = s.options;
    setStarting(true);
    setError(null);
    setAudioWarning(null);
    elapsedRef.current = 0;
    setElapsed(0);
    await underBusy(async () => {
      await placement.idle();
      const plan = startPlan(options, s.source, config?.hotkeys ?? null);
      if (plan.countdown > 0 && !(await runCountdown(plan.countdown))) return;
      let crop: CaptureRect | null = null;
      if (s.source !== 'display' && offer.regionOnStill) {
        if (!s.frame || !s.stillMonitor) throw 'Take a picture of the screen and drag out the region to record on it first.';
        crop = s.frame;
      } else if (s.source !== 'display') crop = await invoke<CaptureRect>('get_overlay_rect');
      // The frame drops its idle chrome now; the native side also takes it off the screen
      // before the first frame is read.
      if (s.source !== 'display') emitState('starting', 0);
      if (plan.keepVisibleReason) showNotice(plan.keepVisibleReason);
      if (plan.hide) await invoke('conceal_main_window').catch(showError);
      try {
        await invoke('start_capture', { request: { crop, options: optionsForStart(options, s.rate) } });
      } catch (e) {
        emitState('idle', 0);
        if (plan.hide) invoke('restore_main_window').catch(() => {});
        throw e;
      }
      setKeepAudio(options.capture_audio);
      enterPhase('recording');
    });
    setStarting(false);
  };

  const pauseOrResume = async () => {
    if (busyRef.current || retryingRef.current) return;
    const p = phaseRef.current;
    if (p !== 'recording' && p !== 'paused') return;
    await underBusy(async () => {
      await invoke(p === 'recording' ? 'pause_capture' : 'resume_capture');
      enterPhase(p === 'recording' ? 'paused' : 'recording');
    });
  };

  const stopRecording = async () => {
    if (busyRef.current || retryingRef.current) return;
    setBusy(true);
    try {
      const recorded = await invoke<RecordedClip>('stop_capture');
      stopTimer();
      emitState('idle', 0);
      if (state.current.source !== 'display') await invoke('hide_overlay').catch(showError);
      setFrameSettings(false);
      setReport(null);
      setClip(recorded);
      setPhase('editing');
    } catch (e) {
      showError(e);
      setPhase('idle');
      stopTimer();
      emitState('idle', 0);
    } finally {
      setBusy(false);
    }
  };

  const retryAudio = async () => {
    if (retryingRef.current) return;
    setRetryingAudio(true);
    try {
      await invoke('restart_audio_capture');
    } catch (e) {
      showError(e);
    } finally {
      setRetryingAudio(false);
    }
  };

  // The first frame of a session opens beside the main window, not over its buttons.
  const placeClearOfMainWindow = async (r: CaptureRect) => {
    framePlaced.current = true;
    const m = state.current.frameMonitor ?? state.current.mainMonitor;
    if (!m) return;
    try {
      const [pos, size] = await Promise.all([currentWindow.outerPosition(), currentWindow.outerSize()]);
      const spot = besideWindow(r, { ...pos, ...size }, m, m.scale);
      if (spot) placeFromPage(spot, state.current.ratio);
    } catch (e) {
      console.error('could not read the main window geometry:', e);
    }
  };

  // Choosing the capture source.
  const chooseSource = async (next: Source) => {
    if (switchingRef.current || busyRef.current || phaseRef.current !== 'idle' || !offer.sources.includes(next)) return;
    setSwitching(true);
    let keepSwitching = false;
    try {
      if (offer.regionOnStill) {
        // No frame on the screen: the region is drawn on a picture of the shared screen.
        setSource(next);
        if (next === 'region' && !state.current.snapshot) await takeSnapshot();
      } else if (next === 'display') {
        await invoke('hide_overlay');
        setSource('display');
        setFrameSettings(false);
      } else {
        await invoke('show_overlay');
        const r = await invoke<CaptureRect>('get_overlay_rect');
        setFrame(r);
        await trackMonitor(r);
        if (next === 'window') {
          await invoke('open_window_picker');
          keepSwitching = true;
          return;
        }
        if (!framePlaced.current) await placeClearOfMainWindow(r);
        setSource('region');
        setFrameSettings(true);
      }
    } catch (e) {
      showError(e);
      keepSwitching = false;
    } finally {
      if (!keepSwitching) setSwitching(false);
    }
  };

  // The drag-out selection on a still of the desktop; the picker page places the frame and
  // answers "area-selected" (or "area-canceled").
  const selectArea = async () => {
    if (switchingRef.current || busyRef.current || phaseRef.current !== 'idle' || !offer.frame) return;
    try {
      await invoke('open_area_selection');
    } catch (e) {
      showError(e);
    }
  };

  const choosePreset = (value: PresetValue) => {
    const p = FRAME_PRESETS.find((x) => x.value === value)!;
    const r = presetRatio(p);
    setPreset(value);
    setRatio(r);
    invoke('set_overlay_aspect', { ratio: r }).catch(showError);
    emit('overlay-set-ratio', { ratio: r }).catch(() => {});
    const f = state.current.frame;
    if (p.width && p.height && f) placeFromPage({ ...f, width: p.width, height: p.height }, r);
  };

  const editPrecise = (field: PreciseField, value: number) => {
    const f = state.current.frame;
    if (!f) return;
    placeFromPage(editField(f, field, value, state.current.ratio), state.current.ratio);
  };

  const takeSnapshot = async () => {
    const m = state.current.frameMonitor ?? state.current.mainMonitor;
    setSnapshotLoading(true);
    try {
      let answer: unknown;
      if (offer.desktopChooses) {
        // The desktop shares the screen it asks about (or the one a kept permission names).
        const still = await invoke<SharedStill>('shared_screen_still');
        const shared: Monitor = { x: still.x, y: still.y, width: still.width, height: still.height, scale: 1, name: null };
        setStillMonitor(shared);
        const f = state.current.frame;
        if (offer.regionOnStill && (!f || !monitorContains(shared, rectCentre(f)))) setFrame(middleRegion(shared));
        answer = still.image;
      } else {
        answer = await invoke('preview_display', { x: m?.x ?? 0, y: m?.y ?? 0 });
      }
      setSnapshot((old) => {
        if (old) URL.revokeObjectURL(old);
        return imageUrl(answer);
      });
    } catch (e) {
      showError(e);
    } finally {
      setSnapshotLoading(false);
    }
  };
  // The snapshot stays for as long as its monitor stays selected.
  const monitorKey = frameMonitor ? `${frameMonitor.x},${frameMonitor.y}` : 'primary';
  const lastMonitorKey = useRef(monitorKey);
  useEffect(() => {
    if (lastMonitorKey.current !== monitorKey) {
      lastMonitorKey.current = monitorKey;
      setSnapshot(null);
    }
  }, [monitorKey]);

  // Events.
  const handlers = useLatest({
    control: (action: string) => {
      const s = state.current;
      if (action === 'stop' && cancelCountdown()) return;
      if (action === 'area') {
        if (phaseRef.current === 'idle' && !s.settingsOpen && !s.updateExpanded) selectArea();
        return;
      }
      if (action === 'start' && !isCapturePhase(phaseRef.current)) {
        showNotice(CLIP_OPEN_NOTICE);
        return;
      }
      const reaction = hotkeyReaction(action, phaseRef.current, s.settingsOpen || s.updateExpanded);
      if (reaction === 'start') startRecording();
      else if (reaction === 'pause' || reaction === 'resume') pauseOrResume();
      else if (reaction === 'stop') stopRecording();
    },
  });
  useEffect(() => {
    const safe = (event: string, h: (p: never) => void): Unlisten => {
      try {
        return listen(event, h as (p: unknown) => void);
      } catch (e) {
        console.error('could not register a listener:', e);
        return () => {};
      }
    };
    const offs = [
      safe('hotkey', (a: string) => handlers.current.control(a)),
      safe('overlay-control', (a: string) => handlers.current.control(a)),
      safe('overlay-rect', (r: CaptureRect) => {
        if (placement.inFlight) return;
        setFrame(r);
        trackMonitor(r);
      }),
      safe('overlay-window-selected', (r: CaptureRect) => {
        setSource('window');
        setPreset('free');
        setRatio(null);
        setFrame(r);
        trackMonitor(r);
        setFrameSettings(true);
        setSwitching(false);
      }),
      safe('area-selected', (r: CaptureRect) => {
        if (phaseRef.current !== 'idle') return;
        framePlaced.current = true;
        setSource('region');
        setPreset('free');
        setRatio(null);
        setFrame(r);
        trackMonitor(r);
        setFrameSettings(true);
      }),
      safe('overlay-closed', () => {
        if (phaseRef.current === 'idle') {
          setSource('display');
          setFrameSettings(false);
        }
      }),
      safe('picker-cancel', () => {
        if (switchingRef.current && state.current.source === 'display') invoke('hide_overlay').catch(showError);
        setSwitching(false);
      }),
      safe('audio-failed', (text: string | null) => setAudioWarning(text ? String(text) : AUDIO_FAILED_DEFAULT)),
      safe('audio-recovered', () => setAudioWarning(null)),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  // Editor hand-off.
  const onDiscarded = () => {
    setClip(null);
    setReport(null);
    setSource('display');
    elapsedRef.current = 0;
    setElapsed(0);
    setPhase('idle');
    loadDefaults();
  };
  const onReport = (r: EditorReport) => {
    setReport(r);
    setPhase(r.phase);
  };

  const editorBusy = !!report?.busy || phase === 'exporting';
  const nav = { phase, hasClip: !!clip, editorBusy, busy, switching };
  const inEditor = !isCapturePhase(phase) && !!clip;
  const view = settingsOpen ? 'settings' : inEditor ? 'editor' : 'capture';
  const requestEditor = (to: 'editor' | 'capture') => setNavigate((n) => ({ to, seq: (n?.seq ?? 0) + 1 }));

  const closeSettings = () => {
    setSettingsOpen(false);
    loadDefaults();
  };
  const collapseUpdate = () => {
    setUpdateExpanded(false);
    loadDefaults();
  };

  const steps = stepStates(phase, !!report?.savingReviewed);
  const status = isCapturePhase(phase) ? statusText(phase) : (report?.status ?? statusText(phase));
  const shortcuts = statusShortcuts(capabilities, config?.hotkeys);

  return (
    <div class="shell">
      <TitleBar
        nav={{
          view,
          captureEnabled: captureNavEnabled(nav) && !settingsOpen,
          editorEnabled: editorNavEnabled(nav) && !settingsOpen,
          settingsEnabled: settingsEnabled(nav) && !settingsOpen,
          onCapture: () => requestEditor('capture'),
          onEditor: () => requestEditor('editor'),
          onSettings: () => setSettingsOpen(true),
        }}
      />
      {error && (
        <div class="error-banner" role="alert">
          <IconAlert size={16} />
          <span class="error-text">{error.text}</span>
          <button type="button" class="icon-button small" aria-label="Dismiss error" title="Dismiss error" onClick={() => setError(null)}>
            <IconClose size={14} />
          </button>
        </div>
      )}
      <UpdatePanel
        expanded={updateExpanded}
        onExpand={() => setUpdateExpanded(true)}
        onCollapse={collapseUpdate}
        checkRequest={checkRequest}
      />
      <div class="body" hidden={updateExpanded}>
        <div class="workspace" hidden={settingsOpen}>
          <ol class="steps" aria-label="Workflow">
            {STEPS.map((label, i) => (
              <li key={label} class={`step ${steps[i]}`} aria-current={steps[i] === 'current' ? 'step' : undefined}>
                <span class="step-mark">{steps[i] === 'complete' ? <IconCheck size={12} /> : i + 1}</span>
                <span class="step-label">{label}</span>
              </li>
            ))}
          </ol>
          {inEditor && clip && defaults ? (
            <EditorScreen
              key={clip.temp_path}
              clip={clip}
              config={defaults}
              keepAudio={keepAudio}
              navigate={navigate}
              onReport={onReport}
              onError={showError}
              onDiscarded={onDiscarded}
            />
          ) : (
            <CaptureView
              phase={isCapturePhase(phase) ? phase : 'idle'}
              busy={busy}
              starting={starting}
              switching={switching}
              source={source}
              frame={frame}
              frameMonitor={offer.regionOnStill ? stillMonitor : source === 'display' ? (frameMonitor ?? mainMonitor) : frameMonitor}
              frameSettings={frameSettings}
              preset={preset}
              offer={offer}
              options={options}
              rate={rate}
              elapsed={elapsed}
              audioOn={keepAudio}
              audioWarning={audioWarning}
              retryingAudio={retryingAudio}
              snapshot={snapshot}
              snapshotLoading={snapshotLoading}
              snapshotSize={snapshotSize}
              onSnapshotSize={setSnapshotSize}
              onSource={chooseSource}
              onAdjust={() => chooseSource(source)}
              onOptions={setOptions}
              onRate={setRate}
              onStart={startRecording}
              countdown={countdown}
              onCancelCountdown={() => cancelCountdown()}
              areaShortcut={capabilities.background_shortcuts ? (config?.hotkeys?.area ?? null) : null}
              onSelectArea={selectArea}
              onPause={pauseOrResume}
              onStop={stopRecording}
              onRetryAudio={retryAudio}
              onPreview={takeSnapshot}
              onPreset={choosePreset}
              onField={editPrecise}
              onUseFrame={() => setFrameSettings(false)}
              onDrawRegion={setFrame}
              onPickWindow={() => chooseSource('window')}
            />
          )}
        </div>
        {settingsOpen && config && (
          <SettingsView
            onClose={closeSettings}
            onCheckUpdates={() => {
              setUpdateExpanded(true);
              setCheckRequest((n) => n + 1);
            }}
          />
        )}
      </div>
      <footer class="status-line" role="status">
        <span class={`status-dot ${phase === 'recording' ? 'live' : phase === 'paused' ? 'paused' : ''}`} />
        <span class="status-text">{countdown !== null ? `Recording starts in ${countdown} s` : status}</span>
        {notice && (
          <span class="status-notice" role="alert">
            {notice.text}
          </span>
        )}
        {isCapturePhase(phase) && shortcuts && 'keys' in shortcuts && (
          <span class="status-keys">
            {shortcuts.keys.map((k) => (
              <span class="status-key" key={k.label}>
                <KeyCaps text={k.key} /> {k.label}
              </span>
            ))}
          </span>
        )}
        {isCapturePhase(phase) && shortcuts && 'note' in shortcuts && (
          <span class="status-keys status-keys-note" title={NO_BACKGROUND_SHORTCUTS}>
            {shortcuts.note}
          </span>
        )}
      </footer>
    </div>
  );
}

