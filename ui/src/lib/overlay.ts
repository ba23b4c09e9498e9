// Toolbar layout of the capture-frame page by page width (CSS pixels): the shortcut goes below
// 420 px (so it is shown whole or not at all), the button words below 263 px, the size text and
// grip shrink below 184 px.
export function toolbarLayout(width: number) {
  return { shortcut: width >= 420, words: width >= 263, compact: width < 184 };
}
