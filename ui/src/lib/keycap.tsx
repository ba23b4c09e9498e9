// A shortcut text drawn as key caps.
import { shortcutParts } from './shortcut';

export function KeyCaps({ text, label }: { text: string; label?: string }) {
  return (
    <span class="keycaps" aria-label={label ?? text} role="img">
      {shortcutParts(text).map((p, i) => (
        <kbd key={i}>{p}</kbd>
      ))}
    </span>
  );
}
