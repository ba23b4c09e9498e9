import { describe, expect, it } from 'vitest';
import {
  failedShortcutNames, firstRunRegistrationText, hasDuplicateShortcuts, settingsRegistrationText, shortcutFromKey,
  shortcutParts,
} from './shortcut';

const key = (k: string, mods = '') => ({
  key: k,
  ctrlKey: mods.includes('c'),
  altKey: mods.includes('a'),
  shiftKey: mods.includes('s'),
  metaKey: mods.includes('m'),
});

describe('shortcutFromKey', () => {
  it.each([
    [key('r', 'cs'), 'Ctrl+Shift+R'],
    [key(' '), 'Space'],
    [key('Shift', 's'), null],
    [key('Control', 'c'), null],
    [key('F9'), 'F9'],
    [key('ArrowUp', 'a'), 'Alt+ArrowUp'],
    [key('1', 'mcas'), 'Ctrl+Alt+Shift+Meta+1'],
    [key('é'), 'É'],
    [key('Dead'), null],
  ])('%j -> %s', (e, text) => expect(shortcutFromKey(e)).toBe(text));
});

describe('shortcutParts', () => {
  it.each([
    ['Ctrl+Shift+R', ['Ctrl', 'Shift', 'R']],
    ['F9', ['F9']],
    ['Ctrl++', ['Ctrl', '+']],
  ])('%s', (t, parts) => expect(shortcutParts(t)).toEqual(parts));
});

describe('duplicates and registration texts', () => {
  it.each([
    [{ start: 'F1', stop: 'F2', pause: 'F3' }, false],
    [{ start: 'F1', stop: 'F1', pause: 'F3' }, true],
    [{ start: null, stop: null, pause: 'F3' }, false],
    [{ start: 'F3', stop: null, pause: 'F3' }, true],
  ])('%j duplicate=%s', (s, dup) => expect(hasDuplicateShortcuts(s)).toBe(dup));

  it.each([
    [{ start_ok: true, stop_ok: true, pause_ok: false }, 'pause'],
    [{ start_ok: false, stop_ok: true, pause_ok: false }, 'start, pause'],
    [{ start_ok: true, stop_ok: true, pause_ok: true }, ''],
  ])('%j -> %s', (r, names) => expect(failedShortcutNames(r)).toBe(names));

  it('fills the templates', () => {
    expect(firstRunRegistrationText('pause')).toBe('pause - hotkey may be in use by another app. try different keys.');
    expect(settingsRegistrationText('start, stop')).toBe('Could not register the start, stop shortcuts. Your settings were kept.');
  });
});
