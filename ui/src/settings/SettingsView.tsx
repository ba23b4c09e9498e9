// The settings view: sections, change detection, saving and diagnostics.
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { dialog, invoke } from '../bridge';
import { IconFolder, IconInfo, IconKeyboard, IconRecord, IconSettings, IconDownload } from '../lib/icons';
import {
  DUPLICATE_SHORTCUTS, failedShortcutNames, hasDuplicateShortcuts, settingsRegistrationText, type HotkeyResult,
} from '../lib/shortcut';
import { applyTheme } from '../lib/theme';
import type { Config } from '../lib/types';
import { Segmented, Select, Toggle, useUid } from '../workspace/Controls';
import { codecLabel, configChanged, normalOutputDir, readableLog, type Codecs } from './model';
import { ShortcutInput, useShortcutNote } from './ShortcutInput';

type Section = 'capture' | 'export' | 'shortcuts' | 'files' | 'system' | 'diagnostics';

const SECTIONS: { id: Section; title: string; subtitle: string; Icon: typeof IconInfo }[] = [
  { id: 'capture', title: 'Capture', subtitle: 'Choose defaults for new recordings.', Icon: IconRecord },
  { id: 'export', title: 'Export', subtitle: 'Set format and encoding defaults for new clips.', Icon: IconDownload },
  { id: 'shortcuts', title: 'Shortcuts', subtitle: 'Control recording from the keyboard.', Icon: IconKeyboard },
  { id: 'files', title: 'Files', subtitle: 'Set where new exports are saved.', Icon: IconFolder },
  { id: 'system', title: 'System', subtitle: 'Manage appearance and app updates.', Icon: IconSettings },
  { id: 'diagnostics', title: 'Diagnostics', subtitle: 'Check encoder availability and review recent activity.', Icon: IconInfo },
];

interface Diagnostics { app_version: string; data_dir: string; data_dir_note: string; ffmpeg_version: string; log_dir: string; log_tail: string }

// The encoder's version line without its copyright notice.
const encoderText = (v: string) => v.split('\n')[0].replace(/\s+Copyright.*$/, '');

const EXPORT_FPS = [1, 2, 5, 10, 15, 24, 30, 60];
const COUNTDOWNS = [
  { value: 0, label: 'Off' },
  { value: 3, label: '3 s' },
  { value: 5, label: '5 s' },
];

function Row(props: { label: string; hint?: string; children: preact.ComponentChildren; labelFor?: string }) {
  return (
    <div class="setting-row">
      <div class="setting-text">
        {props.labelFor ? (
          <label class="setting-label" for={props.labelFor}>{props.label}</label>
        ) : (
          <span class="setting-label">{props.label}</span>
        )}
        {props.hint && <span class="hint">{props.hint}</span>}
      </div>
      <div class="setting-control">{props.children}</div>
    </div>
  );
}

