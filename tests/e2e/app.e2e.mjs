// Browser checks of the library page against the real program: each test
// starts VESK-Studio on a free port with a fresh data folder and a generated
// clothing library, opens the page in Debian's Chromium (software WebGL2)
// and checks what a user sees.
// Run: node --test tests/e2e/app.e2e.mjs (BUILD = build folder; needs
// `chromium` and playwright-core in tests/e2e/node_modules).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pageSuite, decodePng, pixelShare, until } from './app-harness.mjs';

// one generated library, read-only for every test but the trash checks
// (3 pieces per gender folder, one of them a prop, 2 texture files each, plus
// the folder "kaputt" with unreadable files)
const suite = pageSuite('vesk-lib-', ['--items', '3', '--damaged']);
const { lib, dir: libDir, pageErrors, program, stop } = suite;

// A 1 × 1 PNG that stands in for stored thumbnails where a test is not about them.
const TINY_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

// Opens the page; confirmation dialogs are accepted, prompts answered with
// `answer`. Unless `thumbs` is set, every tile finds a stored thumbnail, so no
// rendering competes with the test for the two processor cores.
async function openPage(prog, { width = 1400, height = 900, answer = '', thumbs = false } = {}) {
  const page = await suite.browser.newPage({ viewport: { width, height } });
  if (!thumbs) await page.route('**/api/thumb/**', (r) => r.fulfill({ body: TINY_PNG, contentType: 'image/png' }));
  page.on('pageerror', (e) => pageErrors.push(e.message));
  page.on('console', (m) => {
    // Missing thumbnails answer 404 by design; the page then renders them.
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) pageErrors.push(m.text());
  });
  page.on('dialog', (d) => (d.type() === 'prompt' ? d.accept(answer) : d.accept()));
  await page.goto(prog.base + '/');
  return page;
}

const count = (page) => page.locator('#count').textContent();
const tileByName = (page, name) => page.locator('.tile', { has: page.locator('.t-title', { hasText: new RegExp(`^${name}$`) }) });

async function items(prog) {
  return (await prog.get('/api/items')).json;
}

// Waits until the grid shows all `n` items. Every readable piece of the
// fixture tells its gender, so the gender dialog does not open by itself.
async function ready(page, n) {
  await page.waitForFunction((want) => document.getElementById('count').textContent === `${want} von ${want}`, n);
}

