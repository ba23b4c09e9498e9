// Toolbar layout of the capture-frame page by page width (CSS pixels): the shortcut goes below
// 320 px, the button words below 263 px, the size text and grip shrink below 184 px.
export function toolbarLayout(width: number) {
  return { shortcut: width >= 320, words: width >= 263, compact: width < 184 };
}
