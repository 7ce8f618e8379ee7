// The texture editor in the real browser against the real program: opened
// from a texture chip of the detail panel, a brush stroke on the flat pane,
// undo and redo, a text layer, writing into the game file (the library's
// preview changes and the backup exists), the project coming back after
// closing, and restoring the original (the preview equals it again).
// Run: node --test tests/e2e/editor.e2e.mjs (BUILD = build folder; needs
// `chromium` and playwright-core in tests/e2e/node_modules).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, startProgram, writeFixture, openAppPage } from './app-harness.mjs';

const WRITABLE = new Set(['A8B8G8R8', 'A8R8G8B8', 'X8R8G8B8', 'DXT1', 'DXT5']);

let chrome;
let prog;
let tmpDir;
const pageErrors = [];

before(async () => {
  tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-editor-'));
  const lib = path.join(tmpDir, 'lib');
  writeFixture(lib, ['--items', '1', '--textures', '2', '--size', '128']);
  chrome = await launchBrowser();
  prog = await startProgram({ roots: [lib] });
});

after(async () => {
  if (prog) await prog.stop();
  if (chrome) await chrome.stop();
  fs.rmSync(tmpDir, { recursive: true, force: true });
  assert.deepEqual(pageErrors, [], 'errors in the page');
});

// RGBA of the flat pane's main canvas at pane point (x, y) in CSS pixels.
const panePixel = (page, x, y) => page.evaluate(([px, py]) => {
  const c = document.querySelector('.ed-uv canvas.main');
  const k = c.width / c.getBoundingClientRect().width;
  return Array.from(c.getContext('2d').getImageData(Math.round(px * k), Math.round(py * k), 1, 1).data);
}, [x, y]);

// The pixels of the library's flat preview image, once it shows a new image.
async function previewPixels(page, notSrc = '') {
  await page.waitForFunction((old) => {
    const img = document.getElementById('stageFlat');
    return img.getAttribute('src') && img.getAttribute('src') !== old && img.complete && img.naturalWidth > 0;
  }, notSrc);
  return page.evaluate(() => {
    const img = document.getElementById('stageFlat');
    const c = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return { src: img.getAttribute('src'), px: Array.from(g.getImageData(0, 0, c.width, c.height).data) };
  });
}

const toastSays = (page, text) => page.locator('#toast.show', { hasText: text }).waitFor();

async function openFromChip(page, item, f) {
  await page.click(`.tile[data-id="${item.id}"]`);
  await page.locator('#detailBody .d-title').waitFor();
  await page.click(`#detailBody .chip[data-f="${f}"][data-t="0"]`);
  await page.locator(`#detailBody .chip.on[data-f="${f}"]`).waitFor();
  await page.click('#dEdit');
  await page.locator('.ed:not(.loading) .ed-layer').first().waitFor();
}

