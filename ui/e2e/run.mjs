// End-to-end check of the pages against `marbloft serve` in headless Chromium.
//   MARBLOFT_EXE=/path/to/marbloft node e2e/run.mjs
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const exe = process.env.MARBLOFT_EXE;
if (!exe) throw new Error('set MARBLOFT_EXE');
const dir = mkdtempSync(join(tmpdir(), 'marbloft-e2e-'));
copyFileSync(exe, join(dir, 'marbloft'));
const env = { ...process.env };
delete env.DISPLAY; // the pages alone, without the desktop
const server = spawn(join(dir, 'marbloft'), ['serve'], { cwd: dir, env });
let failed = false;
const check = (ok, what) => {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
  if (!ok) failed = true;
};

try {
  const address = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/serving on (\S+)/);
      if (m) resolve(m[1]);
    });
    server.on('exit', (code) => reject(new Error(`serve ended with ${code}`)));
  });
  const base = new URL(address);
  const token = base.searchParams.get('token');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const page = await browser.newPage();
  await page.goto(`${base.origin}/index.html?token=${token}`);
  await page.getByText('FFmpeg: missing').waitFor({ timeout: 10000 });
  check(true, 'the main page reads the status through the bridge');

  // The frame page measures itself and tells every page; the main page hears page events.
  const overlay = await browser.newPage();
  const heard = page.evaluate(
    () => new Promise((resolve) => {
      const source = new EventSource(`/events?token=${sessionStorage.getItem('marbloft-token')}`);
      source.addEventListener('overlay-rect', (e) => resolve(JSON.parse(e.data)));
    }),
  );
  await page.waitForTimeout(300);
  await overlay.goto(`${base.origin}/overlay?token=${token}`);
  const rect = await heard;
  check(typeof rect.width === 'number' && rect.width >= 2, `overlay-rect reaches the main page (${JSON.stringify(rect)})`);
  await overlay.getByText('632 × 308').waitFor({ timeout: 10000 });
  check(true, 'the frame page shows the measured size');

  await page.getByText('Show capture frame').click();
  await page.waitForTimeout(300);
  check((await page.locator('.error-line').count()) === 0, 'show_overlay answers without an error');
  await browser.close();
} catch (e) {
  check(false, String(e));
} finally {
  server.kill('SIGTERM');
  await new Promise((r) => server.on('exit', r));
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
