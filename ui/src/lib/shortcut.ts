// Shortcut texts as stored in the configuration's `hotkeys` fields.

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS', 'Super', 'Hyper']);

// Modifiers in the order Ctrl, Alt, Shift, Meta, then the key, joined by "+"; null for a
// press of modifiers only.
export function shortcutFromKey(e: KeyLike): string | null {
  if (!e.key || MODIFIER_KEYS.has(e.key) || e.key === 'Dead' || e.key === 'Unidentified') return null;
  const key = e.key === ' ' || e.key === 'Spacebar' ? 'Space' : e.key.length === 1 ? e.key.toUpperCase() : e.key;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Meta');
  parts.push(key);
  return parts.join('+');
}

// The parts of a shortcut text for key caps ("Ctrl+Shift+R" -> ["Ctrl", "Shift", "R"]; "Ctrl++" keeps "+").
export function shortcutParts(text: string): string[] {
  const parts = text.split('+');
  const out: string[] = [];
  for (let i = 0; i < parts.length; i++) {
    if (parts[i] === '' && i + 1 < parts.length && parts[i + 1] === '') {
      out.push('+');
      i++;
    } else if (parts[i] !== '') out.push(parts[i]);
  }
  return out;
}

export const DUPLICATE_SHORTCUTS = 'Multiple actions assigned to the same key - each hotkey must be unique';

export interface Shortcuts { start: string | null; stop: string | null; pause: string | null; area?: string | null }

// True when two of the set shortcuts are equal.
export function hasDuplicateShortcuts(s: Shortcuts): boolean {
  const set = [s.start, s.stop, s.pause, s.area].filter((v): v is string => !!v);
  return new Set(set).size !== set.length;
}

export interface HotkeyResult { start_ok: boolean; stop_ok: boolean; pause_ok: boolean; area_ok?: boolean | null }

// "start", "stop", "pause", "select area" for the registrations that failed, in that order,
// joined by ", ".
export function failedShortcutNames(r: HotkeyResult | null | undefined): string {
  if (!r) return '';
  const names: string[] = [];
  if (r.start_ok === false) names.push('start');
  if (r.stop_ok === false) names.push('stop');
  if (r.pause_ok === false) names.push('pause');
  if (r.area_ok === false) names.push('select area');
  return names.join(', ');
}

export function firstRunRegistrationText(names: string): string {
  return `${names} - hotkey may be in use by another app. try different keys.`;
}

export function settingsRegistrationText(names: string): string {
  return `Could not register the ${names} shortcuts. Your settings were kept.`;
}
