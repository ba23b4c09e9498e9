// The one way pages reach the native side: commands, events (to and from every page) and the
// window operations a page may use. The transport is picked at run time: WebKit script messages
// inside the desktop program, loopback HTTP with server-sent events under `marbloft serve`.

export type Payload = unknown;
export type Unlisten = () => void;
type EventHandler = (payload: Payload) => void;

export type WindowLabel = 'main' | 'overlay' | 'picker';
export type ResizeDirection =
  | 'North' | 'South' | 'East' | 'West' | 'NorthEast' | 'NorthWest' | 'SouthEast' | 'SouthWest';

export interface Position { x: number; y: number }
export interface Size { width: number; height: number }
// A monitor in physical pixels of the virtual desktop with its scale factor.
export interface MonitorInfo { x: number; y: number; width: number; height: number; scale: number; name: string | null }

// Window notifications delivered to the page of that window only.
export type WindowEventKind = 'moved' | 'resized' | 'scale-changed' | 'focus-changed';

interface Transport {
  readonly name: 'webkit' | 'http';
  call(cmd: string, args: Record<string, unknown>): Promise<Payload>;
  emit(event: string, payload: Payload): Promise<void>;
  windowOp(op: string, args: Record<string, unknown>): Promise<Payload>;
  watch(event: string): void;
  fileUrl(path: string): string;
}

interface WebKitHandler { postMessage(message: unknown): void }

// What the native side calls back into: replies, events and window notifications.
export interface NativeHooks {
  reply(id: number, ok: boolean, value: Payload): void;
  event(name: string, payload: Payload): void;
  windowEvent(kind: WindowEventKind, payload: Payload): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { marbloft?: WebKitHandler } };
    __marbloft?: NativeHooks;
  }
}

const listeners = new Map<string, Set<EventHandler>>();
const windowListeners = new Map<WindowEventKind, Set<EventHandler>>();

function dispatch(map: Map<string, Set<EventHandler>>, name: string, payload: Payload): void {
  for (const handler of [...(map.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`listener for ${name} failed:`, e);
    }
  }
}

// The label of the window a document belongs to, from its path.
export function labelForPath(pathname: string): WindowLabel {
  const file = pathname.split('/').pop() ?? '';
  if (file.startsWith('overlay')) return 'overlay';
  if (file.startsWith('picker')) return 'picker';
  return 'main';
}

// Turns an error reply into the text the page shows as it stands.
export function errorText(value: Payload): string {
  if (typeof value === 'string') return value;
  if (value && typeof value === 'object' && 'error' in value) return String((value as { error: unknown }).error);
  return String(value);
}

function webkitTransport(handler: WebKitHandler): Transport {
  let nextId = 1;
  const pending = new Map<number, { resolve: (v: Payload) => void; reject: (e: string) => void }>();
  window.__marbloft = {
    reply(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(errorText(value));
    },
    event(name, payload) {
      dispatch(listeners, name, payload);
    },
    windowEvent(kind, payload) {
      dispatch(windowListeners as Map<string, Set<EventHandler>>, kind, payload);
    },
  };
  const post = (cmd: string, args: Record<string, unknown>) =>
    new Promise<Payload>((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      handler.postMessage({ id, cmd, args });
    });
  // Local files come from the program's loopback file server when it has one (the WebKitGTK
  // media player reads only http, not the program's own scheme); until it answers, and without
  // one, from the local-file scheme.
  let fileBase: string | null = null;
  post('file:base', {}).then(
    (base) => {
      if (typeof base === 'string') fileBase = base;
    },
    () => {},
  );
  return {
    name: 'webkit',
    call: post,
    emit: async (event, payload) => {
      await post('event:emit', { event, payload });
    },
    windowOp: (op, args) => post(`window:${op}`, args),
    watch: () => {},
    fileUrl: (path) => (fileBase ? `${fileBase}${encodeURIComponent(path)}` : `marbloft-file://localhost${encodePath(path)}`),
  };
}

// Each path segment percent-encoded, slashes kept.
export function encodePath(path: string): string {
  const normal = path.replace(/\\/g, '/');
  const absolute = normal.startsWith('/') ? normal : `/${normal}`;
  return absolute.split('/').map(encodeURIComponent).join('/');
}

