import { startServe, launchBrowser } from './harness.mjs';
import { invokeFrom, HOTKEYS, openWorkspace, openScene } from './page-helpers.mjs';
import { execSync } from 'node:child_process';
const scene = await openScene();
const serve = await startServe({ keepDisplay: true, ffmpeg: true, config: HOTKEYS });
const browser = await launchBrowser();
try {
  const { page } = await openWorkspace(browser, serve);
  console.log('start', JSON.stringify(await invokeFrom(page, 'start_capture', {})));
  await page.waitForTimeout(2500);
  const t0 = Date.now(); const r = await invokeFrom(page, 'stop_capture', {}); console.log('stop', Date.now() - t0, 'ms', JSON.stringify(r).slice(0, 200));
  console.log(execSync(`tail -8 ${serve.dir}/logs/*`).toString());
} finally { await browser.close(); await scene.close(); await serve.stop().catch((e) => console.log(String(e))); }
