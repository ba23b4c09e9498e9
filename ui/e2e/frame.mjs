// Capture sources and the frame settings: region with presets and precise fields, a window
// picked through the frame page, a cancelled pick, the frame page closing itself.
//   MARBLOFT_EXE=/path/to/marbloft node e2e/frame.mjs   (needs DISPLAY for the picker)
import { execFileSync } from 'node:child_process';
import { eventually, visible, windows } from './harness.mjs';
import { emitFrom, HOTKEYS, invokeFrom, openWorkspace, recordEvents, runScript, shotBothThemes } from './page-helpers.mjs';

await runScript({ ffmpeg: true, keepDisplay: true, config: HOTKEYS }, async ({ check, serve, browser }) => {
  const { page, errors } = await openWorkspace(browser, serve);
  const overlay = await browser.newPage({ viewport: { width: 640, height: 360 } });
  await overlay.goto(serve.page('overlay.html'));
  await overlay.getByRole('button', { name: 'Start recording' }).waitFor({ timeout: 10000 });

  // Region: the frame settings open with the measured rectangle.
  await page.getByRole('radio', { name: 'Region' }).click();
  await page.getByRole('heading', { name: 'Capture frame' }).waitFor({ timeout: 10000 });
  check(await visible(page.getByText('Selected region')), 'frame settings titled "Selected region"');
  const rect = await invokeFrom(page, 'get_overlay_rect');
  check(await visible(page.getByText(`${rect.width} × ${rect.height}`).first()), `the region size is shown (${rect.width} × ${rect.height})`);
  check(await visible(page.getByText(`Left ${rect.x} px, Top ${rect.y} px`)), 'the position is shown');
  await shotBothThemes(page, 'frame-settings');

  // A preset locks the ratio, tells the frame page and places the frame.
  const ratios = await recordEvents(page, 'overlay-set-ratio');
  await page.getByRole('radio', { name: '16:9' }).click();
  let sent = [];
  await eventually(async () => (sent = await ratios()).length > 0);
  check(sent.length === 1 && Math.abs(sent[0].ratio - 16 / 9) < 1e-9, `"overlay-set-ratio" carries 16/9 (${JSON.stringify(sent)})`);
  const aspect = await invokeFrom(page, 'get_overlay_aspect');
  check(Math.abs(aspect - 16 / 9) < 1e-9, `the aspect is locked natively (${aspect})`);
  let placed = null;
  await eventually(async () => {
    placed = await invokeFrom(page, 'get_overlay_rect');
    return placed.width === 960 && placed.height === 540;
  });
  check(placed.width === 960 && placed.height === 540, `the frame is placed at the preset size (${placed.width} × ${placed.height})`);
  // The frame page enforces the locked ratio once, 150 ms after the last resize.
  const enforced = [];
  await overlay.route('**/invoke/enforce_overlay_aspect', (route) => {
    enforced.push(Date.now());
    route.continue();
  });
  let lastResize = 0;
  for (const w of [600, 560, 520]) {
    // Timed from the request: under load the page can see the resize (and its timer run) well
    // before the call returns.
    lastResize = Date.now();
    await overlay.setViewportSize({ width: w, height: 300 });
    await overlay.waitForTimeout(40);
  }
  await overlay.waitForTimeout(600);
  // Quick resizes give one enforcement. Under load a gap between two resizes can outlast the
  // quiet time and give one more, but the last one always follows the last resize.
  const afterLast = enforced.length > 0 ? enforced[enforced.length - 1] - lastResize : -1;
  check(enforced.length >= 1 && enforced.length < 3 && afterLast >= 100, `an enforcement after the resizes settle, not one per resize (${enforced.map((t) => t - lastResize)} ms)`);
  await page.getByRole('radio', { name: 'Free' }).click();
  check(await eventually(async () => (await ratios()).at(-1)?.ratio === null), '"Free" sends a null ratio');
  const enforcedBeforeFree = enforced.length;
  await overlay.setViewportSize({ width: 640, height: 360 });
  await overlay.waitForTimeout(500);
  check(enforced.length === enforcedBeforeFree, `with the "Free" preset a resize is not enforced (${enforced.length - enforcedBeforeFree} more)`);

  // Precise fields: an odd width is placed even.
  await page.getByLabel('Width (px)').fill('641');
  await page.getByLabel('Width (px)').press('Enter');
  await page.waitForTimeout(800);
  const even = await invokeFrom(page, 'get_overlay_rect');
  check(even.width === 640, `an odd width 641 places a region 640 wide (${even.width})`);
  check((await page.getByLabel('Width (px)').inputValue()) === '640', 'the field shows the placed width');

  await page.getByRole('button', { name: 'Use this region' }).click();
  await page.getByRole('heading', { name: 'New recording' }).waitFor({ timeout: 5000 });
  check(await visible(page.getByText('Custom region')), 'the source panel names "Custom region"');
  check(await visible(page.getByRole('button', { name: 'Adjust frame' })), '"Adjust frame" for a frame source');

  // Window sources need the pointer followed, which the Windows program does not do yet.
  if (!windows) {
    // Window: the picker's pick reaches the frame page, which snaps and reports the window.
    await page.getByRole('radio', { name: 'Window' }).click();
    check(await eventually(() => page.getByRole('radio', { name: 'Display' }).isDisabled()), 'sources are disabled while the pick is under way');
    await emitFrom(page, 'picker-pick', { x: 100, y: 120, width: 800, height: 500 });
    await page.getByText('Selected window').waitFor({ timeout: 10000 });
    check(true, 'a picked window opens the frame settings as "Selected window"');
    const snapped = await invokeFrom(page, 'get_overlay_rect');
    check(snapped.width === 800 && snapped.height === 500, `the frame snapped to the window (${JSON.stringify(snapped)})`);
    check(await visible(page.getByRole('button', { name: 'Use this window' })), '"Use this window"');
    await page.getByRole('button', { name: 'Use this window' }).click();
    check(await visible(page.getByText('Selected window')), 'the source label reads "Selected window"');

    // A cancelled pick from the display source hides the frame again.
    await page.getByRole('radio', { name: 'Display' }).click();
    await page.waitForTimeout(300);
    await page.getByRole('radio', { name: 'Window' }).click();
    await page.waitForTimeout(500);
    await emitFrom(page, 'picker-cancel', {});
    check(await eventually(async () => (await page.getByRole('radio', { name: 'Display' }).getAttribute('aria-checked')) === 'true'),
      'Escape in the picker leaves the display source');
    check(await eventually(() => page.getByRole('radio', { name: 'Region' }).isEnabled()), 'switching ends with the cancel');
  }

  // The frame page's close button returns the main page to the display source.
  await page.getByRole('radio', { name: 'Region' }).click();
  await page.getByRole('heading', { name: 'Capture frame' }).waitFor({ timeout: 10000 });
  await overlay.getByRole('button', { name: 'Close capture frame' }).click();
  await page.getByRole('heading', { name: 'New recording' }).waitFor({ timeout: 5000 });
  check(await page.getByRole('radio', { name: 'Display' }).getAttribute('aria-checked') === 'true', '"overlay-closed" returns to the display source');

  // An error is shown in the banner and can be dismissed.
  await emitFrom(page, 'overlay-control', 'stop');
  await page.waitForTimeout(300);
  const banner = await page.locator('.error-banner').allInnerTexts();
  check(banner.length === 0, `a stop from the frame page while idle does nothing (${banner})`);
  check(errors.length === 0, `no page errors (${errors.join('; ')})`);

  // Desktops that lack an ability: the page answers get_capabilities as such a backend would.
  const X11 = { pointer: true, window_list: true, window_placement: true, source_chooser: 'program', background_shortcuts: true };
  const NO_LIST = "Window mode is not available: this desktop does not list other programs' windows.";
  const cases = [
    // Wayland without layer-shell or the shortcuts portal.
    { name: 'wayland', caps: { pointer: false, window_list: false, window_placement: false, source_chooser: 'desktop', background_shortcuts: false },
      radios: ['Display', 'Region'], notes: ['Your desktop will ask which screen or window to record.'], hidden: [NO_LIST] },
    { name: 'no-window-list', caps: { ...X11, window_list: false }, radios: ['Display', 'Region'], notes: [NO_LIST] },
  ];
  for (const c of cases) {
    const p = await browser.newPage({ viewport: { width: 1120, height: 760 } });
    const pageErrors = [];
    p.on('pageerror', (e) => pageErrors.push(e.message));
    await p.route('**/invoke/get_capabilities', (route) => route.fulfill({ json: c.caps }));
    await p.goto(serve.page('index.html'));
    await p.getByRole('heading', { name: 'New recording' }).waitFor({ timeout: 15000 });
    const radios = await p.getByRole('radio').allInnerTexts();
    check(JSON.stringify(radios.map((r) => r.trim())) === JSON.stringify(c.radios), `${c.name}: sources offered ${JSON.stringify(radios)}`);
    check((await p.getByRole('button', { name: 'Pick a window' }).count()) === 0, `${c.name}: no window picker`);
    for (const n of c.notes) check(await visible(p.getByText(n)), `${c.name}: says "${n}"`);
    for (const n of c.hidden ?? []) check((await p.getByText(n).count()) === 0, `${c.name}: does not say "${n}"`);
    // The status line shows the recording keys only where they reach the program from anywhere.
    const statusKeys = await p.locator('.status-line kbd').count();
    const bindNote = await p.locator('.status-line').getByText('in your desktop\'s keyboard settings').count();
    if (c.caps.background_shortcuts) check(statusKeys > 0 && bindNote === 0, `${c.name}: the status line shows the keys`);
    else check(statusKeys === 0 && bindNote === 1, `${c.name}: the status line says where to bind, no keys (${statusKeys})`);
    await shotBothThemes(p, `capabilities-${c.name}`);
    // The shortcuts say where they cannot reach the program in the background.
    await p.getByRole('button', { name: 'Settings' }).click();
    await p.getByRole('button', { name: /^Shortcuts/ }).click();
    const note = p.getByText('This desktop does not pass shortcuts to programs in the background.', { exact: false });
    await note.first().waitFor({ timeout: 5000 }).catch(() => {});
    check((await note.count()) === (c.caps.background_shortcuts ? 0 : 1), `${c.name}: the shortcuts' note ${c.caps.background_shortcuts ? 'absent' : 'shown'}`);
    await shotBothThemes(p, `capabilities-${c.name}-shortcuts`);
    // The frame's toolbar shows the start key beside Record on the same terms.
    const frame = await browser.newPage({ viewport: { width: 808, height: 502 } });
    frame.on('pageerror', (e) => pageErrors.push(e.message));
    await frame.route('**/invoke/get_capabilities', (route) => route.fulfill({ json: c.caps }));
    await frame.goto(serve.page('overlay.html'));
    await frame.getByRole('button', { name: 'Start recording' }).waitFor({ timeout: 10000 });
    const frameKey = frame.locator('.toolbar kbd');
    if (c.caps.background_shortcuts) await frameKey.waitFor({ timeout: 5000 }).catch(() => {});
    else await frame.waitForTimeout(500);
    check((await frameKey.count()) === (c.caps.background_shortcuts ? 1 : 0), `${c.name}: the start key on the frame's toolbar ${c.caps.background_shortcuts ? 'shown' : 'absent'}`);
    await frame.close();
    check(pageErrors.length === 0, `${c.name}: no page errors (${pageErrors.join('; ')})`);
    await p.close();
  }

  // Without a frame on the screen (Wayland without layer-shell) the region is dragged out on a
  // picture of the screen the desktop shares; the recording is cropped to it.
  const p = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  const pageErrors = [];
  p.on('pageerror', (e) => pageErrors.push(e.message));
  await p.route('**/invoke/get_capabilities', (route) => route.fulfill({ json: cases[0].caps }));
  const picture = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=s=1920x1080', '-frames:v', '1',
    '-vf', 'scale=1280:-2', '-f', 'mjpeg', 'pipe:1']);
  let stills = 0;
  await p.route('**/invoke/shared_screen_still', (route) => {
    stills++;
    route.fulfill({ json: { x: 1920, y: 0, width: 1920, height: 1080, image: picture.toString('base64') } });
  });
  let request = null;
  await p.route('**/invoke/start_capture', (route) => {
    request = route.request().postDataJSON();
    route.fulfill({ status: 400, json: 'stopped here by the test' });
  });
  await p.goto(serve.page('index.html'));
  await p.getByRole('heading', { name: 'New recording' }).waitFor({ timeout: 15000 });
  await p.getByRole('radio', { name: 'Region' }).click();
  const still = p.getByAltText('Display snapshot');
  await still.waitFor({ timeout: 10000 });
  check(stills === 1 && await visible(p.getByText('Drag on the picture to choose the region')), 'choosing Region takes a picture of the shared screen');
  check(await visible(p.getByText('960 × 540 px')), 'the middle of the screen is offered until a region is drawn');
  const box = await p.locator('.monitor.drawing').boundingBox();
  // From (480, 270) to (1440, 810) of the screen: a quarter of the way in from each side.
  await p.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.25);
  await p.mouse.down();
  await p.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5, { steps: 4 });
  await p.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.75, { steps: 4 });
  await p.mouse.up();
  const shown = await p.locator('.summary-size').innerText();
  const [w, h] = shown.match(/\d+/g).map(Number);
  check(Math.abs(w - 960) <= 4 && Math.abs(h - 540) <= 4, `the dragged region's size is shown (${shown})`);
  await shotBothThemes(p, 'region-on-still');
  await p.getByRole('button', { name: 'Start recording' }).click();
  await eventually(async () => request !== null, 15000);
  const crop = request?.request?.crop;
  check(crop && Math.abs(crop.x - (1920 + 480)) <= 2 && Math.abs(crop.y - 270) <= 2 && crop.width === w && crop.height === h,
    `the recording is cropped to the region on the shared screen (${JSON.stringify(crop)})`);
  check(pageErrors.length === 0, `region on a picture: no page errors (${pageErrors.join('; ')})`);
  await p.close();
});
