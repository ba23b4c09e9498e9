// The picker page: outlines the window under the mouse while the native picker tracks it.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { currentWindow, emit, listen, type Position, type Unlisten } from '../bridge';
import type { CaptureRect } from '../lib/types';
import { pickerOutline } from '../lib/picker';
import '../styles/theme.css';
import '../styles/shared.css';
import '../styles/picker.css';

function Picker() {
  const [hover, setHover] = useState<CaptureRect | null>(null);
  const [origin, setOrigin] = useState<Position>({ x: 0, y: 0 });
  const [scale, setScale] = useState(1);

  useEffect(() => {
    const readGeometry = () =>
      Promise.all([currentWindow.scaleFactor(), currentWindow.innerPosition()]).then(
        ([s, p]) => {
          setScale(Number(s) || 1);
          setOrigin(p);
        },
        (e) => console.error('could not read the picker window geometry:', e),
      );
    readGeometry();
    const offs: Unlisten[] = [];
    try {
      offs.push(listen<CaptureRect | null>('picker-hover', (r) => setHover(r && typeof r === 'object' ? r : null)));
    } catch (e) {
      console.error('could not register a listener:', e);
    }
    offs.push(currentWindow.onMoved(() => readGeometry()), currentWindow.onScaleChanged(() => readGeometry()));
    return () => {
      offs.forEach((off) => off());
      emit('picker-cancel', {}).catch(() => {});
    };
  }, []);

  const box = hover ? pickerOutline(hover, origin, scale) : null;
  return (
    <div class="picker">
      {box && hover ? (
        <div class="outline" style={{ left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px` }}>
          <span class="size">{`${hover.width} × ${hover.height}`}</span>
        </div>
      ) : (
        <div class="dim" />
      )}
      <div class="hint">
        <span>{hover ? 'Click to select this window' : 'Point at the window to record'}</span>
        <span class="hint-sep" />
        <kbd>Esc</kbd>
        <span>Cancel</span>
      </div>
    </div>
  );
}

render(<Picker />, document.getElementById('picker')!);
