import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { currentWindow, emit, listen, type Position } from '../bridge';
import '../styles/shared.css';
import '../styles/picker.css';

interface Rect { x: number; y: number; width: number; height: number }

function Picker() {
  const [hover, setHover] = useState<Rect | null>(null);
  const [origin, setOrigin] = useState<Position>({ x: 0, y: 0 });
  const [scale, setScale] = useState(1);

  useEffect(() => {
    const readGeometry = () =>
      Promise.all([currentWindow.scaleFactor(), currentWindow.innerPosition()]).then(
        ([s, p]) => {
          setScale(s);
          setOrigin(p);
        },
        (e) => console.error('could not read the picker window geometry:', e),
      );
    readGeometry();
    const offs = [
      listen<Rect | null>('picker-hover', setHover),
      currentWindow.onMoved(() => readGeometry()),
      currentWindow.onScaleChanged(() => readGeometry()),
    ];
    return () => {
      offs.forEach((off) => off());
      emit('picker-cancel', {}).catch(() => {});
    };
  }, []);

  return (
    <>
      {hover ? (
        <div
          class="outline"
          style={{
            left: `${(hover.x - origin.x) / scale}px`,
            top: `${(hover.y - origin.y) / scale}px`,
            width: `${hover.width / scale}px`,
            height: `${hover.height / scale}px`,
          }}
        >
          <span class="size">{`${hover.width} × ${hover.height}`}</span>
        </div>
      ) : (
        <div class="dim" />
      )}
      <div class="hint">
        {hover ? 'Click to select this window' : 'Point at the window to record'}
        <kbd>Esc</kbd>Cancel
      </div>
    </>
  );
}

render(<Picker />, document.getElementById('picker')!);
