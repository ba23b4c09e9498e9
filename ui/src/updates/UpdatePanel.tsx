// The update panel (covers the window when expanded) and its collapsed banner.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { progressPercent, progressText, type TransferProgress } from '../lib/format';
import { IconAlert, IconDownload, IconSparkle } from '../lib/icons';
import { acceptsAnnouncement, bannerText, panelSubtitle, panelTitle, type UpdateInfo, type UpdateState } from './model';

export function Meter({ label, progress }: { label: string; progress: TransferProgress | null }) {
  const pct = progressPercent(progress);
  return (
    <div class="meter-block">
      <div class="meter-head">
        <span>{label}</span>
        {pct != null && <span class="muted">{Math.floor(pct)}%</span>}
      </div>
      <div
        class={`meter${pct == null ? ' indeterminate' : ''}`}
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct == null ? undefined : Math.round(pct)}
      >
        <div class="meter-fill" style={{ width: pct == null ? '35%' : `${pct}%` }} />
      </div>
      <div class="meter-text">{progressText(progress)}</div>
    </div>
  );
}

export function UpdatePanel(props: { expanded: boolean; onExpand(): void; onCollapse(): void; checkRequest: number }) {
  const [state, setStateValue] = useState<UpdateState>('idle');
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<TransferProgress | null>(null);
  const [error, setError] = useState('');
  const [banner, setBanner] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const stateRef = useRef<UpdateState>('idle');
  const infoRef = useRef<UpdateInfo | null>(null);
  const setState = (s: UpdateState) => {
    stateRef.current = s;
    setStateValue(s);
  };
  const setInfoBoth = (i: UpdateInfo | null) => {
    infoRef.current = i;
    setInfo(i);
  };

  useEffect(() => {
    const offs = [
      listen<UpdateInfo>('update-available', (i) => {
        if (!acceptsAnnouncement(stateRef.current)) return;
        setInfoBoth(i);
        setState('available');
        setBanner(true);
      }),
      listen<TransferProgress>('update-download-progress', (p) => setProgress(p)),
    ];
    invoke<boolean>('pending_update').then(
      (pending) => {
        if (pending) {
          setState('ready');
          setBanner(true);
        }
      },
      (e) => console.error('could not read the pending update:', e),
    );
    return () => offs.forEach((off) => off());
  }, []);

  const check = async () => {
    const s = stateRef.current;
    if (s === 'downloading' || s === 'ready' || s === 'checking') return;
    setError('');
    setState('checking');
    setInfoBoth(null);
    try {
      const answer = await invoke<UpdateInfo | null>('check_for_updates');
      if (answer) {
        setInfoBoth(answer);
        setState('available');
        setBanner(true);
      } else setState('current');
    } catch (e) {
      setError(String(e));
      setState('error');
    }
  };

  useEffect(() => {
    if (props.checkRequest > 0) check();
  }, [props.checkRequest]);

  const download = async () => {
    const url = infoRef.current?.download_url;
    const size = infoRef.current?.download_size ?? null;
    if (!url) return;
    setState('downloading');
    setProgress(null);
    setError('');
    try {
      await invoke('download_update', { url, size });
      setState('ready');
      setBanner(true);
    } catch (e) {
      setError(String(e));
      setState('error');
    }
  };

  const releaseNotes = () => {
    if (info?.release_url) invoke('open_url', { url: info.release_url }).catch((e) => setError(String(e)));
  };

  const apply = async () => {
    setConfirming(false);
    try {
      await invoke('apply_update');
    } catch (e) {
      setError(String(e));
    }
  };

  if (!props.expanded) {
    if (!banner) return null;
    return (
      <div class="update-banner" role="region" aria-label="App update">
        <IconSparkle size={16} />
        <span class="banner-text">{bannerText(state, info)}</span>
        <span class="spacer" />
        <button type="button" class="button ghost small" onClick={() => setBanner(false)}>
          Dismiss
        </button>
        <button type="button" class="button primary small" onClick={props.onExpand}>
          Review update
        </button>
      </div>
    );
  }

  const subtitle = panelSubtitle(state, info);
  return (
    <section class="update-panel" aria-label="App updates">
      <div class="update-card">
        <div class={`update-icon${state === 'error' ? ' danger' : ''}`}>
          {state === 'error' ? <IconAlert size={28} /> : state === 'downloading' ? <IconDownload size={28} /> : <IconSparkle size={28} />}
        </div>
        <h1>{panelTitle(state, info)}</h1>
        {subtitle && <p class="subtitle">{subtitle}</p>}
        {state === 'checking' && <div class="spinner" aria-hidden="true" />}
        {state === 'downloading' && <Meter label="Downloading update" progress={progress} />}
        {error && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
        {confirming ? (
          <div class="confirm" role="alertdialog" aria-label="Restart to update?">
            <h2>Restart to update?</h2>
            <p class="subtitle">Marbloft will close and reopen after installation.</p>
            <div class="row-actions">
              <button type="button" class="button ghost" onClick={() => setConfirming(false)}>
                Cancel
              </button>
              <button type="button" class="button primary" onClick={apply}>
                Restart Marbloft
              </button>
            </div>
          </div>
        ) : (
          <div class="row-actions center">
            <button type="button" class="button ghost" onClick={props.onCollapse}>
              Back to Marbloft
            </button>
            {state === 'available' && (
              <>
                <button type="button" class="button secondary" onClick={releaseNotes} disabled={!info?.release_url}>
                  Release notes
                </button>
                {info?.download_url && (
                  <button type="button" class="button primary" onClick={download}>
                    Download update
                  </button>
                )}
              </>
            )}
            {state === 'ready' && (
              <button type="button" class="button primary" onClick={() => setConfirming(true)}>
                Restart and install
              </button>
            )}
            {state === 'error' && (
              <button type="button" class="button primary" onClick={() => (info?.download_url ? download() : check())}>
                Try again
              </button>
            )}
          </div>
        )}
      </div>
    </section>
  );
}
