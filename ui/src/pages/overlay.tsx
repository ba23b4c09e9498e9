// The capture-frame page: toolbar band, guide outline, corner handles; reports its rectangle
// and forwards toolbar clicks to the main page.
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { capabilities, currentWindow, emit, invoke, listen, type ResizeDirection } from '../bridge';
import { captureOffer } from '../lib/capabilities';
import { formatElapsed } from '../lib/format';
import { IconClose, IconGrip, IconPause, IconPlay, IconRecord, IconStop, IconTarget } from '../lib/icons';
import { KeyCaps } from '../lib/keycap';
import { toolbarLayout } from '../lib/overlay';
import type { CaptureRect, Config } from '../lib/types';
import '../styles/theme.css';
import '../styles/shared.css';
import '../styles/overlay.css';

// "countdown": the main page counts down before recording; "starting": the recording is being
// started, so the frame already wears its recording look.
type Phase = 'idle' | 'countdown' | 'starting' | 'recording' | 'paused';
const PHASES: Phase[] = ['idle', 'countdown', 'starting', 'recording', 'paused'];

const ENFORCE_QUIET_MS = 150;
const CORNERS: { dir: ResizeDirection; cls: string }[] = [
  { dir: 'NorthWest', cls: 'nw' },
  { dir: 'NorthEast', cls: 'ne' },
  { dir: 'SouthWest', cls: 'sw' },
  { dir: 'SouthEast', cls: 'se' },
];

