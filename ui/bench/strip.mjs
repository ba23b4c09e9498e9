// Frame rate of the GIF frame strip while it is dragged, flung and wheeled, on a 10-minute
// clip at 60 fps, in headless Chromium. Prints each motion's frames per second and its ratio
// to an idle page's frame rate measured in the same run.
//   node bench/strip.mjs
import { createServer } from 'vite';
import { launchBrowser } from '../e2e/harness.mjs';

const vite = await createServer({ root: new URL('..', import.meta.url).pathname, logLevel: 'error', server: { host: '127.0.0.1', port: 0 } });
await vite.listen();
const origin = `http://127.0.0.1:${vite.httpServer.address().port}`;
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1240, height: 400 } });
  page.on('console', (m) => process.env.DEBUG && console.log(m.text()));
  if (process.env.DEBUG) await page.addInitScript(() => (window.__debug = true));
  await page.goto(`${origin}/src/editor/strip-bench.html?secs=600&fps=60`);
  await page.getByText('of 36000').waitFor();
  await page.locator('.tile img').first().waitFor();

  // Frame timestamps from requestAnimationFrame while `action` runs.
  const measure = async (action) => {
    await page.evaluate(() => {
      window.__frames = [];
      window.__on = true;
      window.__loaf = [];
      window.__obs?.disconnect();
      window.__obs = new PerformanceObserver((list) => { window.__loaf.push(...list.getEntries().map((e) => [e.duration, Math.max(0, ...e.scripts.map((x) => x.duration))])); if (window.__debug) for (const e of list.getEntries()) console.log(JSON.stringify({ d: Math.round(e.duration), render: Math.round(e.renderStart - e.startTime), style: Math.round(e.styleAndLayoutStart - e.startTime), scripts: e.scripts.map((x) => [x.invoker, Math.round(x.duration)]) })); });
      window.__obs.observe({ type: 'long-animation-frame' });
      const tick = (t) => {
        if (!window.__on) return;
        window.__frames.push(t);
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await action();
    const [frames, loaf] = await page.evaluate(() => {
      window.__on = false;
      // Input can run a second callback in the same frame: count each frame once.
      return [[...new Set(window.__frames)], window.__loaf];
    });
    const gaps = frames.slice(1).map((t, i) => t - frames[i]);
    const total = frames[frames.length - 1] - frames[0];
    return { fps: ((frames.length - 1) / total) * 1000, worst: Math.max(...gaps), long: gaps.filter((g) => g > 25).length, frames: frames.length, busy: loaf.length, busyWorst: Math.max(0, ...loaf.map((l) => l[0])), scriptWorst: Math.max(0, ...loaf.map((l) => l[1])), median: [...gaps].sort((a, b) => a - b)[Math.floor(gaps.length / 2)], smooth: gaps.filter((g) => g <= 1000 / 60 * 1.5).length / gaps.length };
  };

  const strip = await page.locator('.strip').boundingBox();
  const y = strip.y + strip.height / 2;
  const idle = await measure(() => page.waitForTimeout(1500));
  const drag = await measure(async () => {
    await page.mouse.move(strip.x + strip.width - 40, y);
    await page.mouse.down();
    for (let i = 0; i < 6; i++) {
      await page.mouse.move(strip.x + 40, y, { steps: 45 });
      await page.mouse.move(strip.x + strip.width - 40, y, { steps: 45 });
    }
    await page.mouse.move(strip.x + 40, y, { steps: 45 });
    await page.mouse.up();
    await page.waitForTimeout(100);
  });
  const fling = await measure(async () => {
    await page.mouse.move(strip.x + strip.width - 40, y);
    await page.mouse.down();
    await page.mouse.move(strip.x + 200, y, { steps: 6 });
    await page.mouse.up();
    await page.waitForTimeout(2500);
  });
  const wheel = await measure(async () => {
    await page.mouse.move(strip.x + 300, y);
    for (let i = 0; i < 20; i++) {
      await page.mouse.wheel(0, 400);
      await page.waitForTimeout(60);
    }
    await page.waitForTimeout(600);
  });
  const drawn = await page.locator('.tile').count();
  const row = (name, m) => console.log(`${name.padEnd(6)} mean ${m.fps.toFixed(1).padStart(5)} fps (ratio to idle ${(m.fps / idle.fps).toFixed(3)}), median frame ${m.median.toFixed(1)} ms, ${(m.smooth * 100).toFixed(1)}% of frames within 25 ms, worst ${m.worst.toFixed(0)} ms; long animation frames: ${m.busy} (worst ${m.busyWorst.toFixed(0)} ms, of which script ${m.scriptWorst.toFixed(0)} ms)`);
  row('idle', idle);
  row('drag', drag);
  row('fling', fling);
  row('wheel', wheel);
  console.log(`tiles in the document after the run: ${drawn} of 36000`);
} finally {
  await browser.close();
  await vite.close();
}
