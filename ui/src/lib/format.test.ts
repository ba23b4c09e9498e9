import { describe, expect, it } from 'vitest';
import { formatBytes, formatElapsed, progressPercent, progressText, tickLabels } from './format';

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

describe('tickLabels', () => {
  // Every sixth of 25 ticks over the clip, as the timeline labels them.
  const majors = (d: number) => [0, 6, 12, 18, 24].map((i) => (i / 24) * d);
  it.each([
    [2.5, ['00:00.0', '00:00.6', '00:01.3', '00:01.9', '00:02.50']],
    [60, ['00:00', '00:15', '00:30', '00:45', '01:00.00']],
    [11.5, ['00:00', '00:03', '00:06', '00:09', '00:11.50']],
    [0.2, ['00:00.00', '00:00.05', '00:00.10', '00:00.15', '00:00.20']],
    [4.1, ['00:00', '00:01', '00:02', '00:03', '00:04.10']],
  ])('%s s', (d, labels) => expect(tickLabels(majors(d))).toEqual(labels));
  it('never repeats a label', () => {
    for (let d = 0.1; d < 30; d += 0.37) {
      const labels = tickLabels(majors(d));
      expect(new Set(labels).size, `${d} s: ${labels}`).toBe(labels.length);
    }
  });
});
