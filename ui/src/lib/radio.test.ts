import { describe, expect, it } from 'vitest';
import { radioStep } from './radio';

const choices = [{ value: 'a' }, { value: 'b', disabled: true }, { value: 'c' }];

describe('radioStep', () => {
  it.each([
    ['a', 'ArrowRight', 'c'],
    ['c', 'ArrowRight', 'a'],
    ['a', 'ArrowLeft', 'c'],
    ['c', 'ArrowUp', 'a'],
    ['a', 'Enter', null],
  ])('%s %s -> %s', (cur, key, out) => expect(radioStep(choices, cur, key)).toBe(out));
  it('stays when nothing else is enabled', () => expect(radioStep([{ value: 1 }, { value: 2, disabled: true }], 1, 'ArrowRight')).toBe(null));
});
