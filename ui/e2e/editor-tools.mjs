// End-to-end check of the editor's tools on a short real recording: tick labels, the "Kept"
// badge with removed frames, the typed target and its units, the crop box on the player, the
// key colour preview, the export panel's memory and the Save button at the window's size.
//   MARBLOFT_EXE=/path/to/marbloft node e2e/editor-tools.mjs      (DISPLAY must be an X server)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, visible } from './harness.mjs';
import { HOTKEYS, openScene, runScript, shot, shotBothThemes } from './page-helpers.mjs';

const button = (page, name) => page.getByRole('button', { name, exact: true });

// A recording of about `ms` milliseconds, opened in the editor.
async function record(page, ms) {
  await button(page, 'Start recording').click();
  await page.waitForTimeout(ms);
  await button(page, 'Stop & edit').click();
  await page.getByRole('heading', { name: 'Trim recording' }).waitFor({ timeout: 30000 });
}

// The left half of the screen orange (the key colour), the right half blue with a moving square.
const scene = await openScene();

await runScript({ ffmpeg: true, keepDisplay: true, config: HOTKEYS }, async ({ check, serve, browser }) => {
  const page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  page.on('pageerror', (e) => check(false, `page error: ${e.message}`));
  try {
    await toolChecks({ check, serve, page });
  } catch (e) {
    await shot(page, 'tools-failure', { fullPage: true });
    throw e;
  } finally {
    await scene.close();
  }
});


