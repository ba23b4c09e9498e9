// The picker page, in the full-desktop picker window. Two uses: outlining the window under the
// mouse while the native picker tracks it ("window"), and dragging out the area to record
// ("area"), which this page handles itself. Both paint over a still of the desktop taken just
// before the window opened, so they look the same with or without a compositor.
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { currentWindow, emit, fileUrl, invoke, listen, type Position, type Unlisten } from '../bridge';
import { dragRect, frameRegion, nudge, snapPoint, windowAt, type Point } from '../lib/area';
import { pickerOutline } from '../lib/picker';
import { applyTheme } from '../lib/theme';
import type { CaptureRect, Config } from '../lib/types';
import '../styles/theme.css';
import '../styles/shared.css';
import '../styles/picker.css';

type Mode = 'window' | 'area';
interface Opened {
  mode: Mode;
  still: string | null;
  desktop: CaptureRect;
  windows: CaptureRect[];
}

// What "picker-open" carries, checked field by field.
function readOpened(p: unknown): Opened | null {
  if (!p || typeof p !== 'object') return null;
  const v = p as Record<string, unknown>;
  const num = (k: string) => (typeof v[k] === 'number' ? (v[k] as number) : 0);
  const isRect = (r: unknown): r is CaptureRect =>
    !!r && typeof r === 'object' && ['x', 'y', 'width', 'height'].every((k) => typeof (r as Record<string, unknown>)[k] === 'number');
  return {
    mode: v.mode === 'area' ? 'area' : 'window',
    still: typeof v.still === 'string' ? v.still : null,
    desktop: { x: num('x'), y: num('y'), width: num('width'), height: num('height') },
    windows: Array.isArray(v.windows) ? v.windows.filter(isRect) : [],
  };
}

function Box({ r, origin, scale, kind, label }: { r: CaptureRect; origin: Position; scale: number; kind: string; label?: string }) {
  const b = pickerOutline(r, origin, scale);
  return (
    <div class={`outline ${kind}`} style={{ left: `${b.left}px`, top: `${b.top}px`, width: `${b.width}px`, height: `${b.height}px` }}>
      {label && <span class="size">{label}</span>}
    </div>
  );
}

