import { describe, expect, it } from 'vitest';
import { toolbarLayout } from './overlay';

describe('toolbarLayout', () => {
  it.each([
    [640, { shortcut: true, words: true, compact: false }],
    [420, { shortcut: true, words: true, compact: false }],
    [419, { shortcut: false, words: true, compact: false }],
    [262, { shortcut: false, words: false, compact: false }],
    [183, { shortcut: false, words: false, compact: true }],
  ])('%s px', (w, out) => expect(toolbarLayout(w)).toEqual(out));
});
