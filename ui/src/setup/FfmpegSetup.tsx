// The FFmpeg setup screen: shown when the encoder is missing. It says what was found on this
// computer and what each button does before anything is linked or downloaded.
import { useEffect, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import type { TransferProgress } from '../lib/format';
import { IconAlert, IconDownload } from '../lib/icons';
import { Meter } from '../updates/UpdatePanel';

// The answer of `find_ffmpeg`.
export interface FfmpegFinding {
  install_path: string;
  installed: boolean;
  // Whether this platform looks for an FFmpeg of the computer at all.
  searched: boolean;
  system: { path: string; version: string } | null;
  download: boolean;
}

type Stage = 'looking' | 'ask' | 'linking' | 'downloading' | 'failed';
type Source = 'system' | 'download';

// The version a user recognises: "5.1.6" of Debian's "5.1.6-0+deb12u1"; other texts as they are.
export function shortVersion(version: string): string {
  return /^\d+(\.\d+)+/.exec(version)?.[0] ?? version;
}

export function FfmpegSetup({ onDone }: { onDone(): void }) {
  const [stage, setStage] = useState<Stage>('looking');
  const [finding, setFinding] = useState<FfmpegFinding | null>(null);
  const [source, setSource] = useState<Source>('download');
  const [progress, setProgress] = useState<TransferProgress | null>(null);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');

  const look = async (afterCheck = false) => {
    setStage('looking');
    try {
      const found = await invoke<FfmpegFinding>('find_ffmpeg');
      // Only a user's "Check again" goes on by itself: the screen also shows when the start-up
      // check failed for another reason, and going on from here would come straight back.
      if (found.installed && afterCheck) {
        onDone();
        return;
      }
      setFinding(found);
      setNote(
        found.installed
          ? `FFmpeg is in place at ${found.install_path}. Check again to continue.`
          : afterCheck
            ? `Still no FFmpeg at ${found.install_path}.`
            : '',
      );
    } catch (e) {
      // An older program without `find_ffmpeg`: offer what it can do, without a finding.
      setFinding(null);
      setNote(afterCheck ? 'Still no FFmpeg in the program folder.' : String(e).startsWith('unknown command') ? '' : String(e));
    }
    setStage('ask');
  };

  useEffect(() => {
    void look();
  }, []);

  const install = async (from: Source) => {
    setSource(from);
    setStage(from === 'system' ? 'linking' : 'downloading');
    setProgress(null);
    setError('');
    const off = listen<TransferProgress>('ffmpeg-progress', setProgress);
    try {
      await invoke('download_ffmpeg', finding ? { source: from } : {});
      onDone();
    } catch (e) {
      setError(String(e));
      setStage('failed');
    } finally {
      off();
    }
  };

  const target = finding?.install_path ?? './bin/ffmpeg';
  const system = finding?.system ?? null;
  const canDownload = finding ? finding.download : true;

  const title = {
    looking: 'Install FFmpeg',
    ask: 'Install FFmpeg',
    linking: 'Linking FFmpeg',
    downloading: 'Downloading FFmpeg',
    failed: source === 'system' ? 'Could not link FFmpeg' : 'Could not install FFmpeg',
  }[stage];
  const subtitle = {
    looking: 'Looking for FFmpeg on this computer...',
    ask: 'Marbloft uses FFmpeg to export clips as MP4, WebM, or GIF.',
    linking: `Pointing ${target} at ${system?.path ?? 'the system FFmpeg'}.`,
    downloading: 'Marbloft will verify and install the download automatically.',
    failed: source === 'system' ? 'The FFmpeg of this computer could not be used.' : 'Check your connection and try again.',
  }[stage];

  return (
    <main class="setup">
      <div class="setup-card wide">
        <div class={`setup-icon${stage === 'failed' ? ' danger' : ''}`}>
          {stage === 'failed' ? <IconAlert size={26} /> : <IconDownload size={26} />}
        </div>
        <h1>{title}</h1>
        <p class="subtitle" role={stage === 'looking' ? 'status' : undefined}>{subtitle}</p>
        {stage === 'ask' && (
          <>
            <p class={`found-line${system ? ' found' : ''}`} role="status">
              {system
                ? `FFmpeg ${shortVersion(system.version)} found at ${system.path}`
                : finding?.searched
                  ? 'No FFmpeg was found on this computer.'
                  : ''}
            </p>
            <div class="install-line">
              <span class="muted">Install to</span>
              <code>{target}</code>
            </div>
            <ul class="setup-choices">
              {system && (
                <li>
                  <button type="button" class="button primary" onClick={() => install('system')}>
                    Use FFmpeg {shortVersion(system.version)}
                  </button>
                  <span class="muted">Links {target} to {system.path}. Nothing is downloaded.</span>
                </li>
              )}
              {canDownload && (
                <li>
                  <button type="button" class={`button ${system ? 'secondary' : 'primary'}`} onClick={() => install('download')}>
                    Download FFmpeg
                  </button>
                  <span class="muted">
                    {finding
                      ? `Downloads an FFmpeg build from GitHub, checks its SHA-256 digest and installs it at ${target}.`
                      : `Installs FFmpeg at ${target}.`}
                  </span>
                </li>
              )}
              <li>
                <button type="button" class="button secondary" onClick={() => look(true)}>
                  Check again
                </button>
                <span class="muted">Looks again, for an FFmpeg you placed at {target} yourself.</span>
              </li>
            </ul>
            {note && <p class="note warn" role="alert">{note}</p>}
          </>
        )}
        {stage === 'downloading' && <Meter label="Downloading FFmpeg" progress={progress} />}
        {stage === 'failed' && (
          <>
            <p class="error-text" role="alert">{error}</p>
            <div class="row-actions center">
              <button type="button" class="button secondary" onClick={() => look()}>
                Back
              </button>
              <button type="button" class="button primary" onClick={() => install(source)}>
                {source === 'system' ? 'Try again' : 'Retry download'}
              </button>
            </div>
          </>
        )}
      </div>
    </main>
  );
}