function Overlay() {
  const [phase, setPhase] = useState<Phase>('idle');
  const [elapsed, setElapsed] = useState(0);
  const [remaining, setRemaining] = useState(0);
  const [rect, setRect] = useState<CaptureRect | null>(null);
  const [shortcut, setShortcut] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [width, setWidth] = useState(window.innerWidth);
  // Shown once the program says this desktop lets it list windows and follow the pointer.
  const [pickWindow, setPickWindow] = useState(false);
  // The start shortcut is shown beside Record only where it reaches Marbloft from any program.
  const [keysReach, setKeysReach] = useState(false);

  const phaseRef = useRef<Phase>('idle');
  const ratioRef = useRef<number | null>(null);
  const enforcing = useRef(false);
  // A resize that came while an enforcement was on its way: enforced again once that one is done.
  const resizedWhileEnforcing = useRef(false);
  const enforceTimer = useRef<number | null>(null);
  const ticker = useRef<number | null>(null);

  const show = (e: unknown) => setError(String(e));

  const measure = async () => {
    try {
      const r = await invoke<CaptureRect>('get_overlay_rect');
      setRect(r);
      await emit('overlay-rect', r);
      return r;
    } catch (e) {
      show(e);
      return null;
    }
  };
  const loadConfig = () =>
    invoke<Config>('get_config').then(
      (c) => setShortcut(c.hotkeys.start ?? null),
      (e) => show(e),
    );

  const cancelEnforcement = () => {
    if (enforceTimer.current !== null) clearTimeout(enforceTimer.current);
    enforceTimer.current = null;
  };

  useEffect(() => {
    measure();
    loadConfig();
    capabilities().then((c) => {
      setPickWindow(captureOffer(c).pickWindow);
      setKeysReach(c.background_shortcuts);
    });
    invoke<number | null>('get_overlay_aspect').then(
      (r) => (ratioRef.current = typeof r === 'number' ? r : null),
      show,
    );

    const scheduleEnforcement = () => {
      cancelEnforcement();
      enforceTimer.current = window.setTimeout(async () => {
        enforceTimer.current = null;
        enforcing.current = true;
        resizedWhileEnforcing.current = false;
        try {
          await invoke('enforce_overlay_aspect');
          await measure();
        } catch (e) {
          show(e);
        } finally {
          enforcing.current = false;
        }
        // The user's last resize must not be lost to the one in flight (a window already at the
        // ratio is left as it is, so this settles).
        if (resizedWhileEnforcing.current && ratioRef.current != null && phaseRef.current === 'idle')
          scheduleEnforcement();
      }, ENFORCE_QUIET_MS);
    };
    const onResized = () => {
      setWidth(window.innerWidth);
      measure();
      if (ratioRef.current == null || phaseRef.current !== 'idle') return;
      if (enforcing.current) {
        resizedWhileEnforcing.current = true;
        return;
      }
      scheduleEnforcement();
    };
    const stopTicker = () => {
      if (ticker.current !== null) clearInterval(ticker.current);
      ticker.current = null;
    };

    const offs = [
      currentWindow.onFocusChanged((focused) => {
        if (!focused) return;
        setError('');
        measure();
        loadConfig();
      }),
      currentWindow.onMoved(() => measure()),
      currentWindow.onScaleChanged(() => measure()),
      currentWindow.onResized(onResized),
      listen<{ ratio: number | null }>('overlay-set-ratio', (p) => {
        ratioRef.current = p && typeof p.ratio === 'number' ? p.ratio : null;
        cancelEnforcement();
      }),
      listen<{ phase: Phase; elapsed: number; remaining?: number }>('recording-state', (p) => {
        stopTicker();
        const next: Phase = PHASES.includes(p?.phase) ? p.phase : 'idle';
        const base = Number(p?.elapsed) || 0;
        phaseRef.current = next;
        setPhase(next);
        setElapsed(base);
        setRemaining(Math.max(0, Math.round(Number(p?.remaining) || 0)));
        if (next !== 'idle') cancelEnforcement();
        if (next === 'recording') {
          cancelEnforcement();
          const since = performance.now();
          ticker.current = window.setInterval(() => setElapsed(base + (performance.now() - since) / 1000), 100);
        }
      }),
      listen<CaptureRect>('picker-pick', async (r) => {
        setError('');
        try {
          ratioRef.current = null;
          await invoke('set_overlay_aspect', { ratio: null });
          await invoke('set_overlay_to_window', { x: r.x, y: r.y, width: r.width, height: r.height });
          const measured = await invoke<CaptureRect>('get_overlay_rect');
          setRect(measured);
          await emit('overlay-rect', measured);
          await emit('overlay-window-selected', measured);
        } catch (e) {
          show(e);
          emit('picker-cancel', {}).catch(() => {});
        } finally {
          invoke('close_window_picker').catch(show);
        }
      }),
      listen('picker-cancel', () => {
        invoke('close_window_picker').catch(show);
      }),
    ];
    const onWindowResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onWindowResize);
    return () => {
      offs.forEach((off) => off());
      window.removeEventListener('resize', onWindowResize);
      cancelEnforcement();
      stopTicker();
    };
  }, []);

  const layout = toolbarLayout(width);
  const idle = phase === 'idle';
  // The handles stay through the countdown (nothing is recorded yet) and go before recording.
  const handles = idle || phase === 'countdown';
  const resize = (direction: ResizeDirection) => (e: MouseEvent) => {
    if (e.button === 0 && phaseRef.current === 'idle') currentWindow.startResizeDragging(direction, { x: e.clientX, y: e.clientY }).catch(show);
  };
  const control = (action: 'start' | 'pause' | 'stop') => () => {
    emit('overlay-control', action).catch(show);
  };

  return (
    <div class={`overlay ${phase}${layout.compact ? ' compact' : ''}${layout.words ? '' : ' icons-only'}`}>
      <div class="capture-box" />
      <div class="toolbar" role="toolbar" aria-label="Capture frame">
        {phase === 'countdown' ? (
          <>
            <span class="countdown-label">{layout.words ? 'Recording in' : 'In'}</span>
            <span class="countdown" aria-live="assertive" aria-label={`Recording in ${remaining} seconds`}>
              {remaining}
            </span>
            <span class="tb-spacer" />
            <button type="button" class="tb-button" aria-label="Cancel countdown" title="Cancel countdown" onClick={control('stop')}>
              <IconClose size={12} />
              {layout.words && <span>Cancel</span>}
            </button>
          </>
        ) : phase === 'starting' ? (
          <span class="rec-state starting">
            <span class="dot" />
            Starting…
          </span>
        ) : idle ? (
          <>
            <span
              class="grip"
              role="button"
              aria-label="Move capture frame"
              title="Move capture frame"
              onMouseDown={(e) => e.button === 0 && phaseRef.current === 'idle' && currentWindow.startDragging({ x: e.clientX, y: e.clientY }).catch(show)}
            >
              <IconGrip size={layout.compact ? 12 : 15} />
            </span>
            <span class="size">{rect ? `${rect.width} × ${rect.height}` : ''}</span>
            <span class="tb-spacer" />
            <button type="button" class="tb-button record" aria-label="Start recording" title="Start recording" onClick={control('start')}>
              <IconRecord size={11} />
              {layout.words && <span>Record</span>}
            </button>
            {shortcut && keysReach && layout.shortcut && <KeyCaps text={shortcut} single />}
            {pickWindow && (
              <button
                type="button"
                class="tb-button"
                aria-label="Pick a window"
                title="Pick a window"
                onClick={() => invoke('open_window_picker').catch(show)}
              >
                {layout.words ? <span>Pick a window</span> : <IconTarget size={13} />}
              </button>
            )}
            <button
              type="button"
              class="tb-button icon"
              aria-label="Close capture frame"
              title="Close capture frame"
              onClick={() => invoke('hide_overlay').then(() => emit('overlay-closed'), show)}
            >
              <IconClose size={13} />
            </button>
          </>
        ) : (
          <>
            <span class={`rec-state ${phase}`}>
              <span class="dot" />
              {phase === 'recording' ? 'REC' : 'PAUSED'}
            </span>
            <span class="time">{formatElapsed(elapsed)}</span>
            <span class="tb-spacer" />
            <button
              type="button"
              class="tb-button"
              aria-label={phase === 'recording' ? 'Pause recording' : 'Resume recording'}
              title={phase === 'recording' ? 'Pause recording' : 'Resume recording'}
              onClick={control('pause')}
            >
              {phase === 'recording' ? <IconPause size={12} /> : <IconPlay size={12} />}
              {layout.words && <span>{phase === 'recording' ? 'Pause' : 'Resume'}</span>}
            </button>
            <button type="button" class="tb-button stop" aria-label="Stop recording" title="Stop recording" onClick={control('stop')}>
              <IconStop size={12} />
              {layout.words && <span>Stop</span>}
            </button>
          </>
        )}
      </div>
      {handles &&
        CORNERS.map((c) => (
          <div key={c.cls} class={`handle ${c.cls}`} role="button" aria-label={`Resize ${c.dir}`} onMouseDown={resize(c.dir)} />
        ))}
      {error && <div class="error-line">{error}</div>}
    </div>
  );
}

render(<Overlay />, document.getElementById('overlay')!);