describe('library page', () => {
  test('welcome panel without folders; adding a folder in the folder browser scans it and fills the grid', async () => {
    const prog = await program();
    const page = await openPage(prog);
    await page.locator('#empty', { hasText: 'Willkommen im VESK Studio' }).waitFor();
    await page.click('#empty button:has-text("Ordner auswählen")');
    // Walk from the drive list down to the library folder, one row per level.
    await page.locator('#fbHint', { hasText: 'Wähle zuerst ein Laufwerk.' }).waitFor();
    assert.equal(await page.locator('#fbOk').isDisabled(), true);
    const parts = lib.split('/').filter(Boolean);
    await page.click('#fbList button:text-is("/")');
    for (const part of parts) {
      await page.locator('#fbPath', { hasText: /./ }).waitFor();
      await page.click(`#fbList button:text-is("${part}")`);
    }
    await page.locator('#fbPath', { hasText: lib }).waitFor();
    await page.locator('#fbHint', { hasText: 'Unterordner werden mit eingelesen.' }).waitFor();
    // Added in place, not copied into the app.
    await page.uncheck('#fbCopy');
    await page.click('#fbOk');
    await page.locator('#toast', { hasText: 'Ordner wird eingelesen …' }).waitFor();
    const n = await (async () => {
      for (;;) {
        const list = await items(prog);
        if (list && list.length) return list.length;
        await page.waitForTimeout(100);
      }
    })();
    await page.waitForFunction((want) => document.getElementById('count').textContent === `${want} von ${want}`, n, { timeout: 15000 });
    assert.equal(await page.locator('#empty').isVisible(), false);
    await page.close();
    await stop(prog);
  });

  test('grid and count; a missing thumbnail is rendered, uploaded and shown; unreadable items keep the red icon', async () => {
    const prog = await program({ roots: [lib] });
    const list = await items(prog);
    const page = await openPage(prog, { thumbs: true });
    await ready(page, list.length);
    assert.equal(await page.locator('.tile').count(), list.length, 'all tiles of a small library exist');

    const good = list.filter((it) => !it.err && it.ydd);
    const bad = list.filter((it) => it.err);
    assert.ok(good.length >= 6 && bad.length >= 1);
    // Every readable piece in view gets its thumbnail file and shows the image.
    const thumbs = path.join(prog.data, 'thumbs2');
    const visible = await page.$$eval('.tile', (els) => els.filter((e) => {
      const r = e.getBoundingClientRect();
      return r.bottom > 0 && r.top < innerHeight;
    }).map((e) => e.dataset.id));
    const wanted = good.filter((it) => visible.includes(it.id));
    assert.ok(wanted.length >= 1, 'some readable tile in view');
    for (const it of wanted) {
      await page.locator(`.tile[data-id="${it.id}"].has-img`).waitFor({ timeout: 20000 });
      assert.ok(fs.existsSync(path.join(thumbs, `${it.id}.png`)), `thumbnail file of ${it.name}`);
    }
    for (const it of bad) assert.equal(fs.existsSync(path.join(thumbs, `${it.id}.png`)), false);

    // The shown image is a real rendering: opaque model pixels on a transparent ground.
    const img = await page.evaluate(async (id) => {
      const el = document.querySelector(`.tile[data-id="${id}"] img`);
      const c = new OffscreenCanvas(el.naturalWidth, el.naturalHeight);
      const g = c.getContext('2d');
      g.drawImage(el, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let opaque = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] === 255) opaque++;
      return { w: c.width, h: c.height, opaque: opaque / (c.width * c.height), corner: d[3] };
    }, wanted[0].id);
    assert.deepEqual([img.w, img.h], [384, 384]);
    assert.equal(img.corner, 0);
    assert.ok(img.opaque > 0.02 && img.opaque < 0.95, `opaque share ${img.opaque}`);
    const badTile = page.locator(`.tile[data-id="${bad[0].id}"]`);
    assert.equal(await badTile.evaluate((e) => e.classList.contains('err') && !e.classList.contains('has-img')), true);
    await page.close();
    await stop(prog);
  });

  test('a texture written back shows in the tile\'s thumbnail, after a reload as well', async () => {
    // A copy of the male pieces: the write changes the file.
    const own = path.join(libDir, 'zurueck');
    fs.cpSync(path.join(lib, 'male'), path.join(own, 'male'), { recursive: true });
    const prog = await program({ roots: [own] });
    const list = await items(prog);
    const writable = ['A8B8G8R8', 'A8R8G8B8', 'X8R8G8B8', 'DXT1', 'DXT5'];
    const it = list.find((x) => !x.err && x.ydd && x.tex[0] && x.tex[0].textures[0] && writable.includes(x.tex[0].textures[0].format));
    assert.ok(it, 'a piece whose first texture can be written');
    const page = await openPage(prog, { thumbs: true });
    await ready(page, list.length);
    const tile = `.tile[data-id="${it.id}"]`;
    // Drawn and stored on the first visit, loaded as stored on the next.
    await page.locator(`${tile}.has-img`).waitFor({ timeout: 20000 });
    await page.reload();
    await ready(page, list.length);
    await page.locator(`${tile}.has-img`).waitFor({ timeout: 20000 });
    // Share of the thumbnail's model pixels that are clearly green.
    const green = () => page.evaluate((sel) => {
      const img = document.querySelector(`${sel}.has-img img`);
      if (!img || !img.complete || !img.naturalWidth) return -1;
      const c = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let model = 0;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i + 3] < 255) continue;
        model++;
        if (d[i + 1] > 60 && d[i + 1] > 2 * Math.max(d[i], d[i + 2])) n++;
      }
      return model ? n / model : -1;
    }, tile);
    const before = await green();
    assert.ok(before >= 0 && before < 0.2, `green before: ${before}`);
    // The first texture becomes plain green, written by the program as the editor does.
    const { w, h } = it.tex[0].textures[0];
    const status = await page.evaluate(async ({ id, w: tw, h: th }) => {
      const c = new OffscreenCanvas(tw, th);
      const g = c.getContext('2d');
      g.fillStyle = '#00ff00';
      g.fillRect(0, 0, tw, th);
      const r = await fetch(`/api/tex/${id}/0/0/write`, { method: 'POST', body: await c.convertToBlob({ type: 'image/png' }) });
      return r.status;
    }, { id: it.id, w, h });
    assert.equal(status, 200);
    assert.equal((await items(prog)).find((x) => x.key === it.key).id, it.id, 'the piece keeps its ID');
    // The page reloads its items, as it does after the editor wrote: the tile follows.
    await page.evaluate(() => import('/library.js').then((m) => m.loadItems()));
    await until(async () => (await green()) > 0.5, 'the tile shows the green texture');
    await page.reload();
    await ready(page, list.length);
    await until(async () => (await green()) > 0.5, 'the tile shows the green texture after a reload');
    await page.close();
    await stop(prog);
  });

  test('selecting a tile shows the model in the stage; clay, texture and the 2D view differ; errors show notes', async () => {
    const prog = await program({ roots: [lib] });
    const list = await items(prog);
    const page = await openPage(prog);
    await ready(page, list.length);
    const good = list.find((it) => !it.err && it.ydd && it.tex.length && it.tex[0].textures.length && !it.prop);
    await page.click(`.tile[data-id="${good.id}"]`);
    await page.locator('#detailBody .d-title').waitFor();
    assert.equal(await page.locator('#dTitle').getAttribute('placeholder'), good.name);
    await page.waitForFunction(() => document.getElementById('stageNote').hidden);
    await page.waitForFunction(() => document.getElementById('stageFlat').getAttribute('src'));
    // The panel speaks German: stage tools, the figures, the texture line.
    assert.deepEqual(await page.locator('#stageTools button').allTextContents(), ['Ohne Textur', 'Drahtgitter', 'Drehen', '2D', 'Ansicht']);
    assert.deepEqual(await page.locator('#detailBody .facts dt').allTextContents(),
      ['Typ', 'Geschlecht', 'Dreiecke', 'Eckpunkte', 'Teilmodelle', 'Detailstufe', 'Dateigröße', 'Ordner']);
    assert.match(await page.locator('#detailBody .tex-line .muted').textContent(), / · \d+ Mip-Stufen?$/);

    const stage = page.locator('#stageCanvas');
    const shot = async () => decodePng(page, await page.screenshot({ clip: await stage.boundingBox() }));
    // The stage's ground alone (canvas hidden) is the baseline: the model is
    // where the picture differs from it.
    // The panel has come to rest (no transition runs) before the baseline is taken.
    await page.waitForFunction(() => document.getElementById('detail').getAnimations({ subtree: true }).length === 0);
    await stage.evaluate((c) => { c.style.visibility = 'hidden'; });
    const ground = await shot();
    await stage.evaluate((c) => { c.style.visibility = ''; });
    const differs = (img) => {
      let n = 0;
      for (let i = 0; i < img.px.length; i += 4) {
        const d = Math.abs(img.px[i] - ground.px[i]) + Math.abs(img.px[i + 1] - ground.px[i + 1]) + Math.abs(img.px[i + 2] - ground.px[i + 2]);
        if (d > 40) n++;
      }
      return n / (img.px.length / 4);
    };
    // The stage draws when the texture has arrived; a busy machine may need a while.
    const shotUntil = async (check) => {
      let img = await shot();
      for (const end = Date.now() + 30000; !check(img) && Date.now() < end;) {
        await page.waitForTimeout(250);
        img = await shot();
      }
      return img;
    };
    const texturedShot = await shotUntil((img) => differs(img) > 0.03);
    const textured = differs(texturedShot);
    assert.ok(textured > 0.03, `the textured model covers ${textured}`);
    await page.click('#stageTools button:text-is("Ohne Textur")');
    // Without texture the model is a lit blue-grey, brighter than the ground.
    const clayOf = (img) => pixelShare(img, (r, g, b) => r > 90 && g > 110 && b > 130);
    const clayShot = await shotUntil((img) => clayOf(img).share > 0.03);
    const clay = clayOf(clayShot);
    assert.ok(clay.share > 0.03, `clay covers ${clay.share}`);
    assert.ok(clay.mean[2] > clay.mean[0], `clay colour ${clay.mean}`);
    const model = (r, g, b) => r + g + b > 0;
    assert.notDeepEqual(pixelShare(texturedShot, model).mean.map(Math.round), pixelShare(clayShot, model).mean.map(Math.round),
      'the texture changes the colours');
    await page.click('#stageTools button:text-is("Ohne Textur")');

    // Texture chips and the download link follow the chosen texture.
    const chips = page.locator('#detailBody .chip');
    assert.ok((await chips.count()) >= 2);
    await chips.nth(1).click();
    await page.locator('#detailBody .chip.on').nth(0).waitFor();
    assert.match(await page.locator('#detailBody a.link').getAttribute('href'), new RegExp(`/api/tex/${good.id}/1/0\\?dl=1$`));
    await page.click('#stageTools button:text-is("2D")');
    assert.equal(await page.locator('#stageFlat').isVisible(), true);
    await page.click('#stageTools button:text-is("2D")');

    // An unreadable item: note in the stage and the error in the body.
    const bad = list.find((it) => it.err && it.ydd);
    await page.click(`.tile[data-id="${bad.id}"]`);
    await page.locator('#stageNote', { hasText: 'Keine 3D-Vorschau' }).waitFor();
    assert.match(await page.locator('#stageNote').textContent(), new RegExp(bad.err.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    await page.locator('#detailBody .d-err', { hasText: 'Datei nicht lesbar.' }).waitFor();

    // A mesh reply that is not a mesh: its parse error is the note, no toast.
    await page.route(`**/api/mesh/${good.id}`, (r) => r.fulfill({ status: 200, body: 'NOPE0000', contentType: 'application/octet-stream' }));
    await page.click(`.tile[data-id="${good.id}"]`);
    await page.locator('#stageNote', { hasText: 'Unbekanntes Mesh-Format' }).waitFor();
    assert.equal(await page.locator('#toast.show').count(), 0);
    await page.close();
    await stop(prog);
  });

  test('search, type, pack and gender filters; an item of gender "b" passes both genders', async () => {
    const prog = await program({ roots: [lib] });
    const list = await items(prog);
    const readable = list.filter((it) => !it.err);
    const males = readable.filter((it) => it.gender === 'm');
    const females = readable.filter((it) => it.gender === 'f');
    const both = males[0];
    const ov = await prog.post('/api/override/bulk', { ids: [both.id], gender: 'b' });
    assert.equal(ov.status, 200, ov.text);
    const page = await openPage(prog);
    await ready(page, list.length);
    const n = list.length;
    const want = async (text) => page.waitForFunction((t) => document.getElementById('count').textContent === t, text);

    await page.fill('#q', 'lowr');
    await want(`${list.filter((it) => it.name.includes('lowr')).length} von ${n}`);
    await page.fill('#q', '');
    await want(`${n} von ${n}`);

    await page.click('#genderSeg button:text-is("Männlich")');
    await want(`${males.length} von ${n}`);
    assert.equal(await tileByName(page, both.name).count() >= 1, true);
    await page.click('#genderSeg button:text-is("Weiblich")');
    await want(`${females.length + 1} von ${n}`);
    assert.equal(await page.locator(`.tile[data-id="${both.id}"]`).count(), 1, 'the "b" item is among the female ones');
    assert.equal(await page.locator(`.tile[data-id="${both.id}"] .badge`).textContent(), '⚥');
    await page.click('#genderSeg button:text-is("Alle")');
    await want(`${n} von ${n}`);

    const feet = list.filter((it) => it.slot === 'feet').length;
    await page.selectOption('#slotSel', { label: `Schuhe (${feet})` });
    await want(`${feet} von ${n}`);
    await page.selectOption('#slotSel', { label: 'Alle Typen' });
    const sommer = list.filter((it) => it.pack === 'sommer').length;
    assert.ok(sommer > 0);
    await page.selectOption('#packSel', { label: `sommer (${sommer})` });
    await want(`${sommer} von ${n}`);
    await page.fill('#q', 'kein-solcher-name');
    await page.locator('#empty', { hasText: 'Keine Treffer' }).waitFor();
    await page.click('#empty button:has-text("Filter zurücksetzen")');
    await want(`${n} von ${n}`);
    assert.equal(await page.inputValue('#q'), '');
    await page.close();
    await stop(prog);
  });

  test('tags (case-only duplicates ignored) and the note are saved on the server', async () => {
    const prog = await program({ roots: [lib] });
    const list = await items(prog);
    const it = list.find((x) => !x.err);
    const page = await openPage(prog);
    await ready(page, list.length);
    await page.click(`.tile[data-id="${it.id}"]`);
    await page.fill('#dTag', 'Rot');
    await page.press('#dTag', 'Enter');
    await page.locator('#detailBody .tag', { hasText: 'Rot' }).waitFor();
    await page.fill('#dTag', 'rot');
    await page.press('#dTag', 'Enter');
    await page.fill('#dTag', 'Sommer,');
    await page.press('#dTag', ',');
    await page.locator('#detailBody .tag', { hasText: 'Sommer' }).waitFor();
    assert.deepEqual(await page.locator('#detailBody .tag').allTextContents(), ['Rot×', 'Sommer×']);
    // Typed without a pause while the save of the first tag is still on its
    // way: both tags arrive whole, and the field keeps what follows.
    let release;
    const held = new Promise((r) => { release = r; });
    let first = true;
    await page.route(`**/api/meta/${it.id}`, async (route) => {
      if (first) {
        first = false;
        await held;
      }
      await route.continue();
    });
    await page.type('#dTag', 'blau,grün,gel');
    release();
    await page.locator('#detailBody .tag', { hasText: 'grün' }).waitFor();
    assert.equal(await page.inputValue('#dTag'), 'gel');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dTag');
    await page.fill('#dTag', ''); // the rest is not meant as a tag
    await page.unroute(`**/api/meta/${it.id}`);
    await until(async () => (await items(prog)).find((x) => x.id === it.id).meta.tags.length === 4, 'four tags saved');
    assert.deepEqual((await items(prog)).find((x) => x.id === it.id).meta.tags, ['Rot', 'Sommer', 'blau', 'grün']);
    assert.deepEqual(await page.locator('#detailBody .tag').allTextContents(), ['Rot×', 'Sommer×', 'blau×', 'grün×']);
    await page.fill('#dNote', 'Ärmel kürzen');
    const saved = async () => (await items(prog)).find((x) => x.id === it.id).meta;
    await until(async () => (await saved()).note === 'Ärmel kürzen', 'the note saved');
    assert.deepEqual(await saved(), { fav: false, tags: ['Rot', 'Sommer', 'blau', 'grün'], note: 'Ärmel kürzen', title: '' });
    // A search finds the item by its tag.
    await page.fill('#q', 'sommer rot');
    await page.waitForFunction(() => document.getElementById('count').textContent.startsWith('1 von'));
    await page.close();
    await stop(prog);
  });

  test('hiding an item and showing it again', async () => {
    const prog = await program({ roots: [lib] });
    const list = await items(prog);
    const it = list.find((x) => !x.err);
    const n = list.length;
    const page = await openPage(prog);
    await ready(page, list.length);
    await page.click(`.tile[data-id="${it.id}"]`);
    await page.click('#dHide');
    await page.locator('#toast', { hasText: '1 Teil aus der Datenbank entfernt.' }).waitFor();
    assert.equal(await count(page), `${n - 1} von ${n - 1}`);
    assert.equal(await page.locator(`.tile[data-id="${it.id}"]`).count(), 0);
    // Nothing selected any more: the detail panel steps aside.
    assert.equal(await page.locator('#detailMain').isVisible(), false, 'the detail panel is closed');
    assert.equal(await page.locator('#detail').isVisible(), false);
    await page.click('#btnRestore:text-is("1 entfernt, wieder anzeigen")');
    await page.locator('#toast', { hasText: 'Entfernte Einträge sind wieder da.' }).waitFor();
    assert.equal(await count(page), `${n} von ${n}`);
    assert.equal(await page.locator('#btnRestore').isVisible(), false);
    await page.close();
    await stop(prog);
  });

  test('below 1020 px the detail panel slides in on selection and Escape closes it', async () => {
    const prog = await program({ roots: [lib] });
    const list = await items(prog);
    const page = await openPage(prog, { width: 960, height: 800 });
    await ready(page, list.length);
    const panelIn = () => page.evaluate(() => {
      const r = document.getElementById('detail').getBoundingClientRect();
      return r.left < innerWidth && r.right <= innerWidth + 1 && getComputedStyle(document.getElementById('detail')).visibility === 'visible';
    });
    // The slide has ended when the panel runs no transition any more (a
    // fixed pause is too short on a busy machine).
    const settled = () => page.waitForFunction(() => document.getElementById('detail').getAnimations().length === 0);
    assert.equal(await panelIn(), false);
    await page.click(`.tile[data-id="${list.find((x) => !x.err).id}"]`);
    await page.waitForFunction(() => document.getElementById('app').classList.contains('show-detail'));
    await settled();
    assert.equal(await panelIn(), true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('app').classList.contains('show-detail'));
    await settled();
    assert.equal(await panelIn(), false);
    await page.close();
    await stop(prog);
  });

  test('a failed call shows the server\'s error text in the toast; an empty folder shows "Keine Kleidung gefunden"', async () => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-gone-'));
    const gone = path.join(tmp, 'gleich-weg');
    fs.mkdirSync(gone);
    const prog = await program({ roots: [gone] });
    const page = await openPage(prog);
    await page.locator('#empty', { hasText: 'Keine Kleidung gefunden' }).waitFor();
    // The folder browser opens at the last root; the folder vanishes before it is added.
    await page.click('#railFolders');
    await page.locator('#libRoots', { hasText: gone }).waitFor();
    await page.click('#libAdd');
    await page.locator('#fbPath', { hasText: gone }).waitFor();
    await page.locator('#fbList', { hasText: 'Keine Unterordner.' }).waitFor();
    fs.rmSync(tmp, { recursive: true, force: true });
    await page.click('#fbOk');
    await page.locator('#toast.err', { hasText: 'Dieser Ordner existiert nicht.' }).waitFor();
    assert.equal(await page.locator('#folderDlg').isVisible(), true, 'the dialog stays open');
    await page.close();
    await stop(prog);
  });

  test('the gender dialog asks once about pieces without gender; trashing moves the files', async () => {
    // Two pieces in a folder whose name tells no gender.
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-ohne-'));
    const own = path.join(tmp, 'stuecke');
    fs.mkdirSync(path.join(own, 'ohne'), { recursive: true });
    for (const f of ['jbib_000_u.ydd', 'jbib_diff_000_a_uni.ytd', 'feet_000_u.ydd', 'feet_diff_000_a_uni.ytd']) {
      fs.copyFileSync(path.join(lib, 'male', f), path.join(own, 'ohne', f));
    }
    const prog = await program({ roots: [own] });
    const list = await items(prog);
    assert.deepEqual(list.map((it) => it.gender), ['u', 'u']);
    const jbib = list.find((it) => it.slot === 'jbib');
    const feet = list.find((it) => it.slot === 'feet');
    const page = await openPage(prog);
    await page.locator('#btnGenWarn', { hasText: '2 ohne Geschlecht' }).waitFor();
    await page.locator('#genDlg').waitFor({ state: 'visible' });
    // One row for the folder's pack; opened, one row per piece.
    assert.equal(await page.locator('#genRows > li').count(), 1);
    await page.click('#genRows button.gen-more');
    assert.equal(await page.locator('#genRows li.gen-piece').count(), 2);
    await page.click(`#genRows li[data-id="${jbib.id}"] button:text-is("Weiblich")`);
    await page.locator(`#genRows li[data-id="${jbib.id}"].done`).waitFor();
    await page.click(`#genRows li[data-id="${feet.id}"] button:text-is("Beides")`);
    await page.locator(`#genRows li[data-id="${feet.id}"].done`).waitFor();
    await page.click('#genClose');
    await page.locator('#btnGenWarn').waitFor({ state: 'hidden' });
    const after = await items(prog);
    assert.equal(after.find((it) => it.id === jbib.id).gender, 'f');
    assert.equal(after.find((it) => it.id === feet.id).gender, 'b');
    assert.equal(await page.locator(`.tile[data-id="${jbib.id}"] .badge`).textContent(), '♀');

    await page.click(`.tile[data-id="${jbib.id}"]`);
    await page.click('#dTrash');
    await page.locator('#toast', { hasText: '2 Dateien in den Papierkorb verschoben.' }).waitFor();
    assert.equal(await count(page), '1 von 1');
    // The removed piece's panel is gone; without a selection the panel steps aside.
    assert.equal(await page.locator('#detailMain').isVisible(), false);
    assert.equal(await page.locator('.tile.selected').count(), 0);
    assert.deepEqual(fs.readdirSync(path.join(own, 'ohne')).sort(), ['feet_000_u.ydd', 'feet_diff_000_a_uni.ytd']);
    const trashed = fs.readdirSync(path.join(prog.data, 'trash'), { recursive: true }).map(String);
    assert.ok(trashed.some((f) => f.endsWith('jbib_000_u.ydd')) && trashed.some((f) => f.endsWith('jbib_diff_000_a_uni.ytd')), trashed.join());
    await page.close();
    await stop(prog);
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('selection mode with bulk favourite; the keyboard', async () => {
    const prog = await program({ roots: [lib] });
    const list = await items(prog);
    const page = await openPage(prog);
    await ready(page, list.length);

    // Selection mode: clicks tick tiles instead of opening them.
    await page.click('#btnSel');
    await page.locator('#selCount', { hasText: 'Klicke Einträge an' }).waitFor();
    assert.equal(await page.locator('#selFav').isDisabled(), true);
    const readable = list.filter((x) => !x.err);
    await page.click(`.tile[data-id="${readable[0].id}"]`);
    await page.click(`.tile[data-id="${readable[1].id}"]`);
    await page.locator('#selCount', { hasText: '2 ausgewählt' }).waitFor();
    assert.equal(await page.locator('.tile.checked').count(), 2);
    await page.click('#selFav');
    await until(async () => (await items(prog)).filter((x) => x.meta.fav).length === 2, 'two favourites saved');
    assert.equal((await items(prog)).filter((x) => x.meta.fav).length, 2);
    await page.click('#btnFav');
    await page.waitForFunction(() => document.getElementById('count').textContent.startsWith('2 von'));
    await page.click('#btnFav');
    await page.click('#selCancel');
    assert.equal(await page.locator('.tile.checked').count(), 0);
    assert.equal(await page.locator('#selBar').isVisible(), false);

    // Keyboard: "/" focuses the search; arrows move the selection through the view.
    await page.locator('.tile').first().focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    const firstTwo = await page.$$eval('.tile', (els) => els.map((e) => e.dataset.id));
    const selected = await page.locator('.tile.selected').getAttribute('data-id');
    assert.ok(firstTwo.includes(selected));
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    await page.close();
    await stop(prog);
  });
});
