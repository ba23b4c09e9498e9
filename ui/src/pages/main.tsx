import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { currentWindow, invoke, listen } from '../bridge';
import { EditorScreen, type EditorReport } from '../editor/EditorScreen';
import type { Config, RecordedClip } from '../lib/types';
import '../styles/theme.css';
import '../styles/shared.css';
import '../styles/main.css';

interface Status { ffmpeg: string; needs_first_run: boolean }

function Main() {
  const [status, setStatus] = useState<Status | null>(null);
  const [message, setMessage] = useState('');
  const [lastHotkey, setLastHotkey] = useState('');
  const [config, setConfig] = useState<Config | null>(null);
  const [recording, setRecording] = useState(false);
  const [clip, setClip] = useState<RecordedClip | null>(null);
  const [report, setReport] = useState<EditorReport | null>(null);

  useEffect(() => {
    invoke<Status>('get_status').then(setStatus, (e) => setMessage(String(e)));
    invoke<Config>('get_config').then((c) => {
      setConfig(c);
      document.documentElement.dataset.theme = c.theme;
    }, (e) => setMessage(String(e)));
    const unlisten = listen<string>('hotkey', (action) => setLastHotkey(action));
    return unlisten;
  }, []);

  const run = (cmd: string) => () => invoke(cmd).then(() => setMessage(''), (e) => setMessage(String(e)));
  const start = () => invoke('start_capture', {}).then(() => {
    setMessage('');
    setRecording(true);
  }, (e) => setMessage(String(e)));
  const stop = () => invoke<RecordedClip>('stop_capture').then((c) => {
    setRecording(false);
    setClip(c);
  }, (e) => setMessage(String(e)));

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
      <main style={{ background: 'var(--bg)', color: 'var(--text)', minHeight: 'calc(100vh - 40px)' }}>
        {message && <p class="error-line" role="alert">{message}</p>}
        {clip && config ? (
          <EditorScreen
            clip={clip}
            config={config}
            onReport={setReport}
            onError={setMessage}
            onDiscarded={() => {
              setClip(null);
              setReport(null);
            }}
          />
        ) : (
          <section aria-label="Capture workspace">
            <p class="status">
              {status ? `FFmpeg: ${status.ffmpeg}` : 'Loading…'}
              {lastHotkey && ` · last hotkey: ${lastHotkey}`}
            </p>
            <div class="actions">
              <button onClick={start} disabled={recording}>Start recording</button>
              <button onClick={stop} disabled={!recording}>Stop & edit</button>
              <button onClick={run('show_overlay')}>Show capture frame</button>
              <button onClick={run('hide_overlay')}>Hide capture frame</button>
            </div>
          </section>
        )}
        <p class="status" role="status">{report ? report.status : clip ? '' : recording ? 'Recording' : 'Ready to record'}</p>
      </main>
    </>
  );
}

render(<Main />, document.getElementById('app')!);
