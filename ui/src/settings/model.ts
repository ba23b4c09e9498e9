// Change detection of the settings view.
import type { Config } from '../lib/types';

type Getter = (c: Config) => unknown;

const WATCHED: Getter[] = [
  (c) => c.theme,
  (c) => c.capture.default_fps,
  (c) => c.capture.capture_cursor,
  (c) => c.capture.capture_audio,
  (c) => c.capture.capture_quality,
  (c) => c.capture.limit_capture_fps,
  (c) => c.capture.countdown_secs ?? 0,
  (c) => c.capture.hide_while_recording ?? true,
  (c) => c.export.default_format,
  (c) => c.export.gif_dither,
  (c) => c.export.webm_codec,
  (c) => c.export.mp4_codec,
  (c) => c.export.remember_last,
  (c) => c.hotkeys.start ?? null,
  (c) => c.hotkeys.stop ?? null,
  (c) => c.hotkeys.pause ?? null,
  (c) => c.hotkeys.area ?? null,
  (c) => c.updates.check_on_launch,
  (c) => normalOutputDir(c.output_dir),
];

// The output folder as saved: trimmed, empty meaning none.
export function normalOutputDir(dir: string | null | undefined): string | null {
  const t = (dir ?? '').trim();
  return t === '' ? null : t;
}

export function configChanged(snapshot: Config, edited: Config): boolean {
  return WATCHED.some((get) => get(snapshot) !== get(edited));
}

export interface Codecs { h264: boolean; h265: boolean; vp9: boolean; av1: boolean }

export function codecLabel(name: keyof Codecs, codecs: Codecs | null): { label: string; disabled: boolean } {
  const base = { h264: 'H.264', h265: 'H.265', vp9: 'VP9', av1: 'AV1' }[name];
  const disabled = codecs ? codecs[name] === false : false;
  return { label: disabled ? `${base} unavailable` : base, disabled };
}

// A filter graph or argument list inside a log message: long, and full of brackets, semicolons
// or commas between options.
const RAW_VALUE = /(\b[\w-]+=)("[^"]*"|\S+)/g;
const isRaw = (value: string) => value.length > 48 && /[[\];]|,\w+=/.test(value);

// One log record as a person reads it: the time of day, the level, the module and the message,
// with filter graphs left to the log file ("filter=(filter graph, 812 characters)").
export function readableLogLine(line: string): string {
  const m = /^\d{4}-\d\d-\d\dT(\d\d:\d\d:\d\d)(?:\.\d+)?Z?\s+([A-Z]+)\s+([\w:]+):\s?(.*)$/.exec(line);
  const shorten = (text: string) =>
    text.replace(RAW_VALUE, (all, key: string, value: string) => (isRaw(value) ? `${key}(filter graph, ${value.length} characters)` : all));
  if (!m) return shorten(line);
  const [, time, level, target, message] = m;
  const module = target.replace(/^marbloft_lib(::)?/, '') || 'app';
  return `${time} ${level} ${module}: ${shorten(message)}`;
}

export function readableLog(tail: string): string {
  return tail
    .split('\n')
    .map((l) => l.trimEnd())
    .filter((l) => l !== '')
    .map(readableLogLine)
    .join('\n');
}
