import { launchBrowser, startServe } from './harness.mjs';
const T = process.env.THEME ?? 'dark';
const cfg = `theme = "${T}"\n[hotkeys]\nstart = "Ctrl+Shift+1"\nstop = "Ctrl+Shift+2"\npause = "Ctrl+Shift+3"\n`;
const serve = await startServe({ ffmpeg: true, keepDisplay: true, config: cfg });
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  page.on('console', (m) => console.log('console:', m.text()));
  page.on('pageerror', (e) => console.log('pageerror:', e.message));
  await page.goto(serve.page('index.html'));
  await page.getByRole('button', { name: 'Start recording' }).waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: 'Preview display' }).click();
  await page.getByRole('button', { name: 'Refresh preview' }).waitFor({ timeout: 15000 }).catch((e) => console.log('no preview', e.message));
  await page.screenshot({ path: `/tmp/ws-${T}.png` });
  await page.getByRole('radio', { name: 'Region' }).click();
  await page.waitForTimeout(1000);
  await page.screenshot({ path: `/tmp/region-${T}.png` });
  await page.getByRole('button', { name: 'Use this region' }).click().catch(() => {});
  await page.getByRole('button', { name: 'Start recording' }).click();
  await page.getByRole('button', { name: 'Pause' }).waitFor({ timeout: 15000 });
  await page.waitForTimeout(1200);
  await page.screenshot({ path: `/tmp/rec-${T}.png` });
  await page.getByRole('button', { name: 'Pause' }).click();
  await page.getByRole('button', { name: 'Resume' }).waitFor();
  await page.screenshot({ path: `/tmp/paused-${T}.png` });
  await page.getByRole('button', { name: 'Resume' }).click();
  await page.waitForTimeout(800);
  await page.getByRole('button', { name: 'Stop & edit' }).click();
  await page.getByText('Trim recording').first().waitFor({ timeout: 30000 });
  await page.screenshot({ path: `/tmp/editor-${T}.png` });
} finally {
  await browser.close();
  await serve.stop();
}