test('paint, undo, redo, text, write back, reopen the project and restore', async () => {
  const items = (await prog.get('/api/items')).json;
  let item;
  let f = -1;
  for (const it of items) {
    if (it.err || !it.ydd) continue;
    f = it.tex.findIndex((x) => x.textures.length && WRITABLE.has(x.textures[0].format));
    if (f >= 0) { item = it; break; }
  }
  assert.ok(item, 'an item with a writable texture');
  const ytd = item.tex[f].path;
  const original = fs.readFileSync(ytd);

  const page = await openAppPage(chrome.browser, prog, pageErrors, { width: 1500, height: 900 });
  await page.locator('.tile').first().waitFor();
  await page.click(`.tile[data-id="${item.id}"]`);
  await page.locator('#detailBody .d-title').waitFor();
  await page.click(`#detailBody .chip[data-f="${f}"][data-t="0"]`);
  const before = await previewPixels(page);

  await openFromChip(page, item, f);
  assert.match(await page.locator('.ed-title').textContent(), new RegExp(item.name));
  const pane = await page.locator('.ed-uv canvas.over').boundingBox();
  const cx = pane.width / 2;
  const cy = pane.height / 2;
  const far = [cx, cy - pane.height * 0.3];
  await page.waitForFunction(() => {
    const c = document.querySelector('.ed-uv canvas.main');
    return c.width > 0 && c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data[3] > 0;
  });
  const centreBefore = await panePixel(page, cx, cy);
  const farBefore = await panePixel(page, ...far);

  // A small pure red brush, dragged across the middle of the texture.
  await page.click('[data-tool="brush"]');
  await page.evaluate(() => {
    const set = (sel, v) => {
      const el = document.querySelector(sel);
      el.value = v;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    };
    set('[data-set="color"]', '#ff0000');
    set('[data-set="size"]', '10');
    set('[data-set="hard"]', '0.95');
  });
  await page.mouse.move(pane.x + cx - 80, pane.y + cy);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(pane.x + cx - 80 + i * 20, pane.y + cy);
  await page.mouse.up();
  const isRed = (p) => p[0] > 200 && p[1] < 60 && p[2] < 60;
  await page.waitForFunction(([x, y]) => {
    const c = document.querySelector('.ed-uv canvas.main');
    const k = c.width / c.getBoundingClientRect().width;
    const d = c.getContext('2d').getImageData(Math.round(x * k), Math.round(y * k), 1, 1).data;
    return d[0] > 200 && d[1] < 60 && d[2] < 60;
  }, [cx, cy]);
  assert.ok(!isRed(centreBefore), 'the centre was not red before');
  assert.deepEqual(await panePixel(page, ...far), farBefore, 'away from the stroke nothing changed');
  assert.equal(await page.locator('.ed-layer .ed-lname', { hasText: /^Zeichnung$/ }).count(), 1, 'the stroke made a drawing layer');

  // Undo takes stroke and layer back, redo brings both again.
  await page.click('[data-act="undo"]');
  await page.waitForFunction(() => !document.querySelector('.ed-layer .ed-lname') ||
    ![...document.querySelectorAll('.ed-layer .ed-lname')].some((e) => e.textContent === 'Zeichnung'));
  await page.waitForFunction(([x, y, want]) => {
    const c = document.querySelector('.ed-uv canvas.main');
    const k = c.width / c.getBoundingClientRect().width;
    const d = c.getContext('2d').getImageData(Math.round(x * k), Math.round(y * k), 1, 1).data;
    return d[0] === want[0] && d[1] === want[1] && d[2] === want[2];
  }, [cx, cy, centreBefore]);
  await page.click('[data-act="redo"]');
  await page.locator('.ed-layer .ed-lname', { hasText: /^Zeichnung$/ }).waitFor();
  assert.ok(isRed(await panePixel(page, cx, cy)), 'redo paints the stroke again');

  // A text layer placed at the upper point changes the pixels there.
  await page.keyboard.press('t');
  await page.mouse.click(pane.x + far[0], pane.y + far[1]);
  await page.locator('.ed-layer.on .ed-lname', { hasText: /^Text$/ }).waitFor();
  await page.waitForFunction(([x, y, old]) => {
    const c = document.querySelector('.ed-uv canvas.main');
    const k = c.width / c.getBoundingClientRect().width;
    const d = c.getContext('2d').getImageData(Math.round(x * k) - 6, Math.round(y * k) - 6, 12, 12).data;
    for (let i = 0; i < d.length; i += 4) if (d[i] !== old[0] || d[i + 1] !== old[1] || d[i + 2] !== old[2]) return true;
    return false;
  }, [far[0], far[1], farBefore]);

  // Write back: the backup appears, the toast says so, the preview changes.
  await page.click('[data-act="menu"]');
  await page.click('[data-exp="write"]');
  await toastSays(page, 'In die .ytd geschrieben. Sicherung angelegt.');
  assert.ok(fs.existsSync(`${ytd}.vesk-backup`), 'backup beside the file');
  assert.deepEqual(fs.readFileSync(`${ytd}.vesk-backup`), original, 'backup holds the original bytes');
  assert.notDeepEqual(fs.readFileSync(ytd), original, 'the game file changed');
  await page.click('[data-act="back"]');
  await page.locator('.ed').waitFor({ state: 'detached' });
  const written = await previewPixels(page, before.src);
  assert.notDeepEqual(written.px, before.px, 'the library preview shows the written texture');

  // Reopened, the editor continues on the saved project.
  await openFromChip(page, item, f);
  await toastSays(page, 'Gespeichertes Projekt geladen.');
  const names = await page.locator('.ed-layer .ed-lname').allTextContents();
  assert.deepEqual(names, ['Text', 'Zeichnung', 'Original-Textur']);

  // Restore: the file is the original again, and so is the preview.
  await page.click('[data-act="menu"]');
  await page.click('[data-exp="restore"]');
  await toastSays(page, 'Original wiederhergestellt.');
  assert.deepEqual(fs.readFileSync(ytd), original, 'restored byte for byte');
  await page.click('[data-act="back"]');
  await page.locator('.ed').waitFor({ state: 'detached' });
  const restored = await previewPixels(page, written.src);
  assert.deepEqual(restored.px, before.px, 'the preview equals the original again');
  await page.close();
});