async function toolChecks({ check, serve, page }) {
  await page.goto(serve.page());
  // Between 2 and 2.8 s the whole-second labels of the middle ticks would repeat "00:01".
  await record(page, 2300);
  const duration = Number(await page.getByRole('slider', { name: 'Trim end' }).getAttribute('aria-valuenow'));
  const ticks = await page.locator('.tick em').allInnerTexts();
  check(ticks.length === 5 && new Set(ticks).size === 5, `every tick label differs on a ${duration.toFixed(2)} s clip (${ticks.join(' ')})`);

  // The Save button is on screen at the window's size without scrolling, with the longest panel.
  await page.getByRole('radio', { name: 'GIF' }).click();
  await page.locator('.toggle').filter({ hasText: /^Crop$/ }).click();
  await page.locator('.toggle').filter({ hasText: 'Color key transparency' }).click();
  const save = button(page, 'Save GIF without preview');
  const box = await save.boundingBox();
  const covered = await save.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('button') !== el;
  });
  const scrolled = await page.locator('.workspace').evaluate((el) => el.scrollTop);
  check(box && box.y >= 0 && box.y + box.height <= 760 && !covered && scrolled === 0,
    `"Save GIF without preview" is visible at 1120x760 without scrolling (${box ? Math.round(box.y + box.height) : 'no box'} px)`);
  await shotBothThemes(page, 'tools-export-panel');

  // The key colour preview: the orange half keyed out, the blue half not.
  await page.locator('input[type="color"]').fill('#ff8800');
  const keyed = () => page.locator('canvas.key-preview').evaluate((c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const at = (fx, fy) => d[(Math.floor(fy * c.height) * c.width + Math.floor(fx * c.width)) * 4 + 3];
    return { left: at(0.25, 0.5), right: at(0.75, 0.2) };
  });
  check(await eventually(async () => {
    const k = await keyed();
    return k.left === 255 && k.right === 0;
  }), 'the key preview checkers the orange half and leaves the blue half');
  check(await visible(page.getByText('Checkered areas become transparent.')), 'the preview is explained');
  await page.getByRole('slider', { name: 'Color tolerance' }).fill('100');
  check(await eventually(async () => (await keyed()).right === 255), 'the preview follows the tolerance (100 % keys everything)');
  await page.getByRole('slider', { name: 'Color tolerance' }).fill('8');
  await page.locator('.player-stage').scrollIntoViewIfNeeded();
  await shotBothThemes(page, 'tools-key-preview');
  await page.locator('.toggle').filter({ hasText: 'Color key transparency' }).click();

  // The crop box: a corner resizes it, the box moves, an edge stops at the picture.
  const field = (label) => page.getByLabel(label, { exact: true });
  const value = async (label) => Number(await field(label).inputValue());
  const stage = await page.locator('.player-stage').boundingBox();
  const [clipW, clipH] = [await value('Crop width'), await value('Crop height')];
  const dragBy = async (locator, dx, dy) => {
    const b = await locator.boundingBox();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2 + dx, b.y + b.height / 2 + dy, { steps: 6 });
    await page.mouse.up();
  };
  await dragBy(page.getByLabel('Bottom-right corner of the crop'), -stage.width / 2, -stage.height / 2);
  const [w1, h1] = [await value('Crop width'), await value('Crop height')];
  check(Math.abs(w1 - clipW / 2) <= 8 && Math.abs(h1 - clipH / 2) <= 8 && w1 % 2 === 0 && h1 % 2 === 0,
    `dragging the bottom-right corner halves the crop, even sizes (${clipW}x${clipH} -> ${w1}x${h1})`);
  await dragBy(page.getByLabel('Crop area'), stage.width / 4, stage.height / 4);
  const [x2, y2] = [await value('Crop left'), await value('Crop top')];
  check(Math.abs(x2 - clipW / 4) <= 8 && Math.abs(y2 - clipH / 4) <= 8 && (await value('Crop width')) === w1,
    `moving the box moves the crop and keeps its size (${x2}, ${y2})`);
  await dragBy(page.getByLabel('Left edge of the crop'), -stage.width, 0);
  check((await value('Crop left')) === 0 && (await value('Crop width')) === x2 + w1, 'the left edge stops at the picture');
  await field('Crop top').fill('10');
  const top = await page.getByLabel('Crop area').evaluate((el) => el.style.top);
  check(Math.abs(parseFloat(top) - (10 / clipH) * 100) < 1e-4, `a typed value moves the box (${top})`);
  check(await eventually(() => button(page, 'Render output preview').isEnabled()), 'the dragged crop is valid');
  await page.locator('.player-stage').scrollIntoViewIfNeeded();
  await shotBothThemes(page, 'tools-crop');
  await page.locator('.toggle').filter({ hasText: /^Crop$/ }).click();

  // "Kept" counts removed GIF frames.
  await page.getByLabel('Export FPS').selectOption('10');
  await button(page, 'Remove frames').click();
  await page.locator('.tile img').first().waitFor({ timeout: 20000 });
  await page.locator('.tile').nth(1).click();
  await page.locator('.tile').nth(2).click({ modifiers: ['Shift'] });
  await button(page, 'Remove selected').click();
  const kept = await page.locator('.timeline .pill').innerText();
  check(kept === `Kept ${(duration - 0.2).toFixed(2)} s`, `"Kept" leaves out two removed frames at 10 fps (${kept} of ${duration.toFixed(2)} s)`);
  await button(page, 'Restore all').click();
  await button(page, 'Done removing frames').click();

  // The target typed exactly, in one unit system with the save screen.
  const typed = page.getByLabel('Target size value');
  const unit = page.getByLabel('Target size unit');
  const shown = page.locator('.target-field output');
  const before = await shown.innerText();
  await typed.fill('abc');
  await typed.press('Enter');
  const error = page.locator('#target-size-error');
  const refusal = await error.innerText().catch(() => '');
  check(/^Enter a size from [\d.]+ KB to [\d.]+ MB\.$/.test(refusal) && (await shown.innerText()) === before,
    `a typed size that is not a number is refused and the target stays (${refusal})`);
  await typed.fill('25');
  await typed.press('Enter');
  check(await visible(error) && (await shown.innerText()) === before, 'a typed size over the maximum is refused');
  await unit.selectOption('MB');
  await typed.fill('0.57');
  await typed.press('Enter');
  check(await error.count() === 0 && (await shown.innerText()) === '583.7 KB', `0.57 MB reads as 583.7 KB, as the save screen counts (${await shown.innerText()})`);
  await unit.selectOption('KB');
  check((await typed.inputValue()) === '583.7', 'the field shows the same size in KB');
  await page.getByLabel('File name').fill('typed.gif');
  await button(page, 'Save GIF without preview').click();
  await page.getByRole('heading', { name: /File saved|Saved over target/ }).waitFor({ timeout: 90000 });
  const summaryTarget = await page.locator('.summary-card dt').evaluateAll((dts) =>
    dts.find((dt) => dt.textContent === 'Target size')?.nextElementSibling?.textContent ?? '');
  const result = await page.locator('.big-stat span').last().innerText();
  check(summaryTarget === '583.7 KB' && result.includes('583.7 KB'), `the save screen names the same target (${summaryTarget}; ${result})`);
  await button(page, 'Back to trim').click();

  // The export panel remembers format, target and GIF priority in config.toml.
  await page.getByLabel('Budget priority').selectOption('framerate');
  await page.getByRole('radio', { name: 'WebM' }).click();
  await unit.selectOption('MB');
  await typed.fill('1.5');
  await typed.press('Enter');
  const stored = () => readFileSync(join(serve.dir, 'config.toml'), 'utf8');
  check(await eventually(() => /\[last_export\]\nformat = "webm"\ntarget_bytes = 1572864\ngif_budget_mode = "framerate"/.test(stored())),
    'the last format, target and GIF priority are stored in config.toml');
  await page.reload();
  await button(page, 'Start recording').waitFor({ timeout: 15000 });
  await record(page, 1500);
  check(await page.getByRole('radio', { name: 'WebM' }).isChecked() && (await shown.innerText()) === '1.5 MB',
    `the next clip starts with WebM at 1.5 MB (${await shown.innerText()})`);
  await page.getByRole('radio', { name: 'GIF' }).click();
  check((await page.getByLabel('Budget priority').inputValue()) === 'framerate', 'and with the GIF priority "Preserve frame rate"');
}