export function SettingsView(props: { onClose(): void; onCheckUpdates(): void }) {
  const [snapshot, setSnapshot] = useState<Config | null>(null);
  const [edited, setEdited] = useState<Config | null>(null);
  const [codecs, setCodecs] = useState<Codecs | null>(null);
  const [section, setSection] = useState<Section>('capture');
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState('');
  const [diag, setDiag] = useState<Diagnostics | null>(null);
  const shortcutNote = useShortcutNote();

  useEffect(() => {
    invoke<Config>('get_config').then(
      (c) => {
        setSnapshot(c);
        setEdited(structuredClone(c));
      },
      (e) => setMessage(String(e)),
    );
    invoke<Codecs>('codec_availability').then(setCodecs, () => setCodecs(null));
  }, []);

  const loadDiagnostics = () =>
    invoke<Diagnostics>('diagnostics_info').then(setDiag, (e) => setMessage(String(e)));
  useEffect(() => {
    if (section === 'diagnostics') loadDiagnostics();
  }, [section]);

  // The document theme follows the edited theme at once.
  useLayoutEffect(() => {
    if (edited) applyTheme(edited.theme);
  }, [edited?.theme]);

  // The uniqueness message goes as soon as the shortcuts are unique again.
  useEffect(() => {
    if (edited && message === DUPLICATE_SHORTCUTS && !hasDuplicateShortcuts(edited.hotkeys)) setMessage('');
  }, [edited?.hotkeys.start, edited?.hotkeys.stop, edited?.hotkeys.pause]);

  const changed = !!snapshot && !!edited && configChanged(snapshot, edited);
  const update = (f: (c: Config) => void) =>
    setEdited((c) => {
      if (!c) return c;
      const next = structuredClone(c);
      f(next);
      return next;
    });

  const save = async () => {
    if (!edited) return;
    setMessage('');
    if (hasDuplicateShortcuts(edited.hotkeys)) {
      setMessage(DUPLICATE_SHORTCUTS);
      return;
    }
    setSaving(true);
    try {
      const toSave: Config = { ...edited, output_dir: normalOutputDir(edited.output_dir) };
      const answer = await invoke<{ hotkey_result?: HotkeyResult }>('save_config', { config: toSave });
      const names = failedShortcutNames(answer?.hotkey_result);
      if (names) {
        setMessage(settingsRegistrationText(names));
        return;
      }
      setSnapshot(toSave);
      props.onClose();
    } catch (e) {
      setMessage(String(e));
    } finally {
      setSaving(false);
    }
  };

  const close = () => {
    if (saving) return;
    if (snapshot) applyTheme(snapshot.theme);
    props.onClose();
  };

  const browse = async () => {
    if (!edited) return;
    try {
      const chosen = await dialog.open({ directory: true, title: 'Choose location', defaultPath: edited.output_dir ?? undefined });
      if (chosen) update((c) => (c.output_dir = chosen));
    } catch (e) {
      setMessage(String(e));
    }
  };

  const current = SECTIONS.find((s) => s.id === section)!;
  const c = edited;
  const folderId = useUid('folder');

  return (
    <div class="settings">
      <nav class="settings-nav" aria-label="Settings">
        <div class="settings-nav-title">Settings</div>
        {SECTIONS.map(({ id, title, Icon }) => (
          <button
            type="button"
            key={id}
            class={`settings-nav-item${id === section ? ' active' : ''}`}
            aria-current={id === section ? 'page' : undefined}
            onClick={() => setSection(id)}
          >
            <Icon size={16} />
            {title}
          </button>
        ))}
      </nav>
      <div class="settings-main">
        <div class="settings-scroll">
          <div class="view-head">
            <h1>{current.title}</h1>
            <p class="subtitle">{current.subtitle}</p>
          </div>
          {!c ? (
            <p class="muted">Loading...</p>
          ) : (
            <div class="settings-group">
              {section === 'capture' && (
                <>
                  <Row label="Export frame rate" hint="Preselected when you finish a recording.">
                    <Select
                      hideLabel
                      label="Export frame rate"
                      value={c.capture.default_fps}
                      choices={EXPORT_FPS.map((v) => ({ value: v, label: `${v} FPS` }))}
                      onChange={(v) => update((x) => (x.capture.default_fps = v))}
                    />
                  </Row>
                  <Toggle
                    label="Limit capture frame rate"
                    hint="Record at the selected rate instead of the display rate."
                    checked={c.capture.limit_capture_fps}
                    onChange={(v) => update((x) => (x.capture.limit_capture_fps = v))}
                  />
                  <Row label="Resolution" hint="Auto caps the longest side at 1920 px.">
                    <Segmented
                      label="Resolution"
                      hideLabel
                      value={c.capture.capture_quality}
                      choices={[
                        { value: 'auto', label: 'Auto' },
                        { value: 'full', label: 'Full' },
                      ]}
                      onChange={(v) => update((x) => (x.capture.capture_quality = v))}
                    />
                  </Row>
                  <Toggle
                    label="Record mouse pointer"
                    checked={c.capture.capture_cursor}
                    onChange={(v) => update((x) => (x.capture.capture_cursor = v))}
                  />
                  <Toggle
                    label="Record system audio"
                    checked={c.capture.capture_audio}
                    onChange={(v) => update((x) => (x.capture.capture_audio = v))}
                  />
                  <Row label="Countdown" hint="Counted down on the capture frame before recording starts.">
                    <Segmented
                      label="Countdown"
                      hideLabel
                      value={c.capture.countdown_secs ?? 0}
                      choices={COUNTDOWNS}
                      onChange={(v) => update((x) => (x.capture.countdown_secs = v))}
                    />
                  </Row>
                  <Toggle
                    label="Hide Marbloft while recording the display"
                    hint="The window comes back when the recording stops. Needs a Stop shortcut."
                    checked={c.capture.hide_while_recording ?? true}
                    onChange={(v) => update((x) => (x.capture.hide_while_recording = v))}
                  />
                </>
              )}
              {section === 'export' && (
                <>
                  <Row label="Default format" hint="Preselected when you finish a recording.">
                    <Segmented
                      label="Default format"
                      hideLabel
                      value={c.export.default_format}
                      choices={[
                        { value: 'mp4', label: 'MP4' },
                        { value: 'webm', label: 'WebM' },
                        { value: 'gif', label: 'GIF' },
                      ]}
                      onChange={(v) => update((x) => (x.export.default_format = v))}
                    />
                  </Row>
                  <Toggle
                    label="Start from the last export"
                    hint="A new clip takes the last format, target size and GIF priority you chose instead of these defaults."
                    checked={c.export.remember_last !== false}
                    onChange={(v) => update((x) => (x.export.remember_last = v))}
                  />
                  <h3 class="group-title">Advanced encoding</h3>
                  <Row label="GIF dithering">
                    <Select
                      hideLabel
                      label="GIF dithering"
                      value={c.export.gif_dither}
                      choices={[
                        { value: 'floyd_steinberg', label: 'Floyd-Steinberg' },
                        { value: 'bayer', label: 'Bayer' },
                        { value: 'none', label: 'None' },
                      ]}
                      onChange={(v) => update((x) => (x.export.gif_dither = v))}
                    />
                  </Row>
                  <Row label="MP4 codec">
                    <Segmented
                      label="MP4 codec"
                      hideLabel
                      value={c.export.mp4_codec}
                      choices={(['h264', 'h265'] as const).map((v) => ({ value: v, ...codecLabel(v, codecs) }))}
                      onChange={(v) => update((x) => (x.export.mp4_codec = v))}
                    />
                  </Row>
                  <Row label="WebM codec">
                    <Segmented
                      label="WebM codec"
                      hideLabel
                      value={c.export.webm_codec}
                      choices={(['vp9', 'av1'] as const).map((v) => ({ value: v, ...codecLabel(v, codecs) }))}
                      onChange={(v) => update((x) => (x.export.webm_codec = v))}
                    />
                  </Row>
                </>
              )}
              {section === 'shortcuts' && (
                <>
                  {shortcutNote && <p class="hint shortcut-note">{shortcutNote}</p>}
                  {(
                    [
                      ['start', 'Start recording'],
                      ['stop', 'Stop recording'],
                      ['pause', 'Pause / resume'],
                      ['area', 'Select area'],
                    ] as const
                  ).map(([key, label]) => (
                    <Row key={key} label={label}>
                      <ShortcutInput label={label} value={c.hotkeys[key] ?? null} onChange={(v) => update((x) => (x.hotkeys[key] = v))} />
                    </Row>
                  ))}
                </>
              )}
              {section === 'files' && (
                <>
                  <Row label="Default output folder" labelFor={folderId}>
                    <input
                      id={folderId}
                      class="input wide"
                      type="text"
                      placeholder="Next to the program, in output"
                      value={c.output_dir ?? ''}
                      onInput={(e) => update((x) => (x.output_dir = (e.currentTarget as HTMLInputElement).value))}
                    />
                  </Row>
                  <Row label="Choose location">
                    <button type="button" class="button secondary" onClick={browse}>
                      <IconFolder size={15} /> Browse
                    </button>
                  </Row>
                </>
              )}
              {section === 'system' && (
                <>
                  <Row label="Appearance">
                    <Segmented
                      label="Appearance"
                      hideLabel
                      value={c.theme}
                      choices={[
                        { value: 'dark', label: 'Dark' },
                        { value: 'light', label: 'Light' },
                      ]}
                      onChange={(v) => update((x) => (x.theme = v))}
                    />
                  </Row>
                  <Toggle
                    label="Check for updates on launch"
                    checked={c.updates.check_on_launch}
                    onChange={(v) => update((x) => (x.updates.check_on_launch = v))}
                  />
                  <Row label="App updates">
                    <button type="button" class="button secondary" onClick={props.onCheckUpdates}>
                      Check for updates
                    </button>
                  </Row>
                </>
              )}
              {section === 'diagnostics' && (
                <>
                  <Row label="Marbloft">
                    <span class="mono">{diag?.app_version ?? 'Loading...'}</span>
                  </Row>
                  <Row label="Data folder" hint={diag?.data_dir_note}>
                    <span class="mono clip-text" title={diag?.data_dir}>{diag?.data_dir ?? 'Loading...'}</span>
                  </Row>
                  <Row label="Encoder">
                    <span class="mono clip-text" title={diag?.ffmpeg_version}>
                      {diag ? encoderText(diag.ffmpeg_version) : 'Loading...'}
                    </span>
                  </Row>
                  <Row label="Log folder" hint={diag?.log_dir}>
                    <button
                      type="button"
                      class="button secondary"
                      disabled={!diag}
                      onClick={() => invoke('open_log_dir').catch((e) => console.error('could not open the log folder:', e))}
                    >
                      Show logs
                    </button>
                  </Row>
                  <div class="log-block">
                    <div class="log-head">
                      <span class="setting-label">Recent activity</span>
                      <button type="button" class="button ghost small" onClick={loadDiagnostics}>
                        Refresh
                      </button>
                    </div>
                    <pre class="log-tail" tabIndex={0} aria-label="Recent activity">
                      {diag ? readableLog(diag.log_tail) || 'No recent log entries.' : 'Loading...'}
                    </pre>
                  </div>
                </>
              )}
            </div>
          )}
        </div>
        <div class="settings-foot">
          {message && (
            <p class="form-message" role="alert">
              {message}
            </p>
          )}
          <span class="spacer" />
          <button type="button" class="button ghost" disabled={saving} onClick={close}>
            {changed ? 'Cancel' : 'Close'}
          </button>
          {section !== 'diagnostics' && (
            <button type="button" class="button primary" disabled={!changed || saving} onClick={save}>
              {saving ? 'Saving...' : 'Save changes'}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