function httpTransport(): Transport {
  const fromQuery = new URLSearchParams(location.search).get('token');
  if (fromQuery) sessionStorage.setItem('marbloft-token', fromQuery);
  const token = fromQuery ?? sessionStorage.getItem('marbloft-token') ?? '';
  let source: EventSource | null = null;
  const watched = new Set<string>();

  const post = async (path: string, body: unknown): Promise<Payload> => {
    const res = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Marbloft-Token': token },
      body: JSON.stringify(body ?? {}),
    });
    // Binary answers (image bytes) come as they are, not as JSON.
    if (res.ok && /^image\/|^application\/octet-stream/.test(res.headers.get('Content-Type') ?? '')) {
      return new Uint8Array(await res.arrayBuffer());
    }
    const text = await res.text();
    let value: Payload = null;
    try {
      value = text ? JSON.parse(text) : null;
    } catch {
      value = text;
    }
    if (!res.ok) throw errorText(value);
    return value;
  };

  const scale = () => window.devicePixelRatio || 1;
  // No native windows here: queries answer from the browser, the other operations do nothing.
  const windowOps: Record<string, () => Payload> = {
    scale_factor: () => scale(),
    inner_position: () => ({ x: Math.round(window.screenX * scale()), y: Math.round(window.screenY * scale()) }),
    outer_position: () => ({ x: Math.round(window.screenX * scale()), y: Math.round(window.screenY * scale()) }),
    inner_size: () => ({ width: Math.round(window.innerWidth * scale()), height: Math.round(window.innerHeight * scale()) }),
    outer_size: () => ({ width: Math.round(window.outerWidth * scale()), height: Math.round(window.outerHeight * scale()) }),
    is_maximized: () => false,
    is_visible: () => document.visibilityState === 'visible',
    title: () => document.title,
  };

  return {
    name: 'http',
    call: (cmd, args) => post(`/invoke/${encodeURIComponent(cmd)}`, args),
    emit: async (event, payload) => {
      await post('/emit', { event, payload });
    },
    windowOp: async (op) => (op in windowOps ? windowOps[op]() : null),
    watch: (event) => {
      if (!source) source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
      if (watched.has(event)) return;
      watched.add(event);
      source.addEventListener(event, (e) => {
        const data = (e as MessageEvent<string>).data;
        dispatch(listeners, event, data === '' ? null : JSON.parse(data));
      });
    },
    fileUrl: (path) => `/file?path=${encodeURIComponent(path)}&token=${encodeURIComponent(token)}`,
  };
}

let chosen: Transport | null = null;
function transport(): Transport {
  if (!chosen) {
    const handler = window.webkit?.messageHandlers?.marbloft;
    chosen = handler ? webkitTransport(handler) : httpTransport();
    if (chosen.name === 'http') {
      window.addEventListener('resize', () => dispatch(windowListeners as Map<string, Set<EventHandler>>, 'resized', null));
      window.addEventListener('focus', () => dispatch(windowListeners as Map<string, Set<EventHandler>>, 'focus-changed', true));
      window.addEventListener('blur', () => dispatch(windowListeners as Map<string, Set<EventHandler>>, 'focus-changed', false));
    }
  }
  return chosen;
}

export function transportName(): 'webkit' | 'http' {
  return transport().name;
}

// Calls a native command; rejects with the command's error text.
export function invoke<T = Payload>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().call(cmd, args) as Promise<T>;
}

// Optional desktop abilities of the program (`get_capabilities`).
export interface Capabilities {
  // Reads the global mouse position and buttons (click recording, hover in the window picker).
  pointer: boolean;
  // Lists other programs' windows (window picker, snapping the frame to a window).
  window_list: boolean;
  // Places its own windows at chosen desktop coordinates (capture frame, window picker).
  window_placement: boolean;
  // "desktop": the desktop's own dialog chooses what is recorded, not the program's frame.
  source_chooser: 'program' | 'desktop';
  // Puts files on the desktop's clipboard (only while the program shows its own windows).
  clipboard?: boolean;
  // Shortcuts reach the program while another program has the keyboard.
  background_shortcuts: boolean;
}

// Every ability present: what an executable without `get_capabilities` offers.
export const FULL_CAPABILITIES: Readonly<Capabilities> = Object.freeze({
  pointer: true,
  window_list: true,
  window_placement: true,
  source_chooser: 'program',
  // Not assumed: an executable that does not report it has no clipboard command.
  clipboard: false,
  background_shortcuts: true,
});

// The answer field by field; a missing or malformed field keeps the value of the full set.
export function readCapabilities(value: Payload): Capabilities {
  const v = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const flag = (key: 'pointer' | 'window_list' | 'window_placement' | 'background_shortcuts') =>
    typeof v[key] === 'boolean' ? (v[key] as boolean) : FULL_CAPABILITIES[key];
  return {
    pointer: flag('pointer'),
    window_list: flag('window_list'),
    window_placement: flag('window_placement'),
    source_chooser: v.source_chooser === 'desktop' ? 'desktop' : 'program',
    clipboard: v.clipboard === true,
    background_shortcuts: flag('background_shortcuts'),
  };
}

