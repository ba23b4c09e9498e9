// The settings view (changes saved, a theme change cancelled, diagnostics) and the update
// banner and panel from an "update-available" event.
//   MARBLOFT_EXE=/path/to/marbloft node e2e/settings-updates.mjs
import { emitFrom, invokeFrom, openWorkspace, runScript, shotBothThemes } from './page-helpers.mjs';
import { renameSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, programPath, visible, windows } from './harness.mjs';

// Shortcuts no other script uses: the Windows program registers its shortcuts with the desktop,
// which under Wine all scripts' copies share, and a key held by another copy fails to register.
const KEYS = '[hotkeys]\nstart = "Ctrl+Alt+4"\nstop = "Ctrl+Alt+5"\npause = "Ctrl+Alt+6"\n';

await runScript({ ffmpeg: true, config: KEYS }, async ({ check, serve, browser }) => {
  // The status line is to show the new key (see shortcutsFromAnywhere).
  const { page, errors } = await openWorkspace(browser, serve, { keysFromAnywhere: true });
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);

  // A start that fails (the encoder gone from bin/, on every system; the Windows program has a
  // screen to read even without a display): the error banner shows the text and the phase stays idle.
  await page.waitForFunction(() => !document.querySelector('.record-button')?.disabled, null, { timeout: 10000 });
  const encoder = join(serve.dir, 'bin', windows ? 'ffmpeg.exe' : 'ffmpeg');
  renameSync(encoder, `${encoder}.away`);
  await page.getByRole('button', { name: 'Start recording' }).click();
  const banner = page.getByRole('alert').filter({ has: page.getByRole('button', { name: 'Dismiss error' }) });
  await banner.waitFor({ timeout: 15000 });
  renameSync(`${encoder}.away`, encoder);
  check((await banner.innerText()).includes('not found'), `a failed start shows its error (${(await banner.innerText()).trim()})`);
  check((await page.locator('.status-line .status-text').innerText()) === 'Ready to record', 'a failed start leaves the phase idle');
  await shotBothThemes(page, 'error-banner');
  await page.getByRole('button', { name: 'Dismiss error' }).click();
  check((await page.getByRole('button', { name: 'Dismiss error' }).count()) === 0, '"Dismiss error" clears the banner');
  check((await theme()) === 'dark', 'the configured theme is applied');

  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('heading', { name: 'Capture' }).waitFor({ timeout: 10000 });
  check(await visible(page.getByText('Choose defaults for new recordings.')), 'Capture section subtitle');
  check(await page.getByRole('heading', { name: 'New recording' }).isHidden(), 'the workspace is hidden behind the settings');
  const save = page.getByRole('button', { name: 'Save changes' });
  check(await save.isDisabled(), '"Save changes" is disabled without changes');
  check(await visible(page.locator('.settings-foot').getByRole('button', { name: 'Close' })), '"Close" without changes');
  await shotBothThemes(page, 'settings-capture');

  // A theme change shows at once and "Cancel" restores it.
  await page.getByRole('button', { name: 'System' }).click();
  await page.getByRole('radio', { name: 'Light' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light', null, { timeout: 2000 }).catch(() => {});
  check((await theme()) === 'light', 'the document follows the edited theme');
  check(await save.isEnabled(), 'changing only the theme enables "Save changes"');
  await shotBothThemes(page, 'settings-system');
  await page.locator('.settings-foot').getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('heading', { name: 'New recording' }).waitFor({ timeout: 5000 });
  check((await theme()) === 'dark', '"Cancel" restores the previous theme');
  check((await invokeFrom(page, 'get_config')).theme === 'dark', 'the cancelled theme is not saved');

  // Changes saved.
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByLabel('Export frame rate').selectOption('15');
  await page.getByRole('switch', { name: 'Record system audio' }).check();
  await page.getByRole('button', { name: 'Export' }).click();
  // Arrow keys move through a radio group: MP4 -> WebM.
  await page.getByRole('radio', { name: 'GIF' }).click();
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowRight');
  check((await page.getByRole('radio', { name: 'WebM' }).getAttribute('aria-checked')) === 'true', 'arrow keys choose in a radio group');
  check(await page.getByRole('radio', { name: 'WebM' }).evaluate((el) => el === document.activeElement), 'the focus follows the choice');
  await page.getByLabel('GIF dithering').selectOption('bayer');
  await shotBothThemes(page, 'settings-export');
  await page.getByRole('button', { name: 'Files' }).click();
  const outDir = programPath(join(serve.dir, 'out'));
  await page.getByLabel('Default output folder').fill(`  ${outDir}  `);
  await shotBothThemes(page, 'settings-files');
  // Duplicate shortcuts are refused before saving.
  await page.getByRole('button', { name: 'Shortcuts' }).click();
  const stop = page.getByRole('button', { name: /^Stop recording:/ });
  await stop.click();
  await page.keyboard.press('Control+Alt+4');
  await save.click();
  await page.getByText('Multiple actions assigned to the same key - each hotkey must be unique').waitFor({ timeout: 5000 });
  check(true, 'equal shortcuts show the uniqueness message');
  await shotBothThemes(page, 'settings-shortcuts');
  await stop.click();
  await page.keyboard.press('F8');
  check(await eventually(async () => (await page.getByText('Multiple actions assigned to the same key - each hotkey must be unique').count()) === 0),
    'the uniqueness message goes once the shortcuts are unique');
  await save.click();
  await page.getByRole('heading', { name: 'New recording' }).waitFor({ timeout: 10000 });
  const saved = await invokeFrom(page, 'get_config');
  check(saved.capture.default_fps === 15 && saved.capture.capture_audio === true, 'capture defaults saved');
  check(saved.export.default_format === 'webm' && saved.export.gif_dither === 'bayer', 'export defaults saved');
  check(saved.output_dir === outDir, `the output folder is saved trimmed (${saved.output_dir})`);
  check(saved.hotkeys.stop === 'F8', 'the new stop shortcut is saved');
  check(await eventually(() => page.getByRole('switch', { name: 'System audio' }).isChecked()),
    'closing reloads the recording defaults');
  check(await eventually(async () => (await page.locator('.status-line').innerText()).includes('F8')),
    'the status line shows the new shortcut');

  // Diagnostics.
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('button', { name: 'Diagnostics' }).click();
  await page.getByText('0.1.0').waitFor({ timeout: 10000 });
  check(await page.getByRole('button', { name: 'Save changes' }).count() === 0, '"Save changes" is hidden on Diagnostics');
  check(await page.getByRole('button', { name: 'Show logs' }).isEnabled(), '"Show logs" once loaded');
  check((await page.getByLabel('Recent activity').innerText()).includes('starting Marbloft'), 'recent activity shows the log');
  check(await visible(page.getByText("portable: kept in the program's own folder")), 'Diagnostics says where the files are kept');
  await shotBothThemes(page, 'settings-diagnostics');
  await page.locator('.settings-foot').getByRole('button', { name: 'Close' }).click();

  // Update banner and panel.
  const info = { version: '9.9.9', current_version: '0.1.0', release_url: 'https://example.org/r', download_url: 'https://example.org/d' };
  await emitFrom(page, 'update-available', info);
  await page.getByText('Marbloft 9.9.9 is available').waitFor({ timeout: 5000 });
  check(true, 'an update-available event shows the banner');
  await shotBothThemes(page, 'update-banner');
  await page.getByRole('button', { name: 'Review update' }).click();
  await page.getByRole('heading', { name: 'Marbloft 9.9.9 is available' }).waitFor({ timeout: 5000 });
  check(await visible(page.getByText('Installed version 0.1.0')), 'the panel names the installed version');
  check(await visible(page.getByRole('button', { name: 'Download update' })), '"Download update" with a download URL');
  check(await visible(page.getByRole('button', { name: 'Release notes' })), '"Release notes"');
  check(await page.getByRole('heading', { name: 'New recording' }).isHidden(), 'the expanded panel hides the workspace');
  await shotBothThemes(page, 'update-panel');
  // A hotkey while the panel is open and idle is ignored.
  await emitFrom(page, 'hotkey', 'start');
  await page.waitForTimeout(600);
  check((await page.locator('.status-line .status-text').innerText()) === 'Ready to record', 'hotkeys are ignored while the update panel is open');
  await page.getByRole('button', { name: 'Back to Marbloft' }).click();
  await page.getByRole('heading', { name: 'New recording' }).waitFor({ timeout: 5000 });
  await page.getByRole('button', { name: 'Dismiss' }).click();
  check((await page.getByText('Marbloft 9.9.9 is available').count()) === 0, '"Dismiss" hides the banner');

  // "Check for updates" from settings opens the panel and ends in current or error (no feed here).
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('button', { name: 'System' }).click();
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await page.getByRole('heading', { name: /Marbloft is up to date|Could not check for updates|is available/ }).waitFor({ timeout: 70000 });
  check(true, `a check ends with "${await page.locator('.update-card h1').innerText()}"`);
  await shotBothThemes(page, 'update-checked');
  await page.getByRole('button', { name: 'Back to Marbloft' }).click();
  await page.locator('.settings-foot').getByRole('button', { name: 'Close' }).click();
  await page.getByRole('heading', { name: 'New recording' }).waitFor({ timeout: 5000 });
  // Download, progress, an announcement that does not interrupt it, then restart and install.
  let finishDownload;
  const downloaded = new Promise((r) => (finishDownload = r));
  await page.route('**/invoke/download_update', async (route) => {
    await downloaded;
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  await page.route('**/invoke/apply_update', (route) =>
    route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'a recording is running' }) }));
  await emitFrom(page, 'update-available', info);
  await page.getByRole('button', { name: 'Review update' }).click();
  await page.getByRole('button', { name: 'Download update' }).click();
  await page.getByRole('heading', { name: 'Downloading Marbloft 9.9.9' }).waitFor({ timeout: 5000 });
  check(await visible(page.getByText('You can return to Marbloft while it downloads.')), 'downloading subtitle');
  await emitFrom(page, 'update-download-progress', { downloaded: 3 * 1048576, total: null });
  await page.getByText('3.0 MB downloaded').waitFor({ timeout: 5000 });
  check(true, 'progress without a total reads "{downloaded} downloaded"');
  await emitFrom(page, 'update-available', { ...info, version: '9.9.10' });
  await page.waitForTimeout(400);
  check(await visible(page.getByRole('heading', { name: 'Downloading Marbloft 9.9.9' })), 'an update-available event during a download does not interrupt it');
  await shotBothThemes(page, 'update-downloading');
  finishDownload();
  await page.getByRole('heading', { name: 'Restart to finish updating' }).waitFor({ timeout: 5000 });
  await page.getByRole('button', { name: 'Restart and install' }).click();
  await page.getByRole('heading', { name: 'Restart to update?' }).waitFor({ timeout: 5000 });
  check(await visible(page.getByText('Marbloft will close and reopen after installation.')), 'the restart is confirmed first');
  await shotBothThemes(page, 'update-confirm');
  await page.getByRole('button', { name: 'Restart Marbloft' }).click();
  await page.getByText('a recording is running').waitFor({ timeout: 5000 });
  check(true, 'an apply_update error is shown');
  await page.getByRole('button', { name: 'Back to Marbloft' }).click();
  await page.getByText('Update ready to install').waitFor({ timeout: 5000 });
  check(true, 'the collapsed banner reads "Update ready to install"');
  await page.unroute('**/invoke/download_update');
  await page.unroute('**/invoke/apply_update');

  check(errors.length === 0, `no page errors (${errors.join('; ')})`);
});
