// What every end-to-end script needs: a private copy of `marbloft serve` and headless Chromium.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { chromium } from 'playwright-core';

// Gives this script an X display of its own (a fresh Xvfb with a window manager), so that the
// windows other tests open at the same time neither cover what this script records nor take its
// input. Without Xvfb the shared display stays. The display goes when the script ends.
let ownDisplay = null;
export async function privateDisplay() {
  if (ownDisplay) return ownDisplay;
  ownDisplay = new Promise((resolve) => {
    let xvfb;
    try {
      xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
        { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    } catch {
      resolve(process.env.DISPLAY);
      return;
    }
    xvfb.on('error', () => resolve(process.env.DISPLAY));
    let out = '';
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (!out.includes('\n')) return;
      process.env.DISPLAY = `:${out.trim()}`;
      const wm = spawn('openbox', [], { stdio: 'ignore', env: process.env });
      wm.on('error', () => {});
      process.on('exit', () => {
        wm.kill();
        xvfb.kill();
      });
      resolve(process.env.DISPLAY);
    });
  });
  return ownDisplay;
}

// MARBLOFT_EXE naming a .exe: the Windows program, run through Wine in the prefix the Windows
// tests use (WINEPREFIX, as scripts/test-windows exports it), with the Windows FFmpeg of those
// tests (MARBLOFT_WINDOWS_FFMPEG). Only the program runs under Wine; node and Chromium do not.
export const windows = /\.exe$/i.test(process.env.MARBLOFT_EXE ?? '');
const wine = '/usr/lib/wine/wine64';

// Puts an FFmpeg at the folder's bin/ffmpeg: on Linux a link to the system FFmpeg; on Windows a
// copy of the Windows one (a hard link would share the file with other copies of the program, and
// Windows refuses to delete an image that one of them runs).
export function placeFfmpeg(dir) {
  mkdirSync(join(dir, 'bin'), { recursive: true });
  if (!windows) {
    symlinkSync('/usr/bin/ffmpeg', join(dir, 'bin', 'ffmpeg'));
    return;
  }
  const ffmpeg = process.env.MARBLOFT_WINDOWS_FFMPEG;
  if (!ffmpeg) throw new Error('set MARBLOFT_WINDOWS_FFMPEG to the Windows ffmpeg.exe');
  copyFileSync(ffmpeg, join(dir, 'bin', 'ffmpeg.exe'));
}

// A path of this computer as the program names it: under Wine the Linux file system is drive Z:.
export function programPath(path) {
  return windows ? `Z:${path.replaceAll('/', '\\')}` : path;
}

