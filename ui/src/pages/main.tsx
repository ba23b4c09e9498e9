import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { currentWindow, invoke, listen } from '../bridge';
import '../styles/shared.css';
import '../styles/main.css';

interface Status { ffmpeg: string; needs_first_run: boolean }

function Main() {
  const [status, setStatus] = useState<Status | null>(null);
  const [message, setMessage] = useState('');
  const [lastHotkey, setLastHotkey] = useState('');

  useEffect(() => {
    invoke<Status>('get_status').then(setStatus, (e) => setMessage(String(e)));
    const unlisten = listen<string>('hotkey', (action) => setLastHotkey(action));
    return unlisten;
  }, []);

  const run = (cmd: string) => () => invoke(cmd).then(() => setMessage(''), (e) => setMessage(String(e)));

  return (
    <>
      <header class="titlebar">
        <div class="drag" onMouseDown={(e) => e.button === 0 && currentWindow.startDragging()}>Marbloft</div>
        <div class="controls">
          <button aria-label="Minimize" onClick={() => currentWindow.minimize()}>–</button>
          <button aria-label="Maximize" onClick={() => currentWindow.toggleMaximize()}>□</button>
          <button aria-label="Close" onClick={() => currentWindow.close()}>×</button>
        </div>
      </header>
      <main>
        <p class="status">
          {status ? `FFmpeg: ${status.ffmpeg}` : 'Loading…'}
          {lastHotkey && ` · last hotkey: ${lastHotkey}`}
        </p>
        <div class="actions">
          <button onClick={run('show_overlay')}>Show capture frame</button>
          <button onClick={run('hide_overlay')}>Hide capture frame</button>
          <button onClick={() => invoke('show_overlay').then(() => invoke('open_window_picker')).catch((e) => setMessage(String(e)))}>
            Pick a window
          </button>
        </div>
        {message && <p class="error-line">{message}</p>}
      </main>
    </>
  );
}

render(<Main />, document.getElementById('app')!);
