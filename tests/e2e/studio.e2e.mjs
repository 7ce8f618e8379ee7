// Browser checks of the studio against the real program: the renderer by
// pixels, building, dressing, saving, reopening and photographing a room,
// the ped dialog, and scenes that cannot be read whole.
// Run: BUILD=build node --test tests/e2e/studio.e2e.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { launchBrowser, startProgram, writeFixture, openAppPage, decodePng, leavingAsks, BUILD } from './app-harness.mjs';

let chrome;
let tmp;
let lib;
let pedDir;
const running = new Set();
const errors = [];

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-studio-'));
  lib = path.join(tmp, 'lib');
  writeFixture(lib, ['--items', '3']);
  pedDir = path.join(tmp, 'export');
  execFileSync(path.join(BUILD, 'tests', 'mkfixture'), [pedDir, '--ped'], { stdio: 'ignore' });
  chrome = await launchBrowser();
});

after(async () => {
  for (const p of running) await p.stop();
  if (chrome) await chrome.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
  assert.deepEqual(errors, [], 'errors in the page');
});

async function program(opts) {
  const p = await startProgram(opts);
  running.add(p);
  return p;
}

// The open studio's state, read through the module the page already loaded.
const state = (page) => page.evaluate(async () => {
  const s = (await import('/studio.js')).studioState();
  return s && JSON.parse(JSON.stringify(s));
});

