// The FFmpeg setup screen: shown when the encoder is missing.
import { useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import type { TransferProgress } from '../lib/format';
import { IconAlert, IconDownload } from '../lib/icons';
import { Meter } from '../updates/UpdatePanel';

type Stage = 'ask' | 'downloading' | 'failed';

export function FfmpegSetup({ onDone }: { onDone(): void }) {
  const [stage, setStage] = useState<Stage>('ask');
  const [progress, setProgress] = useState<TransferProgress | null>(null);
  const [error, setError] = useState('');

  const install = async () => {
    setStage('downloading');
    setProgress(null);
    setError('');
    const off = listen<TransferProgress>('ffmpeg-progress', setProgress);
    try {
      await invoke('download_ffmpeg');
      onDone();
    } catch (e) {
      setError(String(e));
      setStage('failed');
    } finally {
      off();
    }
  };

  const title = stage === 'ask' ? 'Install FFmpeg' : stage === 'downloading' ? 'Downloading FFmpeg' : 'Could not install FFmpeg';
  const subtitle =
    stage === 'ask'
      ? 'Marbloft uses FFmpeg to export clips as MP4, WebM, or GIF.'
      : stage === 'downloading'
        ? 'Marbloft will verify and install the download automatically.'
        : 'Check your connection and try again.';

  return (
    <main class="setup">
      <div class="setup-card">
        <div class={`setup-icon${stage === 'failed' ? ' danger' : ''}`}>
          {stage === 'failed' ? <IconAlert size={26} /> : <IconDownload size={26} />}
        </div>
        <h1>{title}</h1>
        <p class="subtitle">{subtitle}</p>
        {stage === 'ask' && (
          <>
            <div class="install-line">
              <span class="muted">Install to</span>
              <code>./bin/ffmpeg</code>
            </div>
            <div class="row-actions center">
              <button type="button" class="button secondary" onClick={onDone}>
                Use existing FFmpeg
              </button>
              <button type="button" class="button primary" onClick={install}>
                <IconDownload size={15} /> Install
              </button>
            </div>
          </>
        )}
        {stage === 'downloading' && <Meter label="Downloading FFmpeg" progress={progress} />}
        {stage === 'failed' && (
          <>
            <p class="error-text" role="alert">{error}</p>
            <div class="row-actions center">
              <button type="button" class="button primary" onClick={install}>
                Retry download
              </button>
            </div>
          </>
        )}
      </div>
    </main>
  );
}
