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
import { launchBrowser, startProgram, writeFixture, openAppPage, until, leavingAsks, setControls } from './app-harness.mjs';

const WRITABLE = new Set(['A8B8G8R8', 'A8R8G8B8', 'X8R8G8B8', 'DXT1', 'DXT5']);

let chrome;
let prog;
let tmpDir;
const pageErrors = [];

before(async () => {
  tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-editor-'));
  const lib = path.join(tmpDir, 'lib');
  writeFixture(lib, ['--items', '2', '--textures', '2', '--size', '128']);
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
// Checked and read in one step: the page may swap the image at any moment.
async function previewPixels(page, notSrc = '') {
  const got = await page.waitForFunction((old) => {
    const img = document.getElementById('stageFlat');
    const src = img.getAttribute('src');
    if (!src || src === old || !img.complete || !img.naturalWidth) return false;
    const c = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return { src, px: Array.from(g.getImageData(0, 0, c.width, c.height).data) };
  }, notSrc);
  return got.jsonValue();
}

// The preview's pixels once `pred` holds for them (the library reloads its
// items and preview after a write; a reload started earlier may show the
// old picture first).
async function previewWhen(page, pred, what) {
  let last = null;
  for (let i = 0; i < 200; i++) {
    last = await previewPixels(page);
    if (pred(last.px)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(what);
  return last;
}
const samePixels = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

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
  await page.evaluate(setControls, { '[data-set="color"]': '#ff0000', '[data-set="size"]': '10', '[data-set="hard"]': '0.95' });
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
  await previewWhen(page, (px) => !samePixels(px, before.px), 'the library preview shows the written texture');

  // Reopened, the editor continues on the saved project.
  // The toast comes before the panel is drawn, so it is awaited from the start.
  await Promise.all([toastSays(page, 'Gespeichertes Projekt geladen.'), openFromChip(page, item, f)]);
  const names = await page.locator('.ed-layer .ed-lname').allTextContents();
  assert.deepEqual(names, ['Text', 'Zeichnung', 'Original-Textur']);

  // Restore: the file is the original again, and so is the preview.
  await page.click('[data-act="menu"]');
  await page.click('[data-exp="restore"]');
  await toastSays(page, 'Original wiederhergestellt.');
  assert.deepEqual(fs.readFileSync(ytd), original, 'restored byte for byte');
  await page.click('[data-act="back"]');
  await page.locator('.ed').waitFor({ state: 'detached' });
  await previewWhen(page, (px) => samePixels(px, before.px), 'the preview equals the original again');
  await page.close();
});

// Share of pure green pixels on the flat pane.
const greenOnPane = (page) => page.evaluate(() => {
  const c = document.querySelector('.ed-uv canvas.main');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] < 40 && d[i + 1] > 200 && d[i + 2] < 40) n++;
  return n;
});

