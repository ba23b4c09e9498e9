// Helpers of the main-page end-to-end scripts.
import { mkdirSync } from 'node:fs';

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
  await page.evaluate((event) => {
    window.__seen = window.__seen ?? {};
    window.__seen[event] = [];
    const source = new EventSource(`/events?token=${sessionStorage.getItem('marbloft-token')}`);
    source.addEventListener(event, (e) => window.__seen[event].push(e.data === '' ? null : JSON.parse(e.data)));
  }, event);
  await page.waitForTimeout(300);
  return () => page.evaluate((event) => window.__seen[event], event);
}

// Screenshots go to MARBLOFT_SHOTS when it is set.
export async function shot(page, name) {
  const dir = process.env.MARBLOFT_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: `${dir}/${name}.png` });
}

// Switches the document theme of a page without saving (for screenshots of both themes).
export async function shotBothThemes(page, name) {
  if (!process.env.MARBLOFT_SHOTS) return;
  const before = await page.evaluate(() => document.documentElement.dataset.theme);
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    await page.waitForTimeout(250);
    await shot(page, `${name}-${theme}`);
  }
  await page.evaluate((t) => (document.documentElement.dataset.theme = t), before);
}

export const HOTKEYS = '[hotkeys]\nstart = "Ctrl+Shift+1"\nstop = "Ctrl+Shift+2"\npause = "Ctrl+Shift+3"\n';
