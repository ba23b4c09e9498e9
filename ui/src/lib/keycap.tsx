// A shortcut text drawn as key caps.
import { shortcutParts } from './shortcut';

export function KeyCaps({ text, label, single }: { text: string; label?: string; single?: boolean }) {
  if (single) {
    return (
      <span class="keycaps" aria-label={label ?? text} role="img">
        <kbd>{shortcutParts(text).join('+')}</kbd>
      </span>
    );
  }
  return (
    <span class="keycaps" aria-label={label ?? text} role="img">
      {shortcutParts(text).map((p, i) => (
        <kbd key={i}>{p}</kbd>
      ))}
    </span>
  );
}