// Waits until no item mesh is loading and the frame after that is drawn.
// (waitForFunction needs a plain predicate: a promise would count as true.)
async function settled(page) {
  await page.waitForFunction(() => { const s = window.stState(); return s && s.loading === 0; });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function canvasPixels(page) {
  const box = await page.locator('.st-canvas').boundingBox();
  return decodePng(page, await page.screenshot({ clip: box }));
}

function differing(a, b) {
  let n = 0;
  for (let i = 0; i < a.px.length; i += 4) {
    if (Math.abs(a.px[i] - b.px[i]) + Math.abs(a.px[i + 1] - b.px[i + 1]) + Math.abs(a.px[i + 2] - b.px[i + 2]) > 24) n++;
  }
  return n / (a.px.length / 4);
}

async function openStudioView(page) {
  await page.evaluate(async () => { window.stState = (await import('/studio.js')).studioState; });
  await page.click('#railStudio');
  await page.locator('.st-canvas').waitFor();
  await page.waitForFunction(() => (window.stState() || {}).renders > 0);
}

const tab = (page, name) => page.click(`.st-tabs button:text-is("${name}")`);
const tileClick = (page, name) => page.click(`.st-pane .st-tile:has(.st-tlabel:text-is("${name}"))`);

test('renderer: lights, bloom and the mirror floor show in the pixels, no GL error', async () => {
  const prog = await program();
  const page = await openAppPage(chrome.browser, prog, errors);
  const r = await page.evaluate(async () => {
    const { Engine } = await import('/studio-gl.js');
    const { MB, G, m4 } = await import('/studio-geo.js');
    const cv = document.createElement('canvas');
    document.body.append(cv);
    const e = new Engine(cv);
    e.resize(160, 120);
    const gl = e.gl;
    const box = e.upload(new MB().add(G.box(), m4.identity(), '#808080', { r: 0.9 }).done());
    const glowBall = e.upload(new MB().add(G.sph(24), m4.identity(), '#ffffff', { em: 1 }).done());
    const floor = e.upload(new MB().add(G.quad(), m4.trs(0, 0, 0, -90, 0, 0, 20), '#303030', {}).done());
    const eye = [0, 1.2, 4];
    const vp = m4.multiply(m4.perspective(0.8, 160 / 120, 0.05, 80), m4.lookAt(eye, [0, 0.5, 0]));
    const frame = (lights) => ({ vp, eye, ambUp: [0.05, 0.05, 0.05], ambDown: [0.02, 0.02, 0.02], sunDir: [0, 1, 0], sunCol: [0, 0, 0], lights });
    const read = (x, y, w, h) => {
      const px = new Uint8Array(w * h * 4);
      gl.readPixels(x, y, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
      let s = 0;
      for (let i = 0; i < px.length; i += 4) s += px[i] + px[i + 1] + px[i + 2];
      return s / (w * h * 3);
    };
    const out = {};
    // A box lit by a point light in front of it against the same box unlit.
    const boxAt = { part: box, m: m4.trs(0, 0.6, 0) };
    e.render({ bg: [0, 0, 0], bloom: 0, frame: frame([]), objects: [boxAt] });
    out.dark = read(70, 55, 20, 10);
    e.render({ bg: [0, 0, 0], bloom: 0, frame: frame([{ p: [0, 0.8, 1.5], r: 5, c: [3, 3, 3] }]), objects: [boxAt] });
    out.lit = read(70, 55, 20, 10);
    // A glowing ball: the ring around it brightens with bloom.
    const ball = { part: glowBall, m: m4.trs(0, 0.5, 0, 0, 0, 0, 0.4) };
    const ring = () => (read(50, 55, 8, 10) + read(102, 55, 8, 10)) / 2;
    e.render({ bg: [0, 0, 0], bloom: 0, frame: frame([]), objects: [ball] });
    out.noBloom = ring();
    e.render({ bg: [0, 0, 0], bloom: 1.5, frame: frame([]), objects: [ball] });
    out.bloom = ring();
    // The glowing ball above a reflective floor: its mirror image below the floor line.
    const high = { part: glowBall, m: m4.trs(0, 0.9, 0, 0, 0, 0, 0.4) };
    const below = () => read(74, 18, 12, 16);
    e.render({ bg: [0, 0, 0], bloom: 0, frame: frame([]), floor: [{ part: floor, m: m4.identity() }], objects: [high], refl: 0 });
    out.matte = below();
    e.render({ bg: [0, 0, 0], bloom: 0, frame: frame([]), floor: [{ part: floor, m: m4.identity(), tint: [1, 1, 1, 0.25] }], objects: [high], refl: 0.75 });
    out.mirror = below();
    out.err = gl.getError();
    out.stats = e.stats;
    e.dispose();
    return out;
  });
  assert.ok(r.lit > r.dark + 20, `lit ${r.lit} vs dark ${r.dark}`);
  assert.ok(r.bloom > r.noBloom + 5, `bloom ${r.bloom} vs ${r.noBloom}`);
  assert.ok(r.mirror > r.matte + 10, `mirror ${r.mirror} vs matte ${r.matte}`);
  assert.equal(r.err, 0);
  assert.equal(r.stats.draws, 3); // mirrored ball, floor, ball
  await page.close();
});

test('build a room, dress the game figure, hang, write, undo, save, reopen and photograph', async () => {
  const prog = await program({ roots: [lib] });
  const page = await openAppPage(chrome.browser, prog, errors, { width: 1000, height: 620 });
  await openStudioView(page);
  let s = await state(page);
  const start = s.scene.objs.length;
  assert.ok(start > 0, 'a new studio starts with the example furnishings');
  // Pick a room; its example furnishings (none for the empty room) replace the others.
  await tileClick(page, 'Leerer Raum');
  await page.click('.st-starter');
  s = await state(page);
  assert.equal(s.scene.room.id, 'empty');
  assert.equal(s.scene.objs.length, 0);
  // A rail and a mannequin.
  await tab(page, 'Stangen & Regale');
  await tileClick(page, 'Kleiderstange');
  await tab(page, 'Figuren');
  await tileClick(page, 'Frau');
  s = await state(page);
  assert.deepEqual(s.scene.objs.slice(-2).map((o) => o.k), ['rail', 'female']);
  assert.equal(s.scene.objs.length, 2);

  // The game figure needs body parts first: the ped dialog opens.
  await tileClick(page, 'GTA-Person Mann');
  const dlg = page.locator('#stPed');
  await dlg.waitFor();
  const male = path.join(pedDir, 'mp_m_freemode_01');
  await dlg.locator('input[data-g="m"]').setInputFiles(fs.readdirSync(male).map((f) => path.join(male, f)));
  await page.waitForFunction(() => /Mann: 6 Teile/.test(document.querySelector('#stPed .st-pedstate').textContent));
  await dlg.locator('.st-pedclose').click();
  await tileClick(page, 'GTA-Person Mann');
  s = await state(page);
  const fig = s.scene.objs[s.scene.objs.length - 1];
  assert.equal(fig.k, 'gta_m');
  // Look at the figure from the front, close up.
  await page.evaluate(async (f) => {
    const st = (await import('/studio.js')).studioState();
    Object.assign(st.scene.cam, { yaw: 0, pitch: 0.05, dist: 2.2, target: [f.x, f.y, f.z], fov: 0.8 });
  }, fig);
  await page.click('.st-tabs button:text-is("Kleidung")'); // a redraw follows every tab switch of the view
  await page.locator('.st-citem').first().waitFor();
  // The clothing list: a thumbnail per piece and type, pack and gender in words.
  const libItems = (await prog.get('/api/items')).json;
  const byName = (name, g) => libItems.find((it) => it.name === name && it.gender === g);
  const rowOf = (it) => page.locator(`.st-citem[data-id="${it.id}"]`);
  assert.equal(await rowOf(byName('jbib_000_u', 'm')).locator('span').textContent(), 'Oberteile · male · Männlich');
  assert.equal(await rowOf(byName('lowr_000_r', 'f')).locator('span').textContent(), 'Hosen · sommer · Weiblich');
  await page.waitForFunction((id) => {
    const img = document.querySelector(`.st-citem[data-id="${id}"] img.st-cthumb`);
    return img && img.complete && img.naturalWidth > 0;
  }, byName('jbib_000_u', 'm').id);
  await page.evaluate(async () => { document.querySelector('.st-canvas').dispatchEvent(new WheelEvent('wheel', { deltaY: 0 })); });
  await settled(page);
  const bare = await canvasPixels(page);

  // Dress it with a library item: the item's mesh appears.
  await page.selectOption('.st-cmode', 'worn');
  await page.click('.st-citem:has(b:text-is("jbib_000_u"))');
  await settled(page);
  s = await state(page);
  const worn = s.scene.objs[s.scene.objs.length - 1];
  assert.equal(worn.t, 'garment');
  assert.equal(worn.p.mode, 'worn');
  assert.equal(worn.parent, fig.id);
  const dressed = await canvasPixels(page);
  assert.ok(differing(bare, dressed) > 0.002, `dressed figure differs in ${differing(bare, dressed)} of the pixels`);

  // Hang a garment and add 3D text.
  await page.selectOption('.st-cmode', 'hang');
  await page.click('.st-citem:has(b:text-is("lowr_000_r"))');
  await tab(page, 'Text');
  await page.fill('.st-newtext', 'HALLO');
  await page.click('.st-addtext');
  s = await state(page);
  const hung = s.scene.objs[s.scene.objs.length - 2];
  assert.equal(hung.p.mode, 'hang');
  assert.equal(s.scene.objs[s.scene.objs.length - 1].p.text, 'HALLO');
  const full = s.scene.objs.length;

  // Undo removes the text, redo brings it back.
  await page.click('.st-undo');
  assert.equal((await state(page)).scene.objs.length, full - 1);
  await page.click('.st-redo');
  assert.equal((await state(page)).scene.objs.length, full);

  // Nothing is drawn while nothing moves.
  await settled(page);
  const before = (await state(page)).renders;
  await page.evaluate(() => new Promise((r) => { let n = 0; const f = () => (++n >= 30 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); }));
  assert.equal((await state(page)).renders, before, 'the studio redraws without a change');

  // Save, close, reopen from the list: the scene comes back equal.
  await page.fill('.st-name', 'Mein Laden');
  await page.click('.st-save');
  await page.waitForFunction(() => /Studio gespeichert\./.test(document.getElementById('toast').textContent));
  s = await state(page);
  const saved = JSON.stringify(s.scene.objs);
  const docs = (await prog.get('/api/docs/studios')).json;
  assert.equal(docs.length, 1);
  assert.equal(docs[0].name, 'Mein Laden');
  assert.equal(docs[0].count, full);
  assert.equal(docs[0].thumb, true);
  await page.click('.st-back');
  await page.locator('#studioView').waitFor({ state: 'hidden' });
  assert.equal(await state(page), null);
  await openStudioView(page);
  await page.click('.st-docs');
  await page.locator('#stDocs .st-docrow').first().waitFor();
  await page.click('#stDocs .st-docrow button:text-is("Öffnen")');
  await page.waitForFunction(() => (window.stState() || {}).docId);
  s = await state(page);
  assert.equal(JSON.stringify(s.scene.objs), saved);
  assert.equal(s.scene.name, 'Mein Laden');
  assert.equal(s.scene.room.id, 'empty');

  // A photo: a PNG of twice the view's size with the scene in it.
  await settled(page);
  const view = await page.locator('.st-canvas').boundingBox();
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('.st-photo')]);
  assert.equal(download.suggestedFilename(), 'Mein_Laden.png');
  const file = path.join(tmp, 'photo.png');
  await download.saveAs(file);
  const png = fs.readFileSync(file);
  assert.equal(png.readUInt32BE(16), Math.round(view.width * 2));
  assert.equal(png.readUInt32BE(20), Math.round(view.height * 2));
  // Brightness spread of the photo, measured in the page (the pixels are many).
  const spread = await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const g = c.getContext('2d');
    g.drawImage(bmp, 0, 0);
    const d = g.getImageData(0, 0, bmp.width, bmp.height).data;
    const lum = [];
    for (let i = 0; i < d.length; i += 4 * 97) lum.push(d[i] + d[i + 1] + d[i + 2]);
    const mean = lum.reduce((a, b) => a + b, 0) / lum.length;
    return Math.sqrt(lum.reduce((a, b) => a + (b - mean) ** 2, 0) / lum.length);
  }, png.toString('base64'));
  assert.ok(spread > 20, `the photo is nearly uniform (spread ${spread})`);
  await page.close();
});

