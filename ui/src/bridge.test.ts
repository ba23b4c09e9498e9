import { describe, expect, it } from 'vitest';
import { encodePath, errorText, labelForPath } from './bridge';

describe('bridge helpers', () => {
  it('finds the window label from the document path', () => {
    const cases: [string, string][] = [
      ['/index.html', 'main'], ['/', 'main'], ['/overlay.html', 'overlay'], ['/overlay', 'overlay'],
      ['/picker.html', 'picker'], ['/anything', 'main'],
    ];
    for (const [path, label] of cases) expect(labelForPath(path)).toBe(label);
  });

  it('encodes file paths segment by segment so they cannot change the address', () => {
    expect(encodePath('/app/temp/a b#?.mp4')).toBe('/app/temp/a%20b%23%3F.mp4');
    expect(encodePath('C:\\app\\x.png')).toBe('/C%3A/app/x.png');
  });

  it('shows error replies as their text', () => {
    expect(errorText('a capture is already running')).toBe('a capture is already running');
    expect(errorText({ error: 'unknown command: x' })).toBe('unknown command: x');
  });
});
