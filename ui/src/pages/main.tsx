// The main window page: loading screen, start-up check, setup screens and the workspace.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { capabilities, invoke, type Capabilities } from '../bridge';
import { applyTheme } from '../lib/theme';
import type { Config } from '../lib/types';
import { FfmpegSetup } from '../setup/FfmpegSetup';
import { ShortcutSetup } from '../setup/ShortcutSetup';
import { TitleBar } from '../workspace/TitleBar';
import { WorkspaceShell } from '../workspace/WorkspaceShell';
import '../styles/theme.css';
import '../styles/shared.css';
import '../styles/main.css';

interface Status { ffmpeg: 'ready' | 'missing'; needs_first_run: boolean }

type Screen =
  | { kind: 'loading' }
  | { kind: 'ffmpeg' }
  | { kind: 'shortcuts' }
  | { kind: 'workspace'; config: Config | null; capabilities: Capabilities };

function Loading() {
  return (
    <main class="setup">
      <div class="loading" role="status">
        <div class="spinner" aria-hidden="true" />
        <h1>Opening Marbloft</h1>
        <p class="subtitle">Checking the encoder and recording settings.</p>
      </div>
    </main>
  );
}

// The page stays unpainted until its theme is known (main.css), so a light theme does not show
// the dark tokens first; the window's own background already has the theme's colour.
invoke<Config>('get_config').then(
  (c) => applyTheme(c.theme),
  () => applyTheme('dark'),
);
setTimeout(() => {
  if (!document.documentElement.dataset.theme) applyTheme('dark');
}, 1500);

function Root() {
  const [screen, setScreen] = useState<Screen>({ kind: 'loading' });

  const startUp = async () => {
    setScreen({ kind: 'loading' });
    let status: Status;
    try {
      status = await invoke<Status>('get_status');
    } catch {
      setScreen({ kind: 'ffmpeg' });
      return;
    }
    let config: Config | null = null;
    try {
      config = await invoke<Config>('get_config');
      applyTheme(config.theme);
    } catch {
      applyTheme('dark');
    }
    if (status.ffmpeg === 'missing') setScreen({ kind: 'ffmpeg' });
    else if (status.needs_first_run) setScreen({ kind: 'shortcuts' });
    else setScreen({ kind: 'workspace', config, capabilities: await capabilities() });
  };

  useEffect(() => {
    startUp();
  }, []);

  if (screen.kind === 'workspace') return <WorkspaceShell initialConfig={screen.config} capabilities={screen.capabilities} />;
  return (
    <div class="shell">
      <TitleBar />
      <div class="body">
        {screen.kind === 'loading' && <Loading />}
        {screen.kind === 'ffmpeg' && <FfmpegSetup onDone={startUp} />}
        {screen.kind === 'shortcuts' && <ShortcutSetup onDone={startUp} />}
      </div>
    </div>
  );
}

render(<Root />, document.getElementById('app')!);
