// First run: a missing FFmpeg through the setup screen (what was found, what each button does,
// "Check again"), then the shortcut setup screen with its duplicate and failing-registration
// messages, into the workspace.
//   MARBLOFT_EXE=/path/to/marbloft node e2e/setup-screens.mjs
import { execFileSync } from 'node:child_process';
import { lstatSync, mkdtempSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, placeFfmpeg, programPath, startServe, visible, windows } from './harness.mjs';
import { emitFrom, runScript, shortcutsFromAnywhere, shotBothThemes } from './page-helpers.mjs';

// "5.1.6" of the system FFmpeg's "ffmpeg version 5.1.6-0+deb12u1 ...". The Windows program looks
// for no FFmpeg of the computer: it offers the download only.
const systemVersion = windows
  ? null
  : /^ffmpeg version (\d+(?:\.\d+)+)/.exec(execFileSync('/usr/bin/ffmpeg', ['-version']).toString())[1];

await runScript({}, async ({ check, serve, browser }) => {
  const page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  // The status line is to show the saved keys (see shortcutsFromAnywhere).
  await shortcutsFromAnywhere(page);
  await page.goto(serve.page('index.html'));
  await page.getByRole('heading', { name: 'Install FFmpeg' }).waitFor({ timeout: 15000 });
  check(true, 'a missing FFmpeg shows the setup screen even on first run');
  const target = programPath(join(serve.dir, 'bin', windows ? 'ffmpeg.exe' : 'ffmpeg'));
  check(await visible(page.getByText('Marbloft uses FFmpeg to export clips as MP4, WebM, or GIF.')), 'setup subtitle');
  check(await visible(page.locator('.install-line').getByText(target, { exact: true }), 10000), `the install line names ${target}`);
  if (windows) {
    check(await page.getByRole('button', { name: /^Use FFmpeg/ }).count() === 0
      && (await page.locator('.found-line').innerText()) === '', 'no FFmpeg of the computer is offered');
  } else {
    check(await visible(page.getByText(`FFmpeg ${systemVersion} found at /usr/bin/ffmpeg`, { exact: true })),
      `the screen says which FFmpeg it found (FFmpeg ${systemVersion} at /usr/bin/ffmpeg)`);
    check(await visible(page.getByText(`Links ${target} to /usr/bin/ffmpeg. Nothing is downloaded.`))
      && await visible(page.getByRole('button', { name: `Use FFmpeg ${systemVersion}` })),
    'the button that links the system FFmpeg says so');
  }
  check(await visible(page.getByText(`Downloads an FFmpeg build from GitHub, checks its SHA-256 digest and installs it at ${target}.`))
    && await visible(page.getByRole('button', { name: 'Download FFmpeg' })),
  'the download button says where it downloads from and what it checks');
  await shotBothThemes(page, 'setup-ffmpeg');

  // "Check again" looks again; still missing, the screen says so.
  await page.getByRole('button', { name: 'Check again' }).click();
  await page.getByText(`Still no FFmpeg at ${target}.`).waitFor({ timeout: 10000 }).catch(() => {});
  check(await visible(page.getByText(`Still no FFmpeg at ${target}.`)), '"Check again" with nothing in place says so');

  placeFfmpeg(serve.dir);
  await page.getByRole('button', { name: 'Check again' }).click();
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
  await assign('Stop recording', () => page.keyboard.press('F8'));
  check(await eventually(async () => (await page.getByText('Multiple actions assigned to the same key - each hotkey must be unique').count()) === 0),
    'the uniqueness message goes once the shortcuts are unique');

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
  check(await visible(p3.getByText('Checking the encoder and recording settings.')), 'the loading screen while the status is asked');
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
  await p3.getByRole('button', { name: 'Download FFmpeg' }).click();
  await p3.getByRole('heading', { name: 'Downloading FFmpeg' }).waitFor({ timeout: 5000 });
  check(await visible(p3.getByText('Connecting...')), '"Connecting..." before the first progress');
  // This page opens its event stream with the download's listener, just now: a progress sent
  // before the stream is open is lost, so it is sent again until the meter shows it.
  const meter = p3.getByText('1.0 MB of 4.0 MB');
  await eventually(async () => {
    await emitFrom(p3, 'ffmpeg-progress', { downloaded: 1048576, total: 4194304 });
    return visible(meter, 1000);
  }, 15000);
  await meter.waitFor({ timeout: 5000 });
  check((await p3.getByRole('progressbar', { name: 'Downloading FFmpeg' }).getAttribute('aria-valuenow')) === '25', 'the meter shows 25 %');
  await shotBothThemes(p3, 'setup-ffmpeg-downloading');
  finish();
  await p3.getByRole('heading', { name: 'Could not install FFmpeg' }).waitFor({ timeout: 5000 });
  check(await visible(p3.getByText('no release feed answered')), 'the download error is shown');
  check(await visible(p3.getByRole('button', { name: 'Retry download' })), '"Retry download"');
  await shotBothThemes(p3, 'setup-ffmpeg-failed');
  await p3.close();

  // What follows is of an FFmpeg found on the computer, which the Windows program does not look for.
  if (windows) return;
  // "Use FFmpeg x.y.z" links the system FFmpeg (no network needed here) and goes on.
  const second = await startServe();
  try {
    const p2 = await browser.newPage({ viewport: { width: 1120, height: 760 } });
    await p2.goto(second.page('index.html'));
    await p2.getByRole('button', { name: `Use FFmpeg ${systemVersion}` }).click({ timeout: 15000 });
    await p2.getByRole('heading', { name: /Set recording shortcuts|Could not link FFmpeg/ }).waitFor({ timeout: 30000 });
    const h = await p2.locator('h1').first().innerText();
    const link = join(second.dir, 'bin', 'ffmpeg');
    check(h === 'Set recording shortcuts' && lstatSync(link).isSymbolicLink() && readlinkSync(link) === '/usr/bin/ffmpeg',
      `"Use FFmpeg ${systemVersion}" links bin/ffmpeg to the system FFmpeg and goes on (${h})`);
  } finally {
    await second.stop();
  }

  // Without an FFmpeg on the search path the screen says so and offers no link.
  const third = await startServe({ env: { PATH: mkdtempSync(join(tmpdir(), 'marbloft-no-path-')) } });
  try {
    const p4 = await browser.newPage({ viewport: { width: 1120, height: 760 } });
    await p4.goto(third.page('index.html'));
    const none = p4.getByText('No FFmpeg was found on this computer.');
    await none.waitFor({ timeout: 15000 }).catch(() => {});
    check(await visible(none) && await p4.getByRole('button', { name: /^Use FFmpeg/ }).count() === 0
      && await visible(p4.getByRole('button', { name: 'Download FFmpeg' })),
    'without an FFmpeg on the computer only the download is offered');
    await shotBothThemes(p4, 'setup-ffmpeg-none');
  } finally {
    await third.stop();
  }
});
