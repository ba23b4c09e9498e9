// The first-run shortcut setup screen.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { IconKeyboard } from '../lib/icons';
import {
  DUPLICATE_SHORTCUTS, failedShortcutNames, firstRunRegistrationText, hasDuplicateShortcuts, type HotkeyResult,
  type Shortcuts,
} from '../lib/shortcut';
import type { Config } from '../lib/types';
import { ShortcutInput, useShortcutNote } from '../settings/ShortcutInput';

const ROWS = [
  ['start', 'Start recording'],
  ['stop', 'Stop recording'],
  ['pause', 'Pause / resume'],
] as const;

export function ShortcutSetup({ onDone }: { onDone(): void }) {
  const [keys, setKeys] = useState<Shortcuts>({ start: null, stop: null, pause: null });
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState('');
  const note = useShortcutNote();

  const complete = !!(keys.start && keys.stop && keys.pause);
  // The uniqueness message goes as soon as the shortcuts are unique again.
  useEffect(() => {
    if (message === DUPLICATE_SHORTCUTS && !hasDuplicateShortcuts(keys)) setMessage('');
  }, [keys]);

  const save = async () => {
    setMessage('');
    if (hasDuplicateShortcuts(keys)) {
      setMessage(DUPLICATE_SHORTCUTS);
      return;
    }
    setSaving(true);
    try {
      const config = await invoke<Config>('get_config');
      const next = { ...config, hotkeys: { ...config.hotkeys, ...keys } };
      const answer = await invoke<{ hotkey_result?: HotkeyResult }>('save_config', { config: next });
      const names = failedShortcutNames(answer?.hotkey_result);
      if (names) setMessage(firstRunRegistrationText(names));
      else onDone();
    } catch (e) {
      setMessage(String(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <main class="setup">
      <div class="setup-card">
        <div class="setup-icon">
          <IconKeyboard size={26} />
        </div>
        <h1>Set recording shortcuts</h1>
        <p class="subtitle">{note ?? 'These shortcuts work while Marbloft is in the background.'}</p>
        <div class="shortcut-rows">
          {ROWS.map(([key, label]) => (
            <div class="shortcut-row" key={key}>
              <span class="setting-label">{label}</span>
              <ShortcutInput label={label} value={keys[key]} onChange={(v) => setKeys((k) => ({ ...k, [key]: v }))} />
            </div>
          ))}
        </div>
        {message && (
          <p class="form-message" role="alert">
            {message}
          </p>
        )}
        <button type="button" class="button primary wide" disabled={!complete || saving} onClick={save}>
          {saving ? 'Saving...' : 'Continue to capture'}
        </button>
      </div>
    </main>
  );
}
