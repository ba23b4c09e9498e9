// A shortcut field: shows the shortcut as key caps (or "Assign"), listens for the next key
// press when clicked and offers a clear button.
import { useEffect, useState } from 'preact/hooks';
import { capabilities } from '../bridge';
import { shortcutNote } from '../lib/capabilities';
import { IconClose } from '../lib/icons';
import { KeyCaps } from '../lib/keycap';
import { shortcutFromKey } from '../lib/shortcut';

export function ShortcutInput(props: { label: string; value: string | null; disabled?: boolean; onChange(v: string | null): void }) {
  const [listening, setListening] = useState(false);

  const onKeyDown = (e: KeyboardEvent) => {
    if (!listening) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape') {
      setListening(false);
      return;
    }
    const text = shortcutFromKey(e);
    if (!text) return;
    props.onChange(text);
    setListening(false);
  };

  return (
    <div class={`shortcut-input${listening ? ' listening' : ''}`}>
      <button
        type="button"
        class="shortcut-button"
        aria-label={`${props.label}: ${listening ? 'Press keys' : (props.value ?? 'Assign')}`}
        disabled={props.disabled}
        onClick={() => setListening(true)}
        onKeyDown={onKeyDown}
        onBlur={() => setListening(false)}
      >
        {listening ? (
          <span class="listening-text">Press keys</span>
        ) : props.value ? (
          <KeyCaps text={props.value} />
        ) : (
          <span class="placeholder">Assign</span>
        )}
      </button>
      {props.value && !listening && (
        <button
          type="button"
          class="icon-button small"
          aria-label={`Clear shortcut for ${props.label}`}
          title={`Clear shortcut for ${props.label}`}
          disabled={props.disabled}
          onClick={() => props.onChange(null)}
        >
          <IconClose size={13} />
        </button>
      )}
    </div>
  );
}

// Where shortcuts cannot reach Marbloft in the background, a note that says so and how to bind
// the commands instead; null elsewhere (and until the program has answered).
export function useShortcutNote(): string | null {
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    capabilities().then((c) => live && setNote(shortcutNote(c)));
    return () => {
      live = false;
    };
  }, []);
  return note;
}