function Picker() {
  const [hover, setHover] = useState<CaptureRect | null>(null);
  const [origin, setOrigin] = useState<Position>({ x: 0, y: 0 });
  const [scale, setScale] = useState(1);
  const [opened, setOpened] = useState<Opened | null>(null);
  const [selection, setSelection] = useState<CaptureRect | null>(null);
  const [pointerWindow, setPointerWindow] = useState<CaptureRect | null>(null);
  const [error, setError] = useState('');
  const drag = useRef<Point | null>(null);
  const busy = useRef(false);
  const live = useRef({ opened, selection, pointerWindow, origin, scale });
  live.current = { opened, selection, pointerWindow, origin, scale };

  const readGeometry = () =>
    Promise.all([currentWindow.scaleFactor(), currentWindow.innerPosition()]).then(
      ([s, p]) => {
        setScale(Number(s) || 1);
        setOrigin(p);
      },
      (e) => console.error('could not read the picker window geometry:', e),
    );

  useEffect(() => {
    readGeometry();
    invoke<Config>('get_config').then((c) => applyTheme(c.theme), () => applyTheme('dark'));
    const offs: Unlisten[] = [];
    try {
      offs.push(
        listen<CaptureRect | null>('picker-hover', (r) => setHover(r && typeof r === 'object' ? r : null)),
        listen('picker-open', (p) => {
          const next = readOpened(p);
          setOpened(next);
          setSelection(null);
          setPointerWindow(null);
          setError('');
          drag.current = null;
          if (next) setOrigin({ x: next.desktop.x, y: next.desktop.y });
          readGeometry();
          invoke<Config>('get_config').then((c) => applyTheme(c.theme), () => {});
          if (next?.mode === 'area') window.focus();
        }),
        listen('picker-closed', () => {
          setOpened(null);
          setSelection(null);
          drag.current = null;
        }),
      );
    } catch (e) {
      console.error('could not register a listener:', e);
    }
    offs.push(currentWindow.onMoved(() => readGeometry()), currentWindow.onScaleChanged(() => readGeometry()));
    const onKey = (e: KeyboardEvent) => {
      if (live.current.opened?.mode !== 'area') return;
      e.preventDefault();
      if (e.key === 'Escape') cancelArea();
      else if (e.key === 'Enter') acceptArea();
      else {
        const { selection: sel, opened: o } = live.current;
        if (!sel || !o) return;
        const moved = nudge(sel, e.key, { shift: e.shiftKey, resize: e.altKey || e.ctrlKey }, o.desktop);
        // Kept at once: keys repeat faster than the page renders, and each nudge starts from the last.
        if (moved) {
          live.current.selection = moved;
          setSelection(moved);
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      offs.forEach((off) => off());
      window.removeEventListener('keydown', onKey);
      emit('picker-cancel', {}).catch(() => {});
    };
  }, []);

  // The pointer in physical pixels of the desktop.
  const physical = (e: MouseEvent): Point => ({
    x: Math.round(live.current.origin.x + e.clientX * live.current.scale),
    y: Math.round(live.current.origin.y + e.clientY * live.current.scale),
  });

  const acceptArea = async () => {
    const { selection: sel, pointerWindow: under, opened: o, scale: s } = live.current;
    const chosen = sel ?? under;
    if (!o || !chosen || busy.current) return;
    busy.current = true;
    setError('');
    try {
      const region = frameRegion(chosen, o.desktop, s);
      await invoke('set_overlay_aspect', { ratio: null });
      await invoke('set_overlay_to_window', { ...region });
      await invoke('show_overlay');
      const measured = await invoke<CaptureRect>('get_overlay_rect');
      await emit('overlay-rect', measured);
      await emit('area-selected', measured);
      await invoke('close_window_picker');
    } catch (e) {
      setError(String(e));
    } finally {
      busy.current = false;
    }
  };
  const cancelArea = () => {
    invoke('close_window_picker').catch((e) => setError(String(e)));
    emit('area-canceled', {}).catch(() => {});
  };

  const area = opened?.mode === 'area';
  const onMouseDown = (e: MouseEvent) => {
    if (!area || e.button !== 0 || !opened) return;
    const p = snapPoint(physical(e), opened.windows, opened.desktop);
    drag.current = p;
    setSelection({ ...p, width: 0, height: 0 });
  };
  const onMouseMove = (e: MouseEvent) => {
    if (!area || !opened) return;
    const raw = physical(e);
    if (drag.current) setSelection(dragRect(drag.current, snapPoint(raw, opened.windows, opened.desktop)));
    else setPointerWindow(windowAt(opened.windows, raw));
  };
  const onMouseUp = (e: MouseEvent) => {
    if (!area || !drag.current || !opened) return;
    const sel = dragRect(drag.current, snapPoint(physical(e), opened.windows, opened.desktop));
    drag.current = null;
    // A click without a drag takes the window under the pointer.
    if (sel.width < 4 && sel.height < 4) setSelection(windowAt(opened.windows, physical(e)));
    else setSelection(sel);
  };

  const still = opened?.still ? fileUrl(opened.still) : null;
  const stillBox = opened ? pickerOutline(opened.desktop, origin, scale) : null;
  const shown = area ? (selection ?? (drag.current ? null : pointerWindow)) : hover;
  const size = (r: CaptureRect) => `${r.width} × ${r.height}`;

  return (
    <div class={`picker${area ? ' area' : ''}`} onMouseDown={onMouseDown} onMouseMove={onMouseMove} onMouseUp={onMouseUp}>
      {still && stillBox && (
        <img
          class="still"
          src={still}
          alt=""
          draggable={false}
          style={{ left: `${stillBox.left}px`, top: `${stillBox.top}px`, width: `${stillBox.width}px`, height: `${stillBox.height}px` }}
        />
      )}
      {shown ? (
        <Box r={shown} origin={origin} scale={scale} kind={area && !selection ? 'candidate' : ''} label={size(shown)} />
      ) : (
        <div class="dim" />
      )}
      {area ? (
        <div class="hint" role="status">
          {error ? (
            <span class="hint-error">{error}</span>
          ) : (
            <span>{selection ? 'Drag again, or nudge with the arrow keys' : 'Drag out the area to record, or click a window'}</span>
          )}
          <span class="hint-sep" />
          <kbd>Enter</kbd>
          <span>Use area</span>
          <kbd>Esc</kbd>
          <span>Cancel</span>
        </div>
      ) : (
        <div class="hint">
          <span>{hover ? 'Click to select this window' : 'Point at the window to record'}</span>
          <span class="hint-sep" />
          <kbd>Esc</kbd>
          <span>Cancel</span>
        </div>
      )}
    </div>
  );
}

render(<Picker />, document.getElementById('picker')!);