test('painting on the model, packs of pieces, the format refusal, designs and the PNG export', async () => {
  const items = (await prog.get('/api/items')).json.filter((it) => !it.err && it.ydd && it.tex.length);
  const fmt = (it, f) => (it.tex[f].textures[0] || {}).format;
  const first = items[0];
  const other = items.find((it) => it.id !== first.id);
  let bc7;
  for (const it of items) {
    const f = it.tex.findIndex((x) => x.textures.length && x.textures[0].format.startsWith('BC7'));
    if (f >= 0) { bc7 = { it, f }; break; }
  }
  assert.ok(other && bc7, 'fixture has two items and a BC7 texture');

  const page = await openAppPage(chrome.browser, prog, pageErrors, { width: 1500, height: 900 });
  const writes = [];
  page.on('request', (r) => { if (r.method() === 'POST' && /\/write$/.test(r.url())) writes.push(r.url()); });
  await page.locator('.tile').first().waitFor();
  await openFromChip(page, first, 0);

  // The brush on the model: find a point that hits it, then drag across it.
  await page.locator('.ed[data-model="ja"]').waitFor();
  await page.click('[data-tool="brush"]');
  await page.evaluate(() => {
    const el = document.querySelector('[data-set="color"]');
    el.value = '#00ff00';
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  const model = await page.locator('.ed-3d canvas').boundingBox();
  const green0 = await greenOnPane(page);
  let hit = null;
  for (const [fx, fy] of [[0.5, 0.5], [0.5, 0.4], [0.5, 0.6], [0.4, 0.5], [0.6, 0.5], [0.45, 0.3], [0.55, 0.7]]) {
    const x = model.x + model.width * fx;
    const y = model.y + model.height * fy;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 6, y + 2);
    await page.mouse.up();
    // Changes reach the pane on the next animation frame; two frames later it shows them.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    if (await greenOnPane(page) > green0) { hit = [x, y]; break; }
  }
  assert.ok(hit, 'a brush press on the model paints the texture');
  assert.equal(await page.locator('.ed-layer .ed-lname', { hasText: /^Zeichnung$/ }).count(), 1);

  // The designs tab offers the design store's built-in shapes; picking one
  // marks it as the design to place.
  await page.click('[data-tab="designs"]');
  const tile = page.locator('.ed-designs .dz-tile').first();
  await tile.waitFor();
  await tile.click();
  await page.locator('.ed-designs .dz-tile.selected').waitFor();
  await page.click('[data-tab="layers"]');

  // PNG export under the texture's name.
  await page.click('[data-act="menu"]');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-exp="png"]')]);
  assert.equal(download.suggestedFilename(), `${first.tex[0].textures[0].name.replace(/[^A-Za-z0-9_.-]+/g, '_')}.png`);

  // The glow mask: refused while nothing glows, then under <name>_emissive.png.
  await page.click('[data-act="menu"]');
  await page.click('[data-exp="glow"]');
  await toastSays(page, 'Keine Ebene leuchtet.');
  await page.click('.ed-layer:has(.ed-lname:text-is("Zeichnung")) [data-lact="glow"]');
  await page.locator('.ed-layer:has(.ed-lname:text-is("Zeichnung")) .ed-glow.on').waitFor();
  await page.click('[data-act="menu"]');
  const [mask] = await Promise.all([page.waitForEvent('download'), page.click('[data-exp="glow"]')]);
  assert.match(mask.suggestedFilename(), /_emissive\.png$/);

  // A pack: the second piece added through the picker, then switched to.
  await page.click('.ed-packs [data-pact="add"]');
  const picker = page.locator('dialog.ed-picker');
  await picker.locator('input').fill(other.name);
  await picker.locator('button[data-f="0"]').first().click();
  await page.locator('.ed-pchip').nth(1).waitFor();
  let packs = [];
  await until(async () => {
    packs = (await prog.get('/api/docs/packs')).json;
    return packs.length && packs[0].count === 2;
  }, 'the pack of two stored');
  assert.equal(packs.length, 1, 'the pack is stored');
  assert.equal(packs[0].name, 'Neues Paket');
  assert.equal(packs[0].count, 2);
  await page.click('.ed-pchip:nth-child(2) [data-pact="go"]');
  await page.locator('.ed-title', { hasText: other.name }).waitFor();
  await page.locator('.ed:not(.loading) .ed-layer').first().waitFor();
  assert.equal(await page.locator('.ed-pchip').count(), 2, 'the pack stays open');

  // Saved packs open from the list at their active piece. The editor shows
  // that piece already, so the check waits for the editor opened anew.
  await page.$eval('.ed', (el) => { el.dataset.before = '1'; });
  await page.click('.ed-packs [data-pact="list"]');
  const dlg = page.locator('dialog.ed-packs-dlg');
  await dlg.locator('li', { hasText: 'Neues Paket' }).locator('[data-op="open"]').click();
  await page.locator('.ed[data-before]').waitFor({ state: 'detached' });
  await page.locator('.ed:not(.loading) .ed-layer').first().waitFor();
  assert.match(await page.locator('.ed-title').textContent(), new RegExp(other.name));

  // A pack that finishes loading after "‹ Zurück" opens nothing: its
  // document is held until the editor has closed.
  let release;
  const held = new Promise((r) => { release = r; });
  let asked;
  const askedFor = new Promise((r) => { asked = r; });
  await page.route('**/api/doc/packs/p-*', async (route) => {
    if (route.request().method() !== 'GET') return route.continue();
    asked();
    await held;
    return route.continue();
  });
  await page.click('.ed-packs [data-pact="list"]');
  await dlg.locator('li', { hasText: 'Neues Paket' }).locator('[data-op="open"]').click();
  await askedFor;
  await page.click('[data-act="back"]');
  await page.locator('.ed').waitFor({ state: 'detached' });
  const packsLoaded = page.waitForResponse((r) => r.url().endsWith('/api/work'));
  release();
  // The pack's items are the last request before it would switch; a switch
  // into the closed editor shows as a page error, which the suite collects.
  await (await packsLoaded).finished();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.locator('.ed').count(), 0, 'the closed editor stays closed');
  await page.unroute('**/api/doc/packs/p-*');

  // A BC7 texture is refused before anything is sent.
  await openFromChip(page, bc7.it, bc7.f);
  await page.click('[data-act="menu"]');
  await page.click('[data-exp="write"]');
  await toastSays(page, `Das Format ${fmt(bc7.it, bc7.f)} kann noch nicht zurückgeschrieben werden. Exportiere die Textur als PNG.`);
  assert.deepEqual(writes, [], 'no write request');
  await page.close();
});

