// Helpers of the main-page end-to-end scripts.
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { checks, launchBrowser, privateDisplay, startServe } from './harness.mjs';

// Sends an event to every page through the bridge's emit route, as another page would.
export function emitFrom(page, event, payload = null) {
  return page.evaluate(
    ([event, payload]) =>
      fetch('/emit', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Marbloft-Token': sessionStorage.getItem('marbloft-token') },
        body: JSON.stringify({ event, payload }),
      }).then((r) => r.status),
    [event, payload],
  );
}

// Calls a command through the bridge from the page.
export function invokeFrom(page, cmd, args = {}) {
  return page.evaluate(
    ([cmd, args]) =>
      fetch(`/invoke/${cmd}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Marbloft-Token': sessionStorage.getItem('marbloft-token') },
        body: JSON.stringify(args),
      }).then((r) => r.json()),
    [cmd, args],
  );
}

// Collects the payloads of one event seen by the page from now on.
export async function recordEvents(page, event) {
  // Resolves once the stream is open: the server has registered the listener by then.
  await page.evaluate((event) => new Promise((resolve) => {
    window.__seen = window.__seen ?? {};
    window.__seen[event] = [];
    const source = new EventSource(`/events?token=${sessionStorage.getItem('marbloft-token')}`);
    source.addEventListener(event, (e) => window.__seen[event].push(e.data === '' ? null : JSON.parse(e.data)));
    source.addEventListener('open', () => resolve(), { once: true });
  }), event);
  return () => page.evaluate((event) => window.__seen[event], event);
}

// Screenshots go to MARBLOFT_SHOTS when it is set.
export async function shot(page, name, options = {}) {
  const dir = process.env.MARBLOFT_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ ...options, path: `${dir}/${name}.png` });
}

// Switches the document theme of a page without saving (for screenshots of both themes).
export async function shotBothThemes(page, name, options = {}) {
  if (!process.env.MARBLOFT_SHOTS) return;
  const before = await page.evaluate(() => document.documentElement.dataset.theme);
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    await page.waitForTimeout(250);
    await shot(page, `${name}-${theme}`, options);
  }
  await page.evaluate((t) => (document.documentElement.dataset.theme = t), before);
}

export const HOTKEYS = '[hotkeys]\nstart = "Ctrl+Shift+1"\nstop = "Ctrl+Shift+2"\npause = "Ctrl+Shift+3"\n';

// Runs one end-to-end script: a private serve started with `serveOptions`, a browser, the
// checks; the script's failures and exceptions end as FAILED lines and exit code 1.
export async function runScript(serveOptions, body) {
  const { check, exitCode } = checks();
  const serve = await startServe(serveOptions);
  let browser;
  try {
    browser = await launchBrowser();
    await body({ check, serve, browser });
  } catch (e) {
    check(false, String(e));
  } finally {
    await browser?.close();
    // A failure's cause is often in the program's log.
    if (exitCode() !== 0) printLog(serve.dir);
    await serve.stop().catch((e) => check(false, String(e)));
  }
  process.exit(exitCode());
}

function printLog(dir) {
  const logs = join(dir, 'logs');
  for (const name of existsSync(logs) ? readdirSync(logs) : []) {
    const lines = readFileSync(join(logs, name), 'utf8').trimEnd().split('\n');
    console.log(`--- the last lines of ${name}:\n${lines.slice(-40).join('\n')}`);
  }
}

// Opens the main page at the window's size and waits for the capture workspace.
// Without a display the program keeps shortcuts in memory only, and the pages then say where to
// bind them instead of showing the keys: `page` is told they reach the program from anywhere, as
// on a desktop.
export async function shortcutsFromAnywhere(page) {
  await page.route('**/invoke/get_capabilities', async (route) => {
    const answer = await route.fetch();
    await route.fulfill({ response: answer, json: { ...(await answer.json()), background_shortcuts: true } });
  });
}

export async function openWorkspace(browser, serve, { keysFromAnywhere = false } = {}) {
  const page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (keysFromAnywhere) await shortcutsFromAnywhere(page);
  await page.goto(serve.page('index.html'));
  await page.getByRole('heading', { name: 'New recording' }).waitFor({ timeout: 15000 });
  return { page, errors };
}

// A full-screen browser window on the display, for the recordings: the left half orange (a known
// pixel to pick a key from), the right half blue with a moving square so that the recording keeps
// getting new frames. Close it when done.
export async function openScene() {
  await privateDisplay();
  const scene = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: false,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--kiosk', '--window-position=0,0', '--window-size=1920,1080'],
  });
  const scenePage = await scene.newPage({ viewport: null });
  await scenePage.setContent(`<body style="margin:0;display:flex;height:100vh;overflow:hidden">
  <div style="flex:1;background:#ff8800"></div>
  <div style="flex:1;background:#3366cc;position:relative">
    <div style="position:absolute;top:45%;width:60px;height:60px;background:#fff;animation:m 1s linear infinite alternate"></div>
  </div>
  <style>@keyframes m { from { left: 10% } to { left: 80% } }</style></body>`);
  await scenePage.waitForTimeout(500);
  return scene;
}
