// End-to-end check of the clip editor, review and save screens on a real recording.
//   MARBLOFT_EXE=/path/to/marbloft node e2e/editor.mjs      (DISPLAY must be an X server)
import { execFileSync } from 'node:child_process';
import { existsSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { endProcessesNaming, eventually, processesNaming, programPath, visible, windows } from './harness.mjs';
import { HOTKEYS, openScene, runScript, shot, shotBothThemes } from './page-helpers.mjs';

// A full-screen window on the display: the left half orange (a known pixel to pick a key from),
// the right half blue with a moving square so that the recording keeps getting new frames.
const scene = await openScene();

await runScript({ ffmpeg: true, keepDisplay: true, config: HOTKEYS }, async ({ check, serve, browser }) => {
  const outDir = join(serve.dir, 'output');
  const page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  page.on('pageerror', (e) => check(false, `page error: ${e.message}`));
  const button = (name) => page.getByRole('button', { name, exact: true });
  const shoot = (name) => shotBothThemes(page, name, { fullPage: true });
  try {
    await editorChecks({ check, serve, page, button, shoot, outDir });
  } catch (e) {
    await shot(page, 'failure', { fullPage: true });
    throw e;
  } finally {
    await scene.close();
  }
});

// The saved file's actions. `serve` has no clipboard, so "Copy to clipboard" is not offered;
// where the desktop has no file manager or no application for GIFs, the buttons say so.
async function savedFileActionChecks({ check, page, button, shoot, outDir }) {
  check(!(await button('Copy to clipboard').isVisible()), 'a program without windows offers no "Copy to clipboard"');
  if (windows) {
    await windowsFileActionChecks({ check, page, button, outDir });
    return;
  }
  const hasDefault = (type) => {
    try {
      return execFileSync('xdg-mime', ['query', 'default', type], { encoding: 'utf8' }).trim() !== '';
    } catch {
      return false;
    }
  };
  const cases = [['Show in folder', 'inode/directory', 'no file manager is installed to show'],
    ['Open', 'image/gif', 'no application is set up to open image/gif files (first.gif)']];
  for (const [name, type, text] of cases) {
    if (hasDefault(type)) continue;
    await button(name).click();
    const said = page.locator('.result-card .error-text', { hasText: text });
    await said.waitFor({ timeout: 10000 }).catch(() => {});
    check(await visible(said), `"${name}" with no application for ${type} shows why`);
    if (name === 'Show in folder') await shoot('done-no-file-manager');
  }
}

// Windows has explorer.exe to show a file selected; a Wine prefix has no application for GIFs.
async function windowsFileActionChecks({ check, page, button, outDir }) {
  const selected = `/select,${programPath(join(outDir, 'first.gif'))}`;
  await button('Show in folder').click();
  check(await eventually(() => processesNaming(selected).length > 0, 15000)
    && await page.locator('.result-card .error-text').count() === 0, `"Show in folder" runs explorer.exe ${selected}`);
  // Explorer stays open, as on a desktop, and under load Wine may start it a moment later once
  // more: it is ended until none is left for a second.
  await eventually(async () => {
    endProcessesNaming(selected);
    await page.waitForTimeout(1000);
    return processesNaming(selected).length === 0;
  }, 20000);
  await button('Open').click();
  const said = page.locator('.result-card .error-text', { hasText: 'opening the file: no application is associated with it' });
  check(await visible(said, 10000), '"Open" with no application for GIFs shows why');
}

async function editorChecks({ check, serve, page, button, shoot, outDir }) {
  await page.goto(serve.page());
  await button('Start recording').click();
  await page.waitForTimeout(4000);
  await button('Stop & edit').click();
  await page.getByRole('heading', { name: 'Trim recording' }).waitFor({ timeout: 30000 });
  check(true, 'stopping a recording opens the editor');
  await page.locator('.track-thumbs img').first().waitFor({ timeout: 20000 });

  // Trim with the handles and the time fields.
  const start = page.getByRole('slider', { name: 'Trim start' });
  const end = page.getByRole('slider', { name: 'Trim end' });
  const duration = Number(await end.getAttribute('aria-valuenow'));
  await start.scrollIntoViewIfNeeded();  // raw mouse input needs the handle on screen
  const box = await start.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 150, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  const dragged = Number(await start.getAttribute('aria-valuenow'));
  check(dragged > 0.2 && dragged < duration, `dragging the start handle trims the clip (${dragged.toFixed(2)} s of ${duration.toFixed(2)} s)`);
  await end.focus();
  await page.keyboard.press('End');
  await page.keyboard.press('Shift+ArrowLeft');
  check(Math.abs(Number(await end.getAttribute('aria-valuenow')) - (duration - 1)) < 1e-6, 'Shift+Left moves the end handle by a second');
  const startField = page.getByLabel('Start', { exact: true });
  await startField.fill('1:75');
  await startField.press('Enter');
  check(await visible(page.getByText('Enter seconds or a time such as 00:04.25.')), 'a time with 60 or more seconds is refused');
  await startField.press('Escape');
  await startField.fill('00:00,5');
  await startField.press('Enter');
  check(Number(await start.getAttribute('aria-valuenow')) === 0.5, 'typing 00:00,5 sets the start to 0.5 s');
  const endField = page.getByLabel('End', { exact: true });
  await endField.fill('3.5');
  await endField.press('Enter');
  check(Number(await end.getAttribute('aria-valuenow')) === 3.5 && await visible(page.getByText('Kept 3.00 s')), 'typing 3.5 sets the end and the kept length');

  // Playing starts at the trim start and pauses at the trim end.
  await button('Play').click();
  await button('Pause').waitFor({ timeout: 5000 });
  await button('Play').waitFor({ timeout: 10000 });
  check(await page.getByLabel('Current time').textContent() === '00:03.50', 'playback pauses at the trim end');

  // Remove and restore frames (GIF, 10 fps for few frames).
  await page.getByLabel('Export FPS').selectOption('10');
  await button('Remove frames').click();
  await page.getByText(/^Frames 1-\d+ of 30$/).waitFor({ timeout: 5000 });
  await page.locator('.tile img').first().waitFor({ timeout: 20000 });
  const tile = (n) => page.locator('.tile').nth(n);
  await tile(2).click();
  await tile(4).click({ modifiers: ['Shift'] });
  check(await visible(page.getByText('3 frames selected')), 'Shift-click selects a run of frames');
  await tile(3).click({ modifiers: ['Control'] });
  check(await visible(page.getByText('2 frames selected')), 'Ctrl-click takes a frame out of the selection');
  await button('Remove selected').click();
  check(await visible(page.getByText('0.20 s removed')), 'removing two frames at 10 fps removes 0.20 s');
  check((await tile(2).getAttribute('aria-label')).endsWith(', removed') && !(await tile(3).getAttribute('aria-label')).includes('removed'),
    'removed frames are labelled as such');
  check(await page.locator('.track-removed').count() === 2, 'the timeline draws the removed ranges');
  await shoot('frames');
  await tile(2).click();
  await button('Restore selected').click();
  check(await visible(page.getByText('0.10 s removed')), 'restoring a frame gives it back');
  const strip = page.getByRole('listbox', { name: 'Frames' });
  await strip.focus();
  await page.keyboard.press('Home');
  await page.keyboard.press('Shift+End');
  await page.keyboard.press('Delete');
  check(await visible(page.getByText('Keep part of the GIF inside the trim.')), 'removing every frame is refused');
  await button('Restore all').click();
  check(await visible(page.getByText('0.00 s removed')), 'Restore all clears the removed frames');
  await button('Done removing frames').click();

  // Crop: an odd width disables rendering.
  await page.getByRole('switch', { name: 'Crop' }).check({ force: true });
  const cropWidth = page.getByLabel('Crop width');
  await cropWidth.fill('641');
  check(await visible(page.getByText('Keep the crop inside the clip. Width and height must be even and at least 2 px.'))
    && await button('Render output preview').isDisabled(), 'an invalid crop disables rendering');
  await cropWidth.fill('960');
  await page.getByLabel('Crop height').fill('540');
  await page.getByLabel('Crop left').fill('480');
  await page.getByLabel('Crop top').fill('270');
  const cropEnabled = await eventually(() => button('Render output preview').isEnabled());
  if (!cropEnabled) {
    // What the page holds when it keeps the button disabled, for the log.
    const fields = [];
    for (const name of ['Crop width', 'Crop height', 'Crop left', 'Crop top']) fields.push(`${name} ${await page.getByLabel(name).inputValue()}`);
    console.log(`crop fields: ${fields.join(', ')}; error shown: ${await page.getByText('Keep the crop inside the clip.', { exact: false }).count() > 0}`);
  }
  check(cropEnabled, 'a valid crop enables rendering');
  check(await page.locator('.crop-window').count() === 1, 'the area outside the crop is shaded');

  // The key colour from a known pixel: the orange left half of the screen.
  const pickHint = page.getByText('Click the background to pick its color. Press Esc to cancel.');
  await button('Pick key color').click();
  await pickHint.waitFor();
  await page.keyboard.press('Escape');
  await pickHint.waitFor({ state: 'detached', timeout: 5000 }).catch(() => {});
  check(await pickHint.count() === 0, 'Escape cancels the eyedropper');
  await button('Pick key color').click();
  await pickHint.waitFor();
  await page.locator('.player-stage video').scrollIntoViewIfNeeded();
  // The eyedropper asks the user to wait while the frame loads (slow on a busy machine).
  await page.waitForFunction(() => {
    const v = document.querySelector('.player-stage video');
    return v && v.readyState >= 2 && !v.seeking;
  }, null, { timeout: 15000 });
  const video = await page.locator('.player-stage video').boundingBox();
  await page.mouse.click(video.x + video.width * 0.25, video.y + video.height * 0.5);
  const chip = page.locator('.key-chip');
  await chip.waitFor({ timeout: 15000 }).catch(async (e) => {
    throw new Error(`${e.message} (the page says: ${await page.getByRole('status').allInnerTexts().catch(() => '?')}; ${await page.evaluate(() => {
      const v = document.querySelector('.player-stage video');
      return JSON.stringify({ eyedropper: document.querySelectorAll('.eyedropper').length, ready: v?.readyState, w: v?.videoWidth, src: v?.currentSrc?.slice(0, 60), t: v?.currentTime });
    })})`);
  });
  const color = (await chip.textContent()).trim();
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16));
  check(Math.abs(r - 255) < 24 && Math.abs(g - 136) < 24 && b < 24, `the picked key colour is the orange background (${color})`);
  check(await page.getByRole('switch', { name: 'Color key transparency' }).isChecked(), 'picking a colour switches the key on');
  await shoot('editor');

  // A GIF review: render, compare, save; then save it elsewhere without encoding.
  await page.getByLabel('File name').fill('first.gif');
  await button('Render output preview').click();
  await page.getByRole('heading', { name: 'Output details' }).waitFor({ timeout: 60000 });
  check(await visible(page.getByText('Check the encoded GIF before saving.')), 'the review screen shows the encoded GIF');
  check(await page.locator('img[alt="Rendered GIF"]').evaluate((img) => img.complete && img.naturalWidth > 0), 'the rendered GIF loads');
  await page.getByRole('tab', { name: 'Original' }).click();
  check(await page.locator('.player-stage video').count() === 1, '"Original" shows the recording');
  await page.getByRole('tab', { name: 'Output' }).click();
  await shoot('review');
  await button('Save GIF').click();
  await page.getByText('The reviewed file was saved.').waitFor({ timeout: 30000 });
  check(existsSync(join(outDir, 'first.gif')), 'the reviewed GIF is saved');
  await shoot('done');
  await savedFileActionChecks({ check, page, button, shoot, outDir });
  await button('Back to trim').click();
  await page.getByLabel('Dithering').selectOption('bayer');
  check(await visible(page.getByText('Output preview is out of date.')) && await visible(button('Save GIF without preview')),
    'changing a setting after the review marks it out of date');
  await page.getByLabel('Dithering').selectOption('floyd_steinberg');
  await button('Review output').click();
  await page.getByLabel('File name').fill('second.gif');
  let encoded = false;
  await page.exposeFunction('sawEncode', () => (encoded = true));
  await page.evaluate(() => {
    const source = new EventSource(`/events?token=${sessionStorage.getItem('marbloft-token')}`);
    source.addEventListener('encode-progress', () => window.sawEncode());
  });
  await button('Save GIF').click();
  await page.getByText('The reviewed file was saved.').waitFor({ timeout: 30000 });
  check(existsSync(join(outDir, 'second.gif')) && !encoded
    && statSync(join(outDir, 'second.gif')).size === statSync(join(outDir, 'first.gif')).size,
  'saving the review again elsewhere copies it without encoding');

  // MP4 without review onto an existing file asks to replace it.
  await button('Back to trim').click();
  await page.getByRole('radio', { name: 'MP4' }).click();
  check(await page.getByLabel('File name').inputValue() === 'second.mp4', 'changing the format changes the extension');
  writeFileSync(join(outDir, 'taken.mp4'), 'old');
  await page.getByLabel('File name').fill('a/b.mp4');
  check(await visible(page.getByText('Enter a file name without path characters.'))
    && await button('Save MP4 without preview').isDisabled(), 'a file name with a slash is refused');
  await page.getByLabel('File name').fill('taken.mp4');
  await button('Save MP4 without preview').click();
  await page.getByRole('alertdialog', { name: 'Replace the existing file?' }).waitFor({ timeout: 10000 });
  await shoot('replace');
  await button('Cancel').click();
  check(await visible(page.getByRole('heading', { name: 'Trim recording' })) && statSync(join(outDir, 'taken.mp4')).size === 3,
    'cancelling the replace question leaves the editor and the file unchanged');
  await button('Save MP4 without preview').click();
  await button('Replace file').click();
  await page.getByText('Your clip is ready to share.').waitFor({ timeout: 60000 });
  check(statSync(join(outDir, 'taken.mp4')).size > 1000, 'replacing writes the MP4 over the old file');

  // A cancelled save ends on "Save canceled".
  await button('Back to trim').click();
  await page.getByRole('radio', { name: 'WebM' }).click();
  await page.getByRole('switch', { name: 'Crop' }).uncheck({ force: true });
  await page.getByLabel('Export FPS').selectOption('60');
  await button('Save WEBM without preview').click();
  await button('Cancel save').click({ timeout: 10000 });
  await page.getByRole('heading', { name: 'Save canceled' }).waitFor({ timeout: 30000 });
  check(await visible(page.getByText('Your edits are still available.')), 'a cancelled save ends on "Save canceled"');
  await shoot('canceled');

  // A video review plays in the player, and the original keeps the relative position.
  await button('Back to trim').click();
  await page.getByRole('radio', { name: 'MP4' }).click();
  await button('Render output preview').click();
  await page.getByRole('heading', { name: 'Output details' }).waitFor({ timeout: 60000 });
  const output = page.locator('.player-stage video');
  await output.evaluate((v) => new Promise((resolve) => (v.readyState >= 1 ? resolve() : v.addEventListener('loadedmetadata', resolve))));
  await output.evaluate((v) => (v.currentTime = v.duration / 2));
  await page.waitForFunction(() => document.querySelector('[aria-label="Current time"]')?.textContent !== '00:00.00');
  await page.getByRole('tab', { name: 'Original' }).click();
  await page.waitForTimeout(800);
  const shown = await page.getByLabel('Current time').textContent();
  check(shown === '00:02.00', `switching to the original keeps the relative position (${shown} in the 0.50-3.50 trim)`);
  await button('Back to trim').click();

  // Discard returns to the capture workspace.

  await button('Discard clip').click();
  await page.getByRole('alertdialog', { name: 'Discard this clip?' }).waitFor();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Discard clip' }).click();
  await button('Start recording').waitFor({ timeout: 10000 });
  check(await page.getByRole('heading', { name: 'Trim recording' }).count() === 0, 'discarding returns to the capture workspace');
}
