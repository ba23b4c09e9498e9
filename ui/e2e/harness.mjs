// What every end-to-end script needs: a private copy of `marbloft serve` and headless Chromium.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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

// Starts the executable named by MARBLOFT_EXE from a fresh folder. With `ffmpeg`, the folder's
// bin/ffmpeg points at the system FFmpeg; `keepDisplay` leaves DISPLAY set so recording works;
// `config` is written as the folder's config.toml before the start; `env` adds to or replaces
// variables of the program's environment.
export async function startServe({ ffmpeg = false, keepDisplay = false, config = null, env: extra = {} } = {}) {
  const exe = process.env.MARBLOFT_EXE;
  if (!exe) throw new Error('set MARBLOFT_EXE');
  const dir = mkdtempSync(join(tmpdir(), 'marbloft-e2e-'));
  copyFileSync(exe, join(dir, 'marbloft'));
  if (ffmpeg) {
    mkdirSync(join(dir, 'bin'));
    symlinkSync('/usr/bin/ffmpeg', join(dir, 'bin', 'ffmpeg'));
  }
  if (config !== null) writeFileSync(join(dir, 'config.toml'), config);
  if (keepDisplay) await privateDisplay();
  const env = { ...process.env, ...extra };
  if (!keepDisplay) delete env.DISPLAY;
  const server = spawn(join(dir, 'marbloft'), ['serve'], { cwd: dir, env });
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
      server.kill('SIGTERM');
      await new Promise((r) => server.on('exit', r));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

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