let capabilityAnswer: Promise<Capabilities> | null = null;

// The program's abilities, asked once per page. Never rejects: when asking fails (an older
// executable answers "unknown command") every ability counts as present.
export function capabilities(): Promise<Capabilities> {
  capabilityAnswer ??= Promise.resolve()
    .then(() => invoke('get_capabilities'))
    .then(readCapabilities, (e) => {
      if (!String(e).startsWith('unknown command')) console.error('could not read the capabilities:', e);
      return { ...FULL_CAPABILITIES };
    });
  return capabilityAnswer;
}

// Listens to an event from the native side or from any page.
export function listen<T = Payload>(event: string, handler: (payload: T) => void): Unlisten {
  const set = listeners.get(event) ?? new Set<EventHandler>();
  listeners.set(event, set);
  const h = handler as EventHandler;
  set.add(h);
  transport().watch(event);
  return () => {
    set.delete(h);
  };
}

// Sends an event to every page, this one included.
export function emit(event: string, payload: Payload = null): Promise<void> {
  return transport().emit(event, payload);
}

// The address under which a page shows a file of the application folder.
export function fileUrl(path: string): string {
  return transport().fileUrl(path);
}

function onWindow(kind: WindowEventKind, handler: EventHandler): Unlisten {
  const set = windowListeners.get(kind) ?? new Set<EventHandler>();
  windowListeners.set(kind, set);
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}

// The window this page lives in, with the operations a page is allowed to use. Moving,
// resizing, showing, focusing and passthrough are native commands, not page operations.
export const currentWindow = {
  label: (): WindowLabel => labelForPath(location.pathname),
  close: () => transport().windowOp('close', {}),
  minimize: () => transport().windowOp('minimize', {}),
  toggleMaximize: () => transport().windowOp('toggle_maximize', {}),
  // `at`: where the button went down, in page pixels (a window the program drags itself needs it).
  startDragging: (at?: Position) => transport().windowOp('start_dragging', at ? { at } : {}),
  startResizeDragging: (direction: ResizeDirection, at?: Position) =>
    transport().windowOp('start_resize_dragging', at ? { direction, at } : { direction }),
  scaleFactor: () => transport().windowOp('scale_factor', {}) as Promise<number>,
  innerPosition: () => transport().windowOp('inner_position', {}) as Promise<Position>,
  outerPosition: () => transport().windowOp('outer_position', {}) as Promise<Position>,
  innerSize: () => transport().windowOp('inner_size', {}) as Promise<Size>,
  outerSize: () => transport().windowOp('outer_size', {}) as Promise<Size>,
  isMaximized: () => transport().windowOp('is_maximized', {}) as Promise<boolean>,
  isVisible: () => transport().windowOp('is_visible', {}) as Promise<boolean>,
  title: () => transport().windowOp('title', {}) as Promise<string>,
  // The monitor under the window's centre and the monitor at a point of the virtual desktop
  // (physical pixels), or null. Under `marbloft serve` there are no native windows: null.
  currentMonitor: () => transport().windowOp('current_monitor', {}) as Promise<MonitorInfo | null>,
  monitorFromPoint: (x: number, y: number) =>
    transport().windowOp('monitor_from_point', { x, y }) as Promise<MonitorInfo | null>,
  onMoved: (h: (p: Position) => void) => onWindow('moved', h as EventHandler),
  onResized: (h: (s: Size) => void) => onWindow('resized', h as EventHandler),
  onScaleChanged: (h: (s: number) => void) => onWindow('scale-changed', h as EventHandler),
  onFocusChanged: (h: (focused: boolean) => void) => onWindow('focus-changed', h as EventHandler),
};

// Native dialogs owned by the window of this page.
export const dialog = {
  // Resolves to the chosen path, or null when the user cancels.
  open: (options: { directory?: boolean; title?: string; defaultPath?: string } = {}) =>
    transport().windowOp('dialog_open', options) as Promise<string | null>,
  save: (options: { title?: string; defaultPath?: string } = {}) =>
    transport().windowOp('dialog_save', options) as Promise<string | null>,
  message: (text: string, options: { title?: string; kind?: 'info' | 'warning' } = {}) =>
    transport().windowOp('dialog_message', { text, ...options }) as Promise<void>,
};
