// The workspace: a display recording started, paused, resumed and stopped from the page into
// the editor; hotkey and overlay-control events; the capture-frame and picker pages as tabs.
//   MARBLOFT_EXE=/path/to/marbloft node e2e/recording.mjs   (needs DISPLAY for the recording)
import { eventually, visible, windows } from './harness.mjs';
import { emitFrom, HOTKEYS, openWorkspace, recordEvents, runScript, shotBothThemes } from './page-helpers.mjs';

await runScript({ ffmpeg: true, keepDisplay: true, config: HOTKEYS }, async ({ check, serve, browser }) => {
  const { page, errors } = await openWorkspace(browser, serve);
  check(true, 'configured shortcuts lead straight to the workspace');
  const status = () => page.locator('.status-line .status-text').innerText();
  check((await status()) === 'Ready to record', 'status "Ready to record"');
  check((await page.locator('.status-line').innerText()).includes('Start'), 'the status line lists the shortcuts');
  const start = page.getByRole('button', { name: 'Start recording' });
  await start.waitFor();
  await page.waitForFunction(() => !document.querySelector('.record-button')?.disabled, null, { timeout: 10000 });
  // The snapshot reads the screen through FFmpeg's screen grabber (gdigrab on Windows).
  await page.getByRole('button', { name: 'Preview display' }).click();
  await page.getByRole('img', { name: 'Display snapshot' }).waitFor({ timeout: 15000 });
  check(true, 'the display snapshot is shown');
  await shotBothThemes(page, 'workspace-idle');

  // The overlay and picker pages as further tabs.
  const overlay = await browser.newPage({ viewport: { width: 640, height: 360 } });
  await overlay.goto(serve.page('overlay.html'));
  await overlay.getByText(/^\d+ × \d+$/).waitFor({ timeout: 10000 });
  check(true, 'the frame page shows the measured size');
  check(await visible(overlay.getByRole('button', { name: 'Start recording' })), 'the frame toolbar has "Start recording"');
  check((await overlay.locator('.handle').count()) === 4, 'four corner handles while idle');
  // The key cap follows the configuration and the abilities, which the page asks for after it shows.
  const keyCap = overlay.getByRole('img', { name: 'Ctrl+Shift+1' });
  check(await keyCap.waitFor({ timeout: 10000 }).then(() => true, () => false), 'the start shortcut as a key cap');
  await overlay.screenshot({ path: `${process.env.MARBLOFT_SHOTS ?? '/tmp'}/overlay-idle.png` }).catch(() => {});
  // The Windows program does not follow the pointer yet, so its frame page offers no window pick.
  if (!windows) {
    const narrow = await browser.newPage({ viewport: { width: 250, height: 200 } });
    await narrow.goto(serve.page('overlay.html'));
    await narrow.getByRole('button', { name: 'Pick a window' }).waitFor({ timeout: 10000 });
    check((await narrow.getByRole('button', { name: 'Pick a window' }).innerText()).trim() === '', 'under 263 px the buttons show icons only');
    await narrow.close();
  }

  const picker = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await picker.goto(serve.page('picker.html'));
  await picker.getByText('Point at the window to record').waitFor({ timeout: 10000 });
  check(true, 'the picker hints "Point at the window to record"');
  await emitFrom(page, 'picker-hover', { x: 300, y: 150, width: 600, height: 300 });
  await picker.getByText('Click to select this window').waitFor({ timeout: 5000 });
  const box = await picker.locator('.outline').boundingBox();
  // Under serve the picker's inner position is the browser window's screen position.
  const [sx, sy] = await picker.evaluate(() => [window.screenX, window.screenY]);
  check(box && Math.round(box.x) === 300 - sx && Math.round(box.y) === 150 - sy && Math.round(box.width) === 600,
    `the hovered window is outlined at its place (${JSON.stringify(box)}, window at ${sx},${sy})`);
  check((await picker.locator('.outline .size').innerText()) === '600 × 300', 'size label in physical pixels');
  await picker.screenshot({ path: `${process.env.MARBLOFT_SHOTS ?? '/tmp'}/picker-hover.png` }).catch(() => {});
  await emitFrom(page, 'picker-hover', null);
  await picker.getByText('Point at the window to record').waitFor({ timeout: 5000 });
  check(true, 'hover cleared dims the whole window');
  await picker.close();

  // A stop hotkey while idle does nothing.
  const states = await recordEvents(page, 'recording-state');
  await emitFrom(page, 'hotkey', 'stop');
  await page.waitForTimeout(500);
  check((await status()) === 'Ready to record', 'a "stop" hotkey while idle does nothing');

  await start.click();
  await page.getByRole('button', { name: 'Stop & edit' }).waitFor({ timeout: 20000 });
  check((await status()) === 'Recording', 'status "Recording"');
  check(await visible(page.getByRole('heading', { name: 'Recording in progress' })), 'header "Recording in progress"');
  await overlay.getByText('REC', { exact: true }).waitFor({ timeout: 5000 });
  check((await overlay.locator('.handle').count()) === 0, 'the frame page shows REC and no handles while recording');
  await overlay.screenshot({ path: `${process.env.MARBLOFT_SHOTS ?? '/tmp'}/overlay-recording.png` }).catch(() => {});
  await page.waitForTimeout(1200);
  const t1 = await page.getByRole('timer').innerText();
  check(/^00:0[1-9]\.\d\d$/.test(t1), `the elapsed time runs (${t1})`);
  await shotBothThemes(page, 'workspace-recording');

  await page.getByRole('button', { name: 'Pause' }).click();
  await page.getByRole('button', { name: 'Resume' }).waitFor({ timeout: 10000 });
  check((await status()) === 'Paused', 'status "Paused"');
  check(await visible(page.getByText('Audio will resume with video.')), 'paused audio line');
  const p1 = await page.getByRole('timer').innerText();
  await page.waitForTimeout(500);
  check((await page.getByRole('timer').innerText()) === p1, 'the timer stands still while paused');
  await overlay.getByText('PAUSED', { exact: true }).waitFor({ timeout: 5000 });
  check(true, 'the frame page shows PAUSED');
  await shotBothThemes(page, 'workspace-paused');

  // The overlay's pause button resumes through "overlay-control".
  await overlay.getByRole('button', { name: 'Resume recording' }).click();
  await page.getByRole('button', { name: 'Pause' }).waitFor({ timeout: 10000 });
  check((await status()) === 'Recording', 'the frame toolbar resumes the recording');
  // A "pause" hotkey pauses, a second one resumes. A key pressed while a command is still under
  // way is dropped, so each is sent once the buttons take input again.
  const idle = async (name) =>
    check(await eventually(() => page.getByRole('button', { name }).isEnabled(), 30000), `"${name}" takes input again`);
  await idle('Pause');
  await emitFrom(page, 'hotkey', 'pause');
  await page.getByRole('button', { name: 'Resume' }).waitFor({ timeout: 15000 });
  await idle('Resume');
  await emitFrom(page, 'hotkey', 'pause');
  await page.getByRole('button', { name: 'Pause' }).waitFor({ timeout: 30000 });
  check(true, '"pause" hotkeys pause and resume');
  await emitFrom(page, 'audio-failed', '');
  await page.getByText('audio capture failed - audio will not be recorded').waitFor({ timeout: 5000 });
  check(await visible(page.getByRole('button', { name: 'Retry audio' })), 'audio warning with "Retry audio"');
  await shotBothThemes(page, 'workspace-audio-warning');
  await emitFrom(page, 'audio-recovered');
  await page.getByText('Audio is off for this clip.').waitFor({ timeout: 5000 });
  check(true, 'audio-recovered clears the warning');

  await page.waitForTimeout(500);
  await page.getByRole('button', { name: 'Stop & edit' }).click();
  await page.getByRole('heading', { name: 'Trim recording' }).waitFor({ timeout: 30000 });
  check(true, 'stopping hands the clip to the editor');
  check((await status()) === 'Trimming recording', 'status "Trimming recording"');
  const seen = (await states()).map((s) => s.phase).join(',');
  check(seen === 'recording,paused,recording,paused,recording,idle', `recording-state events (${seen})`);
  check(await page.getByRole('button', { name: 'Capture' }).isEnabled(), '"Capture" is enabled while editing');
  check(await page.getByRole('button', { name: 'Editor' }).isDisabled(), '"Editor" is disabled while editing');
  await overlay.getByRole('button', { name: 'Start recording' }).waitFor({ timeout: 5000 });
  check(true, 'the frame page is idle again');
  check(errors.length === 0, `no page errors (${errors.join('; ')})`);
});
