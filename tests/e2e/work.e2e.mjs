// Browser checks of the view switching and the work view ("Builder" and
// "Editor") against the real program: each test starts VESK-Studio on a free
// port with a fresh data folder, opens the page in Debian's Chromium and
// clicks what a user clicks.
// Run: node --test tests/e2e/work.e2e.mjs (BUILD = build folder; needs
// `chromium` and playwright-core in tests/e2e/node_modules).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pageSuite, writeFixture, openAppPage, pickFolder, holdScan, until } from './app-harness.mjs';

// 5 pieces per gender folder (the fifth a prop) and the folder "kaputt"
const suite = pageSuite('vesk-work-', ['--items', '5', '--damaged']);
const { lib, dir: libDir, pageErrors, program, stop } = suite;

const open = (prog, opts) => openAppPage(suite.browser, prog, pageErrors, opts);

async function workItems(prog) {
  return (await prog.get('/api/work')).json.items;
}

// Polls GET /api/work until `pred` holds for its items.
async function waitWork(prog, pred, what) {
  let list = [];
  await until(async () => pred(list = await workItems(prog)), `GET /api/work: ${what}`);
  return list;
}

// Adds the fixture as a work folder and waits until its scan has published.
async function loadWork(prog, dir, n) {
  const r = await prog.post('/api/work/add', { path: dir });
  assert.equal(r.status, 200, r.text);
  let w = null;
  await until(async () => {
    w = (await prog.get('/api/work')).json;
    return !w.scan.running && w.items.length === n;
  }, `GET /api/work: ${n} Teile`);
  return w.items;
}

const itemCount = () => 5 * 2 + 3; // mkfixture: five per gender, three damaged

// The rail button's state: [active, aria-current].
const railState = (page, id) => page.$eval(`#${id}`, (b) => [b.classList.contains('active'), b.getAttribute('aria-current')]);

describe('views', () => {
  test('the rail switches to the work view and back; the grid is laid out again for the new width', async () => {
    const prog = await program({ roots: [lib] });
    const n = (await prog.get('/api/items')).json.length;
    const page = await open(prog);
    await page.waitForFunction((want) => document.getElementById('count').textContent === `${want} von ${want}`, n);
    const tileWidth = () => page.$eval('.tile', (t) => t.getBoundingClientRect().width);
    const before = await tileWidth();

    await page.click('#railBuilder');
    await page.locator('#workView h2', { hasText: 'Builder' }).waitFor();
    assert.equal(await page.locator('#q').isVisible(), false, 'the header bar steps aside');
    assert.equal(await page.locator('.grid-area').isVisible(), false);
    assert.equal(await page.locator('#detail').isVisible(), false);
    assert.deepEqual(await railState(page, 'railBuilder'), [true, 'page']);
    assert.deepEqual(await railState(page, 'railLib'), [false, null]);
    assert.equal(await page.locator('.work-head button:text-is("Gespeicherte Pakete")').isVisible(), false);

    await page.click('#railEditor');
    await page.locator('#workView h2', { hasText: 'Editor' }).waitFor();
    assert.deepEqual(await railState(page, 'railEditor'), [true, 'page']);
    assert.deepEqual(await railState(page, 'railBuilder'), [false, null]);
    assert.equal(await page.locator('.work-head button:text-is("Gespeicherte Pakete")').isVisible(), true);
    assert.equal(await page.locator('.work-head button[data-act=export]').isVisible(), false);

    // A narrower window while the library is hidden: its tiles fit the new width once it is back.
    await page.setViewportSize({ width: 1100, height: 900 });
    await page.click('#railLib');
    await page.locator('#q').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#workView').isVisible(), false);
    assert.deepEqual(await railState(page, 'railLib'), [true, 'page']);
    const after = await tileWidth();
    assert.notEqual(after, before);
    const fits = await page.evaluate(() => {
      const area = document.getElementById('gridWrap').getBoundingClientRect();
      return [...document.querySelectorAll('.tile')].every((t) => {
        const r = t.getBoundingClientRect();
        return r.width > 100 && r.left >= area.left && r.right <= area.right;
      });
    });
    assert.equal(fits, true, 'every tile inside the grid area');
    assert.equal(await page.locator('#count').textContent(), `${n} von ${n}`);

    // The designs view takes the place of the library and hands it back.
    await page.click('#railDesigns');
    await page.locator('#designsView').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#q').isVisible(), false);
    assert.deepEqual(await railState(page, 'railDesigns'), [true, 'page']);
    await page.click('#railLib');
    await page.locator('#designsView').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#q').isVisible(), true);

    // The studio covers the window.
    await page.click('#railStudio');
    await page.locator('#studioView').waitFor({ state: 'visible' });
    assert.deepEqual(await railState(page, 'railStudio'), [true, 'page']);
    await page.close();
    await stop(prog);
  });
});

