// Arrow-key movement inside a radio group: the next or previous enabled choice, wrapping.
export function radioStep<T>(choices: { value: T; disabled?: boolean }[], current: T, key: string): T | null {
  const dir = key === 'ArrowRight' || key === 'ArrowDown' ? 1 : key === 'ArrowLeft' || key === 'ArrowUp' ? -1 : 0;
  if (!dir || choices.length === 0) return null;
  const start = Math.max(0, choices.findIndex((c) => c.value === current));
  for (let i = 1; i <= choices.length; i++) {
    const c = choices[(start + dir * i + choices.length * i) % choices.length];
    if (!c.disabled) return c.value === current ? null : c.value;
  }
  return null;
}

// Moves the focus to the radio at `index` of the group that holds `from`.
export function focusRadio(from: HTMLElement, index: number): void {
  const radios = from.closest('[role="radiogroup"]')?.querySelectorAll<HTMLElement>('[role="radio"]');
  radios?.[index]?.focus();
}