test('a scene from a newer version opens what it can, marks missing clothing and keeps the stored file', async () => {
  const prog = await program({ roots: [lib] });
  const doc = JSON.stringify({
    v: 3, name: 'Alt', room: { id: 'kein-raum', o: { w: 99 } }, cam: { yaw: 0, pitch: 0.1, dist: 6, target: [0, 1, 0], fov: 0.8 },
    objs: [
      { id: 'oa1', t: 'prop', k: 'podR', x: 0, y: 0, z: 0, p: {} },
      { id: 'ob2', t: 'garment', x: 1, y: 1.6, z: -1, p: { key: 'weg:jbib_009_u.ydd', id: '00000000000000', mode: 'hang', name: 'jbib_009_u', slot: 'jbib' } },
      { id: 'oc3', t: 'hologramm', x: 0 },
      'kaputt',
    ],
    zukunft: { etwas: 1 },
  });
  const put = await fetch(`${prog.base}/api/doc/studios/s-alt`, { method: 'PUT', body: doc });
  assert.equal(put.status, 200);
  const page = await openAppPage(chrome.browser, prog, errors);
  await openStudioView(page);
  await page.click('.st-docs');
  await page.click('#stDocs .st-docrow button:text-is("Öffnen")');
  await page.waitForFunction(() => /Nicht alles übernommen/.test(document.getElementById('toast').textContent));
  await settled(page);
  const s = await state(page);
  assert.deepEqual(s.scene.objs.map((o) => o.id), ['oa1', 'ob2']);
  assert.equal(s.scene.room.id, 'slat');
  assert.equal(s.dropped.length, 4); // newer version, unknown room, unknown kind, not an object
  await page.locator('.st-li.missing:has-text("jbib_009_u (fehlt)")').waitFor();
  // The stored document is untouched until the user saves.
  assert.equal((await prog.get('/api/doc/studios/s-alt')).text, doc);
  await page.click('.st-back');
  await page.locator('#studioView').waitFor({ state: 'hidden' });
  assert.equal((await prog.get('/api/doc/studios/s-alt')).text, doc);
  await page.close();
});

