// Measures the texture editor's repaint in Chromium (not a test; the figures
// are printed, nothing is asserted): a 2048 × 2048 texture with 10 layers
// (the base and nine drawings, the top one being painted), a brush stroke of
// pointer moves over the flat pane, and for each move
//   - the time from dispatching the pointer move to the end of the frame
//     that repainted the pane (includes waiting for the next animation frame),
//   - the work of that frame alone (composite, texture upload, pane, overlay).
// Run: BUILD=<build folder> node tests/e2e/editor-perf.mjs [--moves N]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, startProgram, writeFixture } from './app-harness.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const moves = Number(arg('--moves', '60'));

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-edperf-'));
const lib = path.join(tmp, 'lib');
writeFixture(lib, ['--items', '1', '--textures', '1', '--size', '2048']);
const chrome = await launchBrowser();
const prog = await startProgram({ roots: [lib] });
try {
  const items = (await prog.get('/api/items')).json;
  const item = items.find((it) => !it.err && it.ydd && it.tex.length && it.tex[0].textures.length);
  const page = await chrome.browser.newPage({ viewport: { width: 1500, height: 900 } });
  await page.goto(prog.base + '/');
  await page.locator('.tile').first().waitFor();
  await page.click(`.tile[data-id="${item.id}"]`);
  await page.locator('#dEdit').click();
  await page.locator('.ed:not(.loading) .ed-layer').first().waitFor();
  for (let i = 0; i < 9; i++) await page.click('[data-lop="new"]');
  await page.click('[data-tool="brush"]');
  const layers = await page.locator('.ed-layer').count();
  const gl = await page.evaluate(() => {
    const g = document.createElement('canvas').getContext('webgl2');
    const ext = g && g.getExtension('WEBGL_debug_renderer_info');
    return g ? (ext ? g.getParameter(ext.UNMASKED_RENDERER_WEBGL) : g.getParameter(g.RENDERER)) : 'kein WebGL2';
  });
  const measure = () => page.evaluate(async (n) => {
    const ed = await import('/editor.js');
    const over = document.querySelector('.ed-uv canvas.over');
    const box = over.getBoundingClientRect();
    const ev = (type, x, y) => over.dispatchEvent(new PointerEvent(type, {
      bubbles: true, pointerId: 1, button: 0, buttons: 1, clientX: box.left + x, clientY: box.top + y,
    }));
    const latency = [];
    const work = [];
    ev('pointerdown', box.width * 0.2, box.height * 0.5);
    await new Promise((res) => ed.onEditorFrame(() => res()));
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      const done = new Promise((res) => ed.onEditorFrame((ms) => res(ms)));
      ev('pointermove', box.width * (0.2 + (0.6 * (i + 1)) / n), box.height * (0.5 + 0.1 * Math.sin(i / 4)));
      work.push(await done);
      latency.push(performance.now() - t0);
    }
    ev('pointerup', box.width * 0.8, box.height * 0.5);
    ed.onEditorFrame(null);
    const stats = (a) => {
      const s = [...a].sort((x, y) => x - y);
      const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
      return { median: q(0.5), p90: q(0.9), max: s[s.length - 1] };
    };
    return { latency: stats(latency), work: stats(work) };
  }, moves);
  const f = (x) => `${x.toFixed(1)} ms`;
  console.log(`Renderer: ${gl}`);
  console.log(`Textur 2048×2048, ${layers} Ebenen, ${moves} Zeigerbewegungen`);
  // "Beides" draws the model beside the pane; "UV" shows the flat pane alone.
  for (const view of ['both', 'uv']) {
    await page.click(`[data-view="${view}"]`);
    await page.waitForTimeout(300); // the pane is laid out again on the next frame
    const r = await measure();
    for (const [name, s] of [['Bewegung bis neu gezeichnet', r.latency], ['Arbeit eines Frames', r.work]]) {
      console.log(`[${view === 'both' ? 'Beides' : 'UV'}] ${name}: Median ${f(s.median)}, 90 % ${f(s.p90)}, Max ${f(s.max)}`);
    }
  }
} finally {
  await prog.stop();
  await chrome.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
}
