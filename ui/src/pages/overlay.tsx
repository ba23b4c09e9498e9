import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { currentWindow, emit, invoke, listen, type ResizeDirection } from '../bridge';
import '../styles/shared.css';
import '../styles/overlay.css';

interface Rect { x: number; y: number; width: number; height: number }

function Overlay() {
  const [rect, setRect] = useState<Rect | null>(null);
  const [error, setError] = useState('');

  const measure = () =>
    invoke<Rect>('get_overlay_rect').then(
      (r) => {
        setRect(r);
        emit('overlay-rect', r);
      },
      (e) => setError(String(e)),
    );

  useEffect(() => {
    measure();
    const offs = [
      currentWindow.onMoved(() => measure()),
      currentWindow.onResized(() => measure()),
      currentWindow.onScaleChanged(() => measure()),
      currentWindow.onFocusChanged((focused) => {
        if (focused) {
          setError('');
          measure();
        }
      }),
      listen<Rect>('picker-pick', async (r) => {
        try {
          setError('');
          await invoke('set_overlay_aspect', { ratio: null });
          await invoke('set_overlay_to_window', r as unknown as Record<string, unknown>);
          const measured = await invoke<Rect>('get_overlay_rect');
          setRect(measured);
          await emit('overlay-window-selected', measured);
        } catch (e) {
          setError(String(e));
          emit('picker-cancel', {});
        } finally {
          invoke('close_window_picker');
        }
      }),
      listen('picker-cancel', () => invoke('close_window_picker')),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  const resize = (direction: ResizeDirection) => (e: MouseEvent) => {
    if (e.button === 0) currentWindow.startResizeDragging(direction);
  };

  return (
    <div style={{ '--guide': 'var(--guide-idle)' }}>
      <div class="capture-box" />
      <div class="toolbar">
        <span class="grip" title="Move capture frame" onMouseDown={(e) => e.button === 0 && currentWindow.startDragging()}>⠿</span>
        <span class="size">{rect ? `${rect.width} × ${rect.height}` : ''}</span>
        <button aria-label="Start recording" onClick={() => emit('overlay-control', 'start')}>Record</button>
        <button onClick={() => invoke('open_window_picker').catch((e) => setError(String(e)))}>Pick a window</button>
        <button
          aria-label="Close capture frame"
          onClick={() => invoke('hide_overlay').then(() => emit('overlay-closed'), (e) => setError(String(e)))}
        >
          ×
        </button>
      </div>
      <div class="handle nw" aria-label="Resize NorthWest" onMouseDown={resize('NorthWest')} />
      <div class="handle ne" aria-label="Resize NorthEast" onMouseDown={resize('NorthEast')} />
      <div class="handle sw" aria-label="Resize SouthWest" onMouseDown={resize('SouthWest')} />
      <div class="handle se" aria-label="Resize SouthEast" onMouseDown={resize('SouthEast')} />
      {error && <div class="error-line">{error}</div>}
    </div>
  );
}

render(<Overlay />, document.getElementById('overlay')!);
