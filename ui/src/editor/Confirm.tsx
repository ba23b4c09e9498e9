// A modal question with a cancel and a confirm button.
import { useEffect, useRef } from 'preact/hooks';

export interface Question {
  title: string;
  text: string;
  confirm: string;
  danger?: boolean;
  onConfirm(): void;
  onCancel?(): void;
}

export function Confirm({ question, onClose }: { question: Question; onClose(): void }) {
  const cancelButton = useRef<HTMLButtonElement>(null);
  const cancel = () => {
    onClose();
    question.onCancel?.();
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
  }, [question]);
  return (
    <div class="modal-backdrop">
      <div class="modal" role="alertdialog" aria-modal="true" aria-labelledby="confirm-title" aria-describedby="confirm-text">
        <h2 id="confirm-title">{question.title}</h2>
        <p id="confirm-text" class="modal-text">{question.text}</p>
        <div class="modal-actions">
          <button type="button" class="btn ghost" ref={cancelButton} onClick={cancel}>Cancel</button>
          <button type="button" class={`btn ${question.danger ? 'danger' : 'primary'}`} onClick={() => {
            onClose();
            question.onConfirm();
          }}>{question.confirm}</button>
        </div>
      </div>
    </div>
  );
}
