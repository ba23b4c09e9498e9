import { describe, expect, it } from 'vitest';
import { formatBytes, formatElapsed, progressPercent, progressText } from './format';

describe('formatElapsed', () => {
  it.each([
    [0, '00:00.00'],
    [1.5, '00:01.50'],
    [59.999, '00:59.99'],
    [60, '01:00.00'],
    [75.25, '01:15.25'],
    [605.1, '10:05.10'],
    [-3, '00:00.00'],
  ])('%s s -> %s', (s, text) => expect(formatElapsed(s)).toBe(text));
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
    [1073741824, '1.00 GB'],
    [2.5 * 1073741824, '2.50 GB'],
  ])('%s -> %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('progress', () => {
  it.each([
    [null, 'Connecting...', null],
    [{ downloaded: 512, total: null }, '512 B downloaded', null],
    [{ downloaded: 1048576, total: 4194304 }, '1.0 MB of 4.0 MB', 25],
    [{ downloaded: 10, total: 0 }, '10 B downloaded', null],
  ])('%j', (p, text, pct) => {
    expect(progressText(p)).toBe(text);
    expect(progressPercent(p)).toBe(pct);
  });
});