test('a new scene is kept when leaving with "Zurück" and comes back on reopening; "Zurück" returns to the Builder it came from', async () => {
  const prog = await program();
  const page = await openAppPage(chrome.browser, prog, errors);
  await page.click('#railBuilder');
  await page.locator('#workView').waitFor();
  await openStudioView(page);
  const start = (await state(page)).scene.objs.length;
  await tab(page, 'Möbel & Podeste');
  await tileClick(page, 'Sofa');
  await tileClick(page, 'Hocker');
  const made = (await state(page)).scene.objs;
  assert.deepEqual(made.slice(-2).map((o) => o.k), ['sofa', 'stool']);

  await page.click('.st-back');
  await page.locator('#studioView').waitFor({ state: 'hidden' });
  assert.equal(await page.getAttribute('#railBuilder', 'aria-current'), 'page');
  assert.equal(await page.locator('#workView').isVisible(), true);
  const docs = (await prog.get('/api/docs/studios')).json;
  assert.equal(docs.length, 1, 'the scene was saved on leaving');
  assert.equal(docs[0].count, start + 2);

  // Reopening shows that scene, not the starter room.
  await openStudioView(page);
  await page.waitForFunction(() => (window.stState() || {}).docId);
  const again = await state(page);
  assert.equal(again.docId, docs[0].id);
  assert.deepEqual(again.scene.objs.map((o) => o.id), made.map((o) => o.id));

  // "Neues Studio" keeps the open one too; a new scene that changed makes the
  // window ask before it is closed.
  await page.click('.st-docs');
  await page.click('#stDocs button:text-is("Neues Studio")');
  await page.waitForFunction(() => !(window.stState() || {}).docId);
  await tab(page, 'Möbel & Podeste');
  await tileClick(page, 'Hocker');
  assert.equal((await prog.get('/api/docs/studios')).json.length, 1);
  assert.equal(await leavingAsks(page), true, 'unsaved changes: the window asks');
  await page.click('.st-save');
  await page.waitForFunction(() => !window.stState().dirty);
  assert.equal(await leavingAsks(page), false, 'all saved: the window closes without asking');
  await page.close();
});

