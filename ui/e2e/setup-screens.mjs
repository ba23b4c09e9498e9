// First run: a missing FFmpeg through the setup screen ("Use existing FFmpeg"), then the
// shortcut setup screen with its duplicate and failing-registration messages, into the workspace.
//   MARBLOFT_EXE=/path/to/marbloft node e2e/setup-screens.mjs
import { mkdirSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { startServe } from './harness.mjs';
import { emitFrom, runScript, shotBothThemes } from './page-helpers.mjs';

await runScript({}, async ({ check, serve, browser }) => {
  const page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  await page.goto(serve.page('index.html'));
  await page.getByRole('heading', { name: 'Install FFmpeg' }).waitFor({ timeout: 15000 });
  check(true, 'a missing FFmpeg shows the setup screen even on first run');
  check(await page.getByText('Marbloft uses FFmpeg to export clips as MP4, WebM, or GIF.').isVisible(), 'setup subtitle');
  check(await page.getByText('./bin/ffmpeg').isVisible(), 'the install line names ./bin/ffmpeg');
  await shotBothThemes(page, 'setup-ffmpeg');

  // "Use existing FFmpeg" re-runs the start-up check; still missing, the screen stays.
  await page.getByRole('button', { name: 'Use existing FFmpeg' }).click();
  await page.getByRole('heading', { name: 'Install FFmpeg' }).waitFor({ timeout: 10000 });
  check(true, 'still missing: the setup screen comes back');

  mkdirSync(join(serve.dir, 'bin'), { recursive: true });
  symlinkSync('/usr/bin/ffmpeg', join(serve.dir, 'bin', 'ffmpeg'));
  await page.getByRole('button', { name: 'Use existing FFmpeg' }).click();
  await page.getByRole('heading', { name: 'Set recording shortcuts' }).waitFor({ timeout: 10000 });
  check(true, 'with an encoder in place the first run goes on to the shortcut screen');
  const cont = page.getByRole('button', { name: 'Continue to capture' });
  check(await cont.isDisabled(), '"Continue to capture" waits for all three shortcuts');

  const assign = async (label, press) => {
    const button = page.getByRole('button', { name: new RegExp(`^${label}:`) });
    await button.click();
    check((await button.getAttribute('aria-label')) === `${label}: Press keys`, `${label} listens after a click`);
    await press(button);
    return button.getAttribute('aria-label');
  };
  check((await assign('Start recording', () => page.keyboard.press('Control+Shift+r'))) === 'Start recording: Ctrl+Shift+R',
    'Ctrl+Shift+r is stored as Ctrl+Shift+R');
  // Shift alone stores nothing; Escape stops listening without a change.
  const stopButton = page.getByRole('button', { name: /^Stop recording:/ });
  await stopButton.click();
  await page.keyboard.press('Shift');
  check((await stopButton.getAttribute('aria-label')) === 'Stop recording: Press keys', 'Shift alone stores nothing');
  await page.keyboard.press('Escape');
  check((await stopButton.getAttribute('aria-label')) === 'Stop recording: Assign', 'Escape stops listening');
  check((await assign('Stop recording', () => page.keyboard.press('Control+Shift+r'))) === 'Stop recording: Ctrl+Shift+R', 'same key');
  check((await assign('Pause / resume', () => page.keyboard.press('Space'))) === 'Pause / resume: Space', 'Space');
  await shotBothThemes(page, 'setup-shortcuts');
  await cont.click();
  await page.getByText('Multiple actions assigned to the same key - each hotkey must be unique').waitFor({ timeout: 5000 });
  check(true, 'a duplicate shortcut shows the uniqueness message');
  check((await page.getByRole('heading', { name: 'Set recording shortcuts' }).count()) === 1, 'the screen stays');

  // A key the shortcut service cannot register.
  await assign('Stop recording', (b) =>
    b.evaluate((el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'BrowserBack', ctrlKey: true, bubbles: true }))));
  await cont.click();
  await page.getByText('stop - hotkey may be in use by another app. try different keys.').waitFor({ timeout: 5000 });
  check(true, 'a failing registration names the action');
  await shotBothThemes(page, 'setup-shortcuts-failed');

  await assign('Stop recording', () => page.keyboard.press('F10'));
  await cont.click();
  await page.getByRole('heading', { name: 'New recording' }).waitFor({ timeout: 10000 });
  check(true, 'continuing saves the shortcuts and opens the workspace');
  const keys = await page.locator('.status-line').innerText();
  check(keys.includes('Start') && keys.includes('F10'), `the status line shows the shortcuts (${keys.replace(/\n/g, ' ')})`);

  // The loading screen while the status is asked; a failing get_status counts as a missing encoder.
  const p3 = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  let release;
  const held = new Promise((r) => (release = r));
  await p3.route('**/invoke/get_status', async (route) => {
    await held;
    await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'status unavailable' }) });
  });
  await p3.goto(serve.page('index.html'));
  await p3.getByRole('heading', { name: 'Opening Marbloft' }).waitFor({ timeout: 10000 });
  check(await p3.getByText('Checking the encoder and recording settings.').isVisible(), 'the loading screen while the status is asked');
  await shotBothThemes(p3, 'loading');
  release();
  await p3.getByRole('heading', { name: 'Install FFmpeg' }).waitFor({ timeout: 10000 });
  check(true, 'a failing get_status shows the FFmpeg setup screen');

  // The download meter follows "ffmpeg-progress"; a failed download offers a retry.
  let finish;
  const downloading = new Promise((r) => (finish = r));
  await p3.route('**/invoke/download_ffmpeg', async (route) => {
    await downloading;
    await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'no release feed answered' }) });
  });
  await p3.getByRole('button', { name: 'Install' }).click();
  await p3.getByRole('heading', { name: 'Downloading FFmpeg' }).waitFor({ timeout: 5000 });
  check(await p3.getByText('Connecting...').isVisible(), '"Connecting..." before the first progress');
  await emitFrom(p3, 'ffmpeg-progress', { downloaded: 1048576, total: 4194304 });
  await p3.getByText('1.0 MB of 4.0 MB').waitFor({ timeout: 5000 });
  check((await p3.getByRole('progressbar', { name: 'Downloading FFmpeg' }).getAttribute('aria-valuenow')) === '25', 'the meter shows 25 %');
  await shotBothThemes(p3, 'setup-ffmpeg-downloading');
  finish();
  await p3.getByRole('heading', { name: 'Could not install FFmpeg' }).waitFor({ timeout: 5000 });
  check(await p3.getByText('no release feed answered').isVisible(), 'the download error is shown');
  check(await p3.getByRole('button', { name: 'Retry download' }).isVisible(), '"Retry download"');
  await shotBothThemes(p3, 'setup-ffmpeg-failed');
  await p3.close();

  // "Install" on Linux takes the system FFmpeg first (no network needed here).
  const second = await startServe();
  try {
    const p2 = await browser.newPage({ viewport: { width: 1120, height: 760 } });
    await p2.goto(second.page('index.html'));
    await p2.getByRole('button', { name: 'Install' }).click();
    await p2.getByRole('heading', { name: /Set recording shortcuts|Could not install FFmpeg/ }).waitFor({ timeout: 60000 });
    const h = await p2.locator('h1').first().innerText();
    check(h === 'Set recording shortcuts', `"Install" puts an encoder in place and goes on (${h})`);
  } finally {
    await second.stop();
  }
});
