// End-to-end check of the pages against `marbloft serve` in headless Chromium.
//   MARBLOFT_EXE=/path/to/marbloft node e2e/run.mjs
import { runScript } from './page-helpers.mjs';

await runScript({}, async ({ check, serve, browser }) => {
  const page = await browser.newPage();
  await page.goto(serve.page('index.html'));
  await page.getByRole('heading', { name: 'Install FFmpeg' }).waitFor({ timeout: 10000 });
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
  await overlay.goto(serve.page('overlay'));
  const rect = await heard;
  check(typeof rect.width === 'number' && rect.width >= 2, `overlay-rect reaches the main page (${JSON.stringify(rect)})`);
  await overlay.getByText('632 × 308').waitFor({ timeout: 10000 });
  check(true, 'the frame page shows the measured size');

  const shown = await page.evaluate(() =>
    fetch('/invoke/show_overlay', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Marbloft-Token': sessionStorage.getItem('marbloft-token') },
      body: '{}',
    }).then((r) => r.status));
  check(shown === 200, 'show_overlay answers without an error');
});