test('keys in the editor stay in the editor; after a click on a checkbox, slider or colour field the shortcuts still work', async () => {
  const items = (await prog.get('/api/items')).json;
  const item = items.find((it) => !it.err && it.ydd && it.tex.length && it.tex[0].textures.length);
  const page = await openAppPage(chrome.browser, prog, pageErrors, { width: 1500, height: 900 });
  await page.locator('.tile').first().waitFor();
  await openFromChip(page, item, 0);
  await page.locator('.ed[data-model="ja"]').waitFor();
  // From now on every mesh request would come from the library behind the editor.
  const behind = [];
  page.on('request', (r) => { if (/\/api\/mesh\//.test(r.url())) behind.push(r.url()); });
  // The tool bar is redrawn on the next frame after a change.
  const toolIs = (name) => page.locator(`.ed-tools [data-tool="${name}"].on`).waitFor();
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const project = async () => {
    await page.keyboard.press('Control+s');
    await toastSays(page, 'Projekt gespeichert.');
    await page.evaluate(() => document.getElementById('toast').classList.remove('show'));
    return (await prog.get(`/api/project/${item.id}/0/0`)).json;
  };

  // A shape in the middle of the texture, moved by the arrow keys.
  await page.keyboard.press('s');
  await toolIs('shape');
  const pane = await page.locator('.ed-uv canvas.over').boundingBox();
  await page.mouse.click(pane.x + pane.width / 2, pane.y + pane.height / 2);
  await toolIs('select');
  const placed = (await project()).layers.at(-1);
  assert.equal(placed.kind, 'shape');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  const moved = (await project()).layers.at(-1);
  assert.deepEqual([moved.x - placed.x, moved.y - placed.y], [2, 1]);
  assert.deepEqual(behind, [], 'the library behind the editor loaded no other piece');

  // "/" does not reach the library's search; the editor's keys keep working.
  await page.keyboard.press('/');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'q');
  await page.keyboard.press('b');
  await toolIs('brush');

  // Focused controls that do not take text leave the shortcuts alone. (Each
  // tool change draws the side panel anew in the frame that marks the tool.)
  await page.click('.ed-top [data-set="wire"]');
  await page.keyboard.press('e');
  await toolIs('eraser');
  await page.focus('[data-set="size"]');
  const size = Number(await page.inputValue('[data-set="size"]'));
  await page.keyboard.press('ArrowRight');
  assert.equal(Number(await page.inputValue('[data-set="size"]')), size + 1, 'the slider takes its own arrow keys');
  await page.keyboard.press('t');
  await toolIs('text');
  await page.focus('[data-set="color"]');
  await page.keyboard.press('v');
  await toolIs('select');
  // A text field still takes every key.
  await page.click('.ed-layer.on');
  await frames(); // the side panel is drawn anew on the frame after the click
  await page.focus('.ed-props [data-prop="name"]');
  await page.keyboard.press('b');
  assert.equal(await page.inputValue('.ed-props [data-prop="name"]'), 'bRechteck', 'typed into the field');
  await frames();
  assert.equal(await page.getAttribute('.ed-tools [data-tool].on', 'data-tool'), 'select');

  // Unsaved work makes the window ask before it closes.
  await page.click('.ed-layer[data-id="' + placed.id + '"]');
  await page.keyboard.press('ArrowUp');
  assert.equal(await leavingAsks(page), true);

  // Back in the library the piece the editor was opened from is still the selected one.
  await page.click('.ed-top [data-act="back"]');
  await page.locator('.ed').waitFor({ state: 'detached' });
  assert.equal(await page.getAttribute(`.tile[data-id="${item.id}"]`, 'aria-current'), 'true');
  assert.deepEqual(behind, []);
  await page.close();
});
