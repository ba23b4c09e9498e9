import { afterEach, describe, expect, it, vi } from 'vitest';
import { encodePath, errorText, FULL_CAPABILITIES, labelForPath, readCapabilities } from './bridge';

describe('bridge helpers', () => {
  it('finds the window label from the document path', () => {
    const cases: [string, string][] = [
      ['/index.html', 'main'], ['/', 'main'], ['/overlay.html', 'overlay'], ['/overlay', 'overlay'],
      ['/picker.html', 'picker'], ['/anything', 'main'],
    ];
    for (const [path, label] of cases) expect(labelForPath(path)).toBe(label);
  });

  it('encodes file paths segment by segment so they cannot change the address', () => {
    expect(encodePath('/app/temp/a b#?.mp4')).toBe('/app/temp/a%20b%23%3F.mp4');
    expect(encodePath('C:\\app\\x.png')).toBe('/C%3A/app/x.png');
  });

  it('shows error replies as their text', () => {
    expect(errorText('a capture is already running')).toBe('a capture is already running');
    expect(errorText({ error: 'unknown command: x' })).toBe('unknown command: x');
  });
});

describe('capabilities', () => {
  const WAYLAND = { pointer: false, window_list: false, window_placement: false, source_chooser: 'desktop', clipboard: false, background_shortcuts: false };

  it.each<[string, unknown, object]>([
    ['a full answer', WAYLAND, WAYLAND],
    ['no answer', null, FULL_CAPABILITIES],
    ['missing fields', { window_list: false }, { ...FULL_CAPABILITIES, window_list: false }],
    ['malformed fields', { pointer: 'no', window_placement: 0, source_chooser: 'portal', clipboard: 'yes' }, FULL_CAPABILITIES],
    ['a clipboard', { clipboard: true }, { ...FULL_CAPABILITIES, clipboard: true }],
    ['shortcuts only in the foreground', { background_shortcuts: false }, { ...FULL_CAPABILITIES, background_shortcuts: false }],
  ])('reads %s', (_, answer, caps) => expect(readCapabilities(answer)).toEqual(caps));

  // A fresh bridge on a fake WebKit handler that answers `get_capabilities` with `reply`.
  async function bridgeAnswering(reply: { ok: boolean; value: unknown }) {
    vi.resetModules();
    const asked: string[] = [];
    const win: Record<string, unknown> = {
      webkit: {
        messageHandlers: {
          marbloft: {
            postMessage(m: { id: number; cmd: string }) {
              asked.push(m.cmd);
              const hooks = (win as unknown as Window).__marbloft!;
              queueMicrotask(() =>
                m.cmd === 'get_capabilities' ? hooks.reply(m.id, reply.ok, reply.value) : hooks.reply(m.id, false, 'not here'));
            },
          },
        },
      },
    };
    vi.stubGlobal('window', win);
    return { bridge: await import('./bridge'), asked };
  }
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  // Only a failure other than a missing command is worth a console line.
  it.each<[string, { ok: boolean; value: unknown }, object, number]>([
    ['answers with the reply', { ok: true, value: WAYLAND }, WAYLAND, 0],
    ['keeps every ability for an older executable', { ok: false, value: 'unknown command: get_capabilities' }, FULL_CAPABILITIES, 0],
    ['keeps every ability when the command fails', { ok: false, value: { error: 'display connection lost' } }, FULL_CAPABILITIES, 1],
  ])('%s, asking once per page', async (_, reply, caps, logged) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge, asked } = await bridgeAnswering(reply);
    const [first, second] = await Promise.all([bridge.capabilities(), bridge.capabilities()]);
    expect(first).toEqual(caps);
    expect(second).toBe(first);
    expect(await bridge.capabilities()).toBe(first);
    expect(asked.filter((c) => c === 'get_capabilities')).toHaveLength(1);
    expect(error).toHaveBeenCalledTimes(logged);
  });
});
