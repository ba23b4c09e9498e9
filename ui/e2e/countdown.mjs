// The countdown before recording: shown in the start button, the status line and on the frame
// page (whose corner handles stay until it ends), cancelled by its button and by the stop shortcut,
// and followed by the recording when left to run.
//   MARBLOFT_EXE=/path/to/marbloft node e2e/countdown.mjs   (needs DISPLAY for the recording)
import { visible } from './harness.mjs';
import { emitFrom, HOTKEYS, openWorkspace, runScript } from './page-helpers.mjs';

const config = `${HOTKEYS}[capture]\ncountdown_secs = 3\n`;
await runScript({ ffmpeg: true, keepDisplay: true, config }, async ({ check, serve, browser }) => {
  const { page, errors } = await openWorkspace(browser, serve);
  const overlay = await browser.newPage({ viewport: { width: 640, height: 360 } });
  await overlay.goto(serve.page('overlay.html'));
  await overlay.getByRole('button', { name: 'Start recording' }).waitFor({ timeout: 10000 });
  await page.waitForFunction(() => !document.querySelector('.record-button')?.disabled, null, { timeout: 10000 });
  const status = () => page.locator('.status-line .status-text').innerText();
  // When the page asks for the recording to start.
  const starts = [];
  await page.route('**/invoke/start_capture', (route) => {
    starts.push(Date.now());
    route.continue();
  });

  // Cancelled by its own button: nothing is recorded.
  await page.getByRole('button', { name: 'Start recording' }).click();
  await page.getByRole('button', { name: /^Starting in 3… Cancel$/ }).waitFor({ timeout: 5000 });
  check(/^Recording starts in [23] s$/.test(await status()), `the status line counts down (${await status()})`);
  await overlay.getByText('Recording in').waitFor({ timeout: 5000 });
  check((await overlay.locator('.handle').count()) === 4, 'the frame keeps its handles during the countdown');
  await page.getByRole('button', { name: /^Starting in \d… Cancel$/ }).click();
  await page.getByRole('button', { name: 'Start recording' }).waitFor({ timeout: 5000 });
  await page.waitForTimeout(3500);
  check(starts.length === 0, 'a cancelled countdown records nothing');
  check(await visible(overlay.getByRole('button', { name: 'Start recording' })), 'the frame is idle again');

  // Cancelled by the stop shortcut.
  await page.getByRole('button', { name: 'Start recording' }).click();
  await page.getByRole('button', { name: /^Starting in \d… Cancel$/ }).waitFor({ timeout: 5000 });
  await emitFrom(page, 'hotkey', 'stop');
  await page.getByRole('button', { name: 'Start recording' }).waitFor({ timeout: 5000 });
  await page.waitForTimeout(3500);
  check(starts.length === 0, 'the stop shortcut cancels the countdown');

  // Left to run: the recording starts when it ends, not before.
  const clicked = Date.now();
  await page.getByRole('button', { name: 'Start recording' }).click();
  await page.waitForTimeout(1500);
  check(starts.length === 0, 'nothing is recorded during the countdown');
  await page.getByRole('button', { name: 'Stop & edit' }).waitFor({ timeout: 20000 });
  const waited = starts.length === 1 ? starts[0] - clicked : -1;
  check(waited >= 2900, `the recording starts once, after the three seconds (${waited} ms)`);
  await overlay.getByText('REC', { exact: true }).waitFor({ timeout: 5000 });
  check((await overlay.locator('.handle').count()) === 0, 'the handles are gone while recording');
  await page.getByRole('button', { name: 'Stop & edit' }).click();
  await page.getByRole('heading', { name: 'Trim recording' }).waitFor({ timeout: 30000 });
  check(errors.length === 0, `no page errors (${errors.join('; ')})`);
});
