import type { Theme } from './types';

// Sets the document's theme attribute that picks the token set of theme.css.
export function applyTheme(theme: Theme | string | null | undefined): void {
  document.documentElement.dataset.theme = theme === 'light' ? 'light' : 'dark';
}
