// The drawn title bar: drag region, navigation, settings and the window controls.
import { useEffect, useRef, useState } from 'preact/hooks';
import { currentWindow } from '../bridge';
import { IconClose, IconMark, IconMaximize, IconMinimize, IconRestore, IconSettings } from '../lib/icons';

export interface TitleNav {
  view: 'capture' | 'editor' | 'settings';
  captureEnabled: boolean;
  editorEnabled: boolean;
  settingsEnabled: boolean;
  onCapture(): void;
  onEditor(): void;
  onSettings(): void;
}

export function TitleBar({ nav }: { nav?: TitleNav }) {
  const [maximized, setMaximized] = useState(false);
  const [notice, setNotice] = useState('');
  const latest = useRef(0);

  useEffect(() => {
    const query = () => {
      const id = ++latest.current;
      currentWindow.isMaximized().then(
        (m) => {
          if (id === latest.current) setMaximized(!!m);
        },
        () => {},
      );
    };
    query();
    return currentWindow.onResized(query);
  }, []);

  const op = (run: () => Promise<unknown>) => () => {
    run().catch((e) => setNotice(String(e)));
  };

  // Left button on the bar outside its buttons drags once the pointer moves; a double click
  // toggles maximize. The drag waits for movement because the window manager takes the pointer
  // when a move starts, and the second click of a double click would never reach the page.
  const onBar = (e: MouseEvent) => e.button === 0 && !(e.target as HTMLElement).closest('button');
  const onMouseDown = (e: MouseEvent) => {
    if (!onBar(e) || e.detail >= 2) return;
    const x = e.screenX;
    const y = e.screenY;
    const move = (m: MouseEvent) => {
      if ((m.buttons & 1) === 0) return stop();
      if (Math.abs(m.screenX - x) + Math.abs(m.screenY - y) < 4) return;
      stop();
      op(currentWindow.startDragging)();
    };
    const stop = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', stop);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', stop);
  };
  const onDoubleClick = (e: MouseEvent) => {
    if (onBar(e)) op(currentWindow.toggleMaximize)();
  };

  return (
    <>
      <header class="titlebar" onMouseDown={onMouseDown} onDblClick={onDoubleClick} data-drag-region>
        <div class="brand">
          <IconMark />
          <span>Marbloft</span>
        </div>
        {nav && (
          <nav class="nav" aria-label="Workspace">
            <button
              type="button"
              class={`nav-tab${nav.view === 'capture' ? ' active' : ''}`}
              aria-current={nav.view === 'capture' ? 'page' : undefined}
              disabled={!nav.captureEnabled}
              onClick={nav.onCapture}
            >
              Capture
            </button>
            <button
              type="button"
              class={`nav-tab${nav.view === 'editor' ? ' active' : ''}`}
              aria-current={nav.view === 'editor' ? 'page' : undefined}
              disabled={!nav.editorEnabled}
              onClick={nav.onEditor}
            >
              Editor
            </button>
          </nav>
        )}
        <div class="spacer" />
        {nav && (
          <button
            type="button"
            class={`icon-button settings-button${nav.view === 'settings' ? ' active' : ''}`}
            title="Settings"
            aria-label="Settings"
            aria-pressed={nav.view === 'settings'}
            disabled={!nav.settingsEnabled}
            onClick={nav.onSettings}
          >
            <IconSettings />
          </button>
        )}
        <div class="window-controls">
          <button type="button" class="window-control" title="Minimize" aria-label="Minimize" onClick={op(currentWindow.minimize)}>
            <IconMinimize />
          </button>
          <button
            type="button"
            class="window-control"
            title={maximized ? 'Restore' : 'Maximize'}
            aria-label={maximized ? 'Restore' : 'Maximize'}
            onClick={op(currentWindow.toggleMaximize)}
          >
            {maximized ? <IconRestore /> : <IconMaximize />}
          </button>
          <button type="button" class="window-control close" title="Close" aria-label="Close" onClick={op(currentWindow.close)}>
            <IconClose />
          </button>
        </div>
      </header>
      {notice && (
        <div class="window-notice" role="alert">
          <span>{notice}</span>
          <button type="button" class="link-button" aria-label="Dismiss" onClick={() => setNotice('')}>
            Dismiss
          </button>
        </div>
      )}
    </>
  );
}
