// Small form controls shared by the workspace and the settings view.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { focusRadio, radioStep } from '../lib/radio';

let nextId = 0;
// An element id that stays the same for the life of the component.
export function useUid(prefix: string): string {
  const [id] = useState(() => `${prefix}-${++nextId}`);
  return id;
}

export function Toggle(props: {
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onChange(v: boolean): void;
}) {
  return (
    <label class={`toggle-row${props.disabled ? ' disabled' : ''}`}>
      <span class="toggle-text">
        <span class="toggle-label">{props.label}</span>
        {props.hint && <span class="hint">{props.hint}</span>}
      </span>
      <input
        type="checkbox"
        role="switch"
        class="switch"
        checked={props.checked}
        disabled={props.disabled}
        aria-checked={props.checked}
        onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)}
      />
    </label>
  );
}

export interface Choice<T> { value: T; label: string; disabled?: boolean }

// A segmented choice (radio group) for a few short options.
export function Segmented<T extends string | number>(props: {
  label: string;
  value: T;
  choices: Choice<T>[];
  disabled?: boolean;
  onChange(v: T): void;
  hideLabel?: boolean;
}) {
  return (
    <div class="field">
      {!props.hideLabel && <span class="field-label" aria-hidden="true">{props.label}</span>}
      <div
        class="segmented"
        role="radiogroup"
        aria-label={props.label}
        onKeyDown={(e) => {
          const next = props.disabled ? null : radioStep(props.choices, props.value, e.key);
          if (next === null) return;
          e.preventDefault();
          props.onChange(next);
          focusRadio(e.target as HTMLElement, props.choices.findIndex((c) => c.value === next));
        }}
      >
        {props.choices.map((c) => (
          <button
            type="button"
            role="radio"
            key={String(c.value)}
            tabIndex={c.value === props.value ? 0 : -1}
            aria-checked={c.value === props.value}
            class={c.value === props.value ? 'selected' : ''}
            disabled={props.disabled || c.disabled}
            onClick={() => props.onChange(c.value)}
          >
            {c.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export function Select<T extends string | number>(props: {
  label: string;
  hint?: string;
  value: T;
  choices: Choice<T>[];
  disabled?: boolean;
  hideLabel?: boolean;
  onChange(v: T): void;
}) {
  const id = useUid('select');
  return (
    <div class="field">
      {!props.hideLabel && <label class="field-label" for={id}>{props.label}</label>}
      {props.hint && !props.hideLabel && <span class="hint">{props.hint}</span>}
      <select
        id={id}
        aria-label={props.hideLabel ? props.label : undefined}
        class="select"
        value={String(props.value)}
        disabled={props.disabled}
        onChange={(e) => {
          const raw = (e.currentTarget as HTMLSelectElement).value;
          const found = props.choices.find((c) => String(c.value) === raw);
          if (found) props.onChange(found.value);
        }}
      >
        {props.choices.map((c) => (
          <option key={String(c.value)} value={String(c.value)} disabled={c.disabled}>
            {c.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export function Card(props: { title?: string; children: ComponentChildren; class?: string; actions?: ComponentChildren }) {
  return (
    <section class={`card ${props.class ?? ''}`}>
      {(props.title || props.actions) && (
        <div class="card-head">
          {props.title && <h2 class="card-title">{props.title}</h2>}
          {props.actions}
        </div>
      )}
      {props.children}
    </section>
  );
}