test('the "Bilder" tab offers the built-in designs; one placed stands in the room as a 3D picture', async () => {
  const prog = await program();
  const page = await openAppPage(chrome.browser, prog, errors, { width: 1000, height: 620 });
  await openStudioView(page);
  await tileClick(page, 'Leerer Raum');
  await page.click('.st-starter');
  await tab(page, 'Bilder');
  const circle = page.locator('.st-pane .dz-tile:has(span:text-is("Kreis"))');
  await circle.waitFor();
  assert.ok(await page.locator('.st-pane .dz-tile').count() >= 38, 'every built-in shape is offered');
  await settled(page);
  const empty = await canvasPixels(page);
  await circle.click();
  const s = await state(page);
  const plate = s.scene.objs[s.scene.objs.length - 1];
  assert.equal(plate.t, 'img');
  assert.equal(plate.p.src, 'svg:b:circle');
  // The picture loads after the click; the plate is drawn once it is there.
  let changedShare = 0;
  for (let i = 0; i < 100 && changedShare <= 0.01; i++) {
    await settled(page);
    changedShare = differing(empty, await canvasPixels(page));
  }
  assert.ok(changedShare > 0.01, `the plate changes ${changedShare} of the view`);
  await page.close();
});

test('after a click on the "Raster" check box, a room slider or a colour field the studio\'s keys still work', async () => {
  const prog = await program();
  const page = await openAppPage(chrome.browser, prog, errors);
  await openStudioView(page);
  const first = (await state(page)).scene.objs[0];
  await page.click(`.st-list .st-li[data-id="${first.id}"] span`);
  await page.waitForFunction((id) => window.stState().sel === id, first.id);
  const ry = () => page.evaluate((id) => window.stState().scene.objs.find((o) => o.id === id).ry, first.id);
  const turnedBy = async (deg, before) => page.waitForFunction(([id, want]) => {
    const o = window.stState().scene.objs.find((x) => x.id === id);
    return Math.abs(o.ry - want) < 1e-9;
  }, [first.id, before + deg]);

  await page.click('.st-grid input');
  let before = await ry();
  await page.keyboard.press('r');
  await turnedBy(15, before);
  // A slider of the room keeps its arrow keys; other keys are the studio's.
  await tab(page, 'Räume');
  await page.focus('.st-roomform input[type=range]');
  before = await ry();
  await page.keyboard.press('r');
  await turnedBy(15, before);
  await page.focus('.st-roomform input[type=color]');
  before = await ry();
  await page.keyboard.press('Shift+R');
  await turnedBy(-15, before);
  // The scene's name field takes the key as text.
  await page.focus('.st-name');
  before = await ry();
  await page.keyboard.press('r');
  assert.match(await page.inputValue('.st-name'), /r/);
  assert.equal(await ry(), before);
  await page.close();
});