describe('work view', () => {
  test('Builder: thumbnails and German labels; props and unreadable items cannot be ticked nor retyped; gender, type and variant reach the server', async () => {
    const prog = await program();
    const list = await loadWork(prog, lib, itemCount());
    const page = await open(prog, { thumbs: true });
    await page.click('#railBuilder');
    await page.locator('#workView[data-mode=Builder] .wrow[data-id]').nth(list.length - 1).waitFor();
    const row = (it) => page.locator(`.wrow[data-id="${it.id}"]`);

    const prop = list.find((it) => it.prop);
    const bad = list.find((it) => it.err);
    const male = list.find((it) => !it.err && !it.prop && it.gender === 'm' && it.slot === 'jbib');
    const female = list.find((it) => !it.err && !it.prop && it.gender === 'f' && it.slot === 'lowr');
    assert.ok(prop && bad && male && female);
    assert.equal(await row(prop).locator('[data-tick]').isDisabled(), true, 'a prop cannot be ticked');
    assert.equal(await row(prop).locator('select[data-f=slot]').isDisabled(), true, 'nor retyped');
    assert.equal(await row(bad).locator('[data-tick]').isDisabled(), true, 'an unreadable item cannot be ticked');
    assert.equal(await row(bad).locator('select[data-f=slot]').isDisabled(), true, 'nor retyped');
    assert.equal(await row(bad).locator('.werr').textContent(), bad.err);
    // Each row names type and gender in words; a readable piece gets its
    // thumbnail drawn and stored, an unreadable one shows the placeholder.
    const facts = (it) => row(it).locator('.wname .line.small').textContent();
    assert.match(await facts(male), /^Oberteil · Männlich · [\d.]+ Dreiecke$/);
    assert.match(await facts(female), /^Hose · Weiblich · [\d.]+ Dreiecke$/);
    await page.waitForFunction((id) => document.querySelector(`.wrow[data-id="${id}"] img.wthumb`).naturalWidth === 384, male.id);
    assert.ok(fs.existsSync(path.join(prog.data, 'thumbs2', `${male.id}.png`)), 'the drawn thumbnail is stored');
    assert.equal(await row(bad).locator('img.wthumb.none').count(), 1);
    // The damaged pieces tell no gender: their list asks first.
    assert.equal(await row(bad).locator('select[data-f=gender] option').first().textContent(), 'Wählen …');
    assert.equal(await row(male).locator('select[data-f=gender] option').first().textContent(), 'Männlich');

    // The header tick box ticks every tickable row; the export button counts them.
    const exportBtn = page.locator('.work-head button[data-act=export]');
    assert.equal(await exportBtn.textContent(), 'Exportieren … (0)');
    assert.equal(await exportBtn.isDisabled(), true);
    await page.click('.work-cols [data-all]');
    const tickable = list.filter((it) => !it.err && !it.prop).length;
    await page.locator('.work-head button[data-act=export]', { hasText: `Exportieren … (${tickable})` }).waitFor();
    assert.equal(await page.locator('.wrow [data-tick]:checked').count(), tickable);
    await row(male).locator('[data-tick]').uncheck();
    await page.locator('.work-head button[data-act=export]', { hasText: `Exportieren … (${tickable - 1})` }).waitFor();
    assert.equal(await page.$eval('.work-cols [data-all]', (b) => b.indeterminate), true);

    // "Beides" stores gender b; a type and a variant change are stored with the row's other values.
    await row(male).locator('select[data-f=gender]').selectOption({ label: 'Beides' });
    await waitWork(prog, (l) => l.find((it) => it.id === male.id).gender === 'b', 'Geschlecht b');
    await row(female).locator('select[data-f=slot]').selectOption({ label: 'Torso' });
    let now = await waitWork(prog, (l) => l.find((it) => it.id === female.id).slot === 'uppr', 'Typ uppr');
    assert.equal(now.find((it) => it.id === female.id).gender, 'f');
    await row(female).locator('select[data-f=skin]').selectOption({ label: 'Rasse (r)' });
    now = await waitWork(prog, (l) => l.find((it) => it.id === female.id).skin === 'r', 'Variante r');
    assert.equal(now.find((it) => it.id === female.id).slot, 'uppr');
    const ovr = JSON.parse(fs.readFileSync(path.join(prog.data, 'work.json'), 'utf8')).ovr;
    assert.deepEqual(ovr[female.key], { gender: 'f', slot: 'uppr', skin: 'r' });
    assert.deepEqual(ovr[male.key], { gender: 'b', slot: 'jbib', skin: 'u' });
    await page.close();
    await stop(prog);
  });

  test('loading files by choosing, dropping and picking a folder; "Leeren" after its confirmation', async () => {
    const prog = await program();
    const page = await open(prog);
    await page.click('#railBuilder');
    await page.locator('.work-empty', { hasText: 'Noch nichts geladen' }).waitFor();
    assert.equal(await page.locator('.work-head button[data-act=clear]').isDisabled(), true);

    // Chosen files: only .ydd and .ytd go up.
    const male = path.join(lib, 'male');
    const notes = path.join(libDir, 'notes.txt');
    fs.writeFileSync(notes, 'keine Kleidung');
    await page.setInputFiles('#workView input[type=file]', [path.join(male, 'jbib_000_u.ydd'), path.join(male, 'jbib_diff_000_a_uni.ytd'), notes]);
    await page.locator('#toast', { hasText: '2 Dateien geladen.' }).waitFor();
    await page.locator('.wrow[data-id]').first().waitFor();
    assert.equal(await page.locator('.wrow[data-id]').count(), 1);
    const uploads = (await prog.get('/api/work')).json.uploads;
    const batches = fs.readdirSync(uploads);
    assert.equal(batches.length, 1);
    assert.match(batches[0], /^upload_\d{12}$/);
    assert.deepEqual(fs.readdirSync(path.join(uploads, batches[0])).sort(), ['jbib_000_u.ydd', 'jbib_diff_000_a_uni.ytd']);

    // Dropped files: the overlay shows while dragging; a drop without clothing is refused.
    const drop = async (files) => {
      const dt = await page.evaluateHandle((list) => {
        const d = new DataTransfer();
        for (const f of list) d.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name));
        return d;
      }, files.map((f) => ({ name: path.basename(f), b64: fs.readFileSync(f).toString('base64') })));
      await page.dispatchEvent('#workView', 'dragenter', { dataTransfer: dt });
      await page.locator('.work-drop', { hasText: 'Dateien oder Ordner hier ablegen' }).waitFor();
      await page.dispatchEvent('#workView', 'drop', { dataTransfer: dt });
      await page.locator('.work-drop').waitFor({ state: 'hidden' });
    };
    await drop([notes]);
    await page.locator('#toast.err', { hasText: 'Keine .ydd- oder .ytd-Dateien gefunden.' }).waitFor();
    await drop([path.join(male, 'feet_000_u.ydd'), path.join(male, 'feet_diff_000_a_uni.ytd')]);
    await page.locator('#toast', { hasText: '2 Dateien geladen.' }).waitFor();
    await page.locator('.wrow[data-id]').nth(1).waitFor();

    // A folder from the picker: its pieces join the list once its scan has run.
    const femaleFiles = fs.readdirSync(path.join(lib, 'female'));
    await pickFolder(page, '.work-head button[data-act=folder]', path.join(lib, 'female'));
    await page.locator('#toast', { hasText: 'Ordner wird eingelesen …' }).waitFor();
    await page.locator('.wrow[data-id]').nth(6).waitFor();
    assert.equal(await page.locator('.wrow[data-id]').count(), 7);

    await page.click('.work-head button[data-act=clear]');
    await page.locator('.work-empty', { hasText: 'Noch nichts geladen' }).waitFor();
    assert.deepEqual(await workItems(prog), []);
    assert.equal(fs.existsSync(uploads), false, 'the uploads are gone');
    assert.deepEqual(fs.readdirSync(path.join(lib, 'female')), femaleFiles, 'the loaded folder keeps its files');
    await page.close();
    await stop(prog);
  });

  test('the view reloads while its scan runs and stops asking once hidden', async () => {
    // Enough pieces that only the rows in view exist as elements.
    const big = path.join(libDir, 'gross');
    writeFixture(big, ['--items', '300', '--textures', '1', '--vertices', '4', '--size', '4']);
    const prog = await program();
    const page = await open(prog);
    const asked = []; // running flag of each /api/work reply, in order
    page.on('response', async (r) => {
      if (new URL(r.url()).pathname !== '/api/work') return;
      try { asked.push(!!(await r.json()).scan.running); } catch { /* page closed */ }
    });
    // Waits until the view has had `n` replies in all.
    const replies = (n) => until(() => asked.length >= n, `${n} replies`);
    // The page sees the scan running until the hold ends, however fast it is.
    const scan = await holdScan(page, '/api/work');
    await page.click('#railBuilder');
    await page.locator('.work-empty').waitFor();
    await pickFolder(page, '.work-head button[data-act=folder]', big);
    const seen = asked.length;
    await replies(seen + 2);
    assert.ok(asked.slice(seen).every(Boolean), 'the view asks again while the scan runs');

    // The library view takes over while the scan runs: no more questions.
    await page.click('#railLib');
    const at = asked.length;
    await page.waitForTimeout(2000); // well over the reload interval
    // A reply already on its way when the view left may still arrive.
    assert.ok(asked.length <= at + 1, `${asked.length - at} reloads while hidden`);

    // Back in the Builder the list is loaded again and follows the scan to its end.
    await page.click('#railBuilder');
    const back = asked.length;
    await replies(back + 1);
    await scan.release();
    await page.locator('.work-count', { hasText: '600 Teile' }).waitFor();
    await until(() => asked.at(-1) === false, 'a reply of the ended scan');
    const ended = asked.length;
    await page.waitForTimeout(1500); // two reload intervals
    assert.equal(asked.length, ended, 'no reload after the scan ended');
    // Only the rows in view exist; scrolling to the end shows the last piece.
    const rows = await page.locator('.wrow[data-id]').count();
    assert.ok(rows > 5 && rows < 60, `${rows} row elements`);
    const last = (await prog.get('/api/work')).json.items.at(-1);
    await page.$eval('.work-list', (l) => { l.scrollTop = l.scrollHeight; });
    await page.locator(`.wrow[data-id="${last.id}"]`).waitFor();
    assert.ok(await page.locator(`.wrow[data-id="${last.id}"]`).isVisible());
    await page.close();
    await stop(prog);
  });

  test('Editor: one button per texture file opens the texture editor; saved packs open from the header', async () => {
    const prog = await program();
    const list = await loadWork(prog, lib, itemCount());
    const page = await open(prog);
    await page.click('#railEditor');
    await page.locator('#workView[data-mode=Editor] .wrow[data-id]').nth(list.length - 1).waitFor();
    const it = list.find((x) => !x.err && x.tex.length === 2);
    const buttons = page.locator(`.wrow[data-id="${it.id}"] .wtex button`);
    assert.deepEqual(await buttons.allTextContents(), it.tex.map((f) => `${f.letter} · ${f.race}`));
    const bare = list.find((x) => !x.tex.length);
    assert.equal(await page.locator(`.wrow[data-id="${bare.id}"] .wtex`).textContent(), 'keine Textur');
    await buttons.first().click();
    await page.locator('.ed:not(.loading) .ed-layer').first().waitFor();
    assert.match(await page.locator('.ed-title').textContent(), new RegExp(it.name));
    await page.click('.ed [data-act="back"]');
    await page.locator('.ed').waitFor({ state: 'detached' });
    await page.click('#workView [data-act=packs]');
    await page.locator('dialog.ed-packs-dlg', { hasText: 'Noch keine Pakete gespeichert.' }).waitFor();
    await page.click('dialog.ed-packs-dlg [data-close]');
    await page.close();
    await stop(prog);
  });
});
