// A modal question with a cancel and a confirm button.
import { useEffect, useRef } from 'preact/hooks';

export interface ConfirmSpec {
  title: string;
  text: string;
  confirm: string;
  danger?: boolean;
  onConfirm(): void;
  onCancel?(): void;
}

export function Confirm({ spec, onClose }: { spec: ConfirmSpec; onClose(): void }) {
  const cancelButton = useRef<HTMLButtonElement>(null);
  const cancel = () => {
    onClose();
    spec.onCancel?.();
  };
  useEffect(() => {
    cancelButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        cancel();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [spec]);
  return (
    <div class="modal-backdrop">
      <div class="modal" role="alertdialog" aria-modal="true" aria-labelledby="confirm-title" aria-describedby="confirm-text">
        <h2 id="confirm-title">{spec.title}</h2>
        <p id="confirm-text" class="modal-text">{spec.text}</p>
        <div class="modal-actions">
          <button type="button" class="btn ghost" ref={cancelButton} onClick={cancel}>Cancel</button>
          <button type="button" class={`btn ${spec.danger ? 'danger' : 'primary'}`} onClick={() => {
            onClose();
            spec.onConfirm();
          }}>{spec.confirm}</button>
        </div>
      </div>
    </div>
  );
}