// The environment of the program under Wine: the Windows tests' prefix, no debug output, and
// neither .NET nor Gecko asked for.
function wineEnvironment(env) {
  if (!env.WINEPREFIX) throw new Error('set WINEPREFIX to the Wine prefix of the Windows tests');
  return { WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=', ...env };
}

// Starts the executable named by MARBLOFT_EXE from a fresh folder. With `ffmpeg`, the folder's
// bin/ffmpeg is an FFmpeg of this computer (see placeFfmpeg); `keepDisplay` leaves DISPLAY set so
// recording works; `config` is written as the folder's config.toml before the start; `env` adds
// to or replaces variables of the program's environment.
export async function startServe({ ffmpeg = false, keepDisplay = false, config = null, env: extra = {} } = {}) {
  const exe = process.env.MARBLOFT_EXE;
  if (!exe) throw new Error('set MARBLOFT_EXE');
  const dir = mkdtempSync(join(tmpdir(), 'marbloft-e2e-'));
  const program = join(dir, windows ? 'marbloft.exe' : 'marbloft');
  copyFileSync(exe, program);
  if (ffmpeg) placeFfmpeg(dir);
  if (config !== null) writeFileSync(join(dir, 'config.toml'), config);
  if (keepDisplay) await privateDisplay();
  const env = { ...process.env, ...extra };
  if (!keepDisplay) delete env.DISPLAY;
  const server = windows
    ? spawn(wine, [program, 'serve'], { cwd: dir, env: wineEnvironment(env) })
    : spawn(program, ['serve'], { cwd: dir, env });
  const ended = new Promise((r) => server.on('exit', r));
  const address = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/serving on (\S+)/);
      if (m) resolve(m[1]);
    });
    server.on('exit', (code) => reject(new Error(`serve ended with ${code}`)));
  });
  const url = new URL(address);
  const token = url.searchParams.get('token');
  // MARBLOFT_UI_DEV=1: the pages come from the Vite dev server of this checkout (no rebuild of
  // the executable needed while working on them); the bridge routes still reach this serve.
  const dev = process.env.MARBLOFT_UI_DEV ? await startPagesDevServer(url.origin) : null;
  const origin = dev ? dev.origin : url.origin;
  return {
    dir,
    origin,
    token,
    // The address of a document with the token the bridge needs.
    page: (path = 'index.html') => `${origin}/${path}?token=${token}`,
    async stop() {
      await dev?.close();
      try {
        if (windows) {
          await stopUnderWine(server, ended, dir);
        } else {
          server.kill('SIGTERM');
          await ended;
        }
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  };
}

// Ends `serve` under Wine the way Ctrl+C in its console would: Wine hands SIGINT to the program's
// console handler, and the program stops its server and what it started. (SIGTERM makes Wine end
// the process at once, with no shutdown of its own.) Throws when the program does not end, or
// leaves a process of its folder (an FFmpeg it started) running.
async function stopUnderWine(server, ended, dir) {
  const running = () => server.exitCode === null && server.signalCode === null;
  if (running()) server.kill('SIGINT');
  const stopped = await Promise.race([ended.then(() => true), sleep(30000).then(() => false)]);
  const left = await eventually(() => processesNaming(basename(dir)).length === 0, 10000);
  const leftOver = processesNaming(basename(dir));
  if (!stopped) server.kill('SIGKILL');
  endProcessesNaming(basename(dir));
  if (!stopped) throw new Error('serve under Wine did not end on Ctrl+C');
  if (!left) throw new Error(`serve under Wine left processes running: ${leftOver.map((p) => p.command).join('; ')}`);
}

// The processes whose command line names `text` (the Windows programs of a folder show their
// Windows path there, such as Z:\tmp\marbloft-e2e-xxxx\bin\ffmpeg.exe).
export function processesNaming(text) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let command;
    try {
      command = readFileSync(`/proc/${entry}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
    } catch {
      continue;
    }
    if (command.includes(text)) found.push({ pid: Number(entry), command });
  }
  return found;
}

// Kills the processes whose command line names `text`; the Wine server ends a Windows program
// killed so.
export function endProcessesNaming(text) {
  for (const { pid } of processesNaming(text)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startPagesDevServer(serveOrigin) {
  const { createServer } = await import('vite');
  const routes = ['/invoke', '/events', '/emit', '/file'];
  const vite = await createServer({
    root: new URL('..', import.meta.url).pathname,
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, proxy: Object.fromEntries(routes.map((r) => [r, serveOrigin])) },
  });
  await vite.listen();
  const address = vite.httpServer.address();
  return { origin: `http://127.0.0.1:${address.port}`, close: () => vite.close() };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// Collects ok/FAILED lines; `exitCode()` is 1 when any check failed.
export function checks() {
  let failed = false;
  return {
    check(ok, what) {
      console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
      if (!ok) failed = true;
    },
    exitCode: () => (failed ? 1 : 0),
  };
}

// Polls `probe` until it answers true or `ms` pass; for page state that follows a command's answer.
export async function eventually(probe, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await probe()) return true;
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Whether the locator's element shows within `ms`: page text follows clicks and answers a little
// later under load, where an immediate look would miss it.
export function visible(locator, ms = 5000) {
  return locator.waitFor({ state: 'visible', timeout: ms }).then(() => true, () => false);
}
