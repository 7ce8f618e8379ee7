// Browser checks of bringing clothing in, against the real program: the add
// dialog, the OpenIV import dialog with a picked folder and with dropped
// files, copying a folder into the app, the sharing line of the folder list
// and renaming a piece in the detail panel.
// Run: node --test tests/e2e/intake.e2e.mjs (BUILD = build folder; needs
// `chromium` and playwright-core in tests/e2e/node_modules).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, startProgram, writeFixture, openAppPage, pickFolder, zipEntries, until, toastOnTop } from './app-harness.mjs';

let chrome;
let work;
let male; // mkfixture's male folder: jbib_000 (with an alternate) and lowr_000, two textures each
const running = new Set();
const pageErrors = [];

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-intake-'));
  writeFixture(path.join(work, 'fx'), ['--items', '2']);
  male = path.join(work, 'fx', 'male');
  chrome = await launchBrowser();
});

after(async () => {
  for (const p of running) await p.stop();
  if (chrome) await chrome.stop();
  fs.rmSync(work, { recursive: true, force: true });
  assert.deepEqual(pageErrors, [], 'errors in the page');
});

async function program(opts) {
  const p = await startProgram(opts);
  running.add(p);
  return p;
}

const countIs = (page, n) => page.waitForFunction((want) => document.getElementById('count').textContent === `${want} von ${want}`, n);
const toastWith = (page, text, err = false) => page.locator(err ? '#toast.err' : '#toast', { hasText: text }).waitFor();

test('OpenIV import of a picked folder: plan, run, the pieces appear, a second plan finds them', async () => {
  const prog = await program();
  const page = await openAppPage(chrome.browser, prog, pageErrors);
  await page.click('#btnAdd');
  await page.locator('#addDlg').waitFor({ state: 'visible' });
  await page.click('#addOiv');
  await page.locator('#oivDlg').waitFor({ state: 'visible' });
  await pickFolder(page, '#oivPick', male);
  await page.locator('#oivDlg').waitFor({ state: 'visible' });
  await page.locator('#oivRun', { hasText: '2 Teile importieren' }).waitFor();
  assert.equal(await page.locator('#oivRun').isEnabled(), true);
  assert.deepEqual(await page.locator('#oivResult .chip').allTextContents(), ['2 neu']);
  const row = (await page.locator('.oiv-groups li').allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim());
  assert.deepEqual(row, ['male Männlich 2 Teile, 3 Modelle, 4 Texturen 2 neu']);
  const bytes = fs.readdirSync(male).reduce((n, f) => n + fs.statSync(path.join(male, f)).size, 0);
  assert.match(await page.locator('#oivResult').textContent(), /7 Dateien \(0 MB\) werden in die App kopiert\./);
  assert.ok(bytes > 0);

  await page.click('#oivRun');
  await toastWith(page, '2 Teile importiert.');
  await page.locator('#oivDlg').waitFor({ state: 'hidden' });
  await countIs(page, 2);
  const titles = await page.locator('.tile .t-title').allTextContents();
  assert.deepEqual(titles.sort(), ['jbib_000_u', 'lowr_000_r']);
  assert.ok(fs.existsSync(path.join(prog.data, 'library', 'openiv', 'male', 'mp_m_freemode_01_male^jbib_000_u.ydd')));

  // The same folder again: everything is already there, nothing to import.
  await page.click('#btnAdd');
  await page.click('#addOiv');
  await pickFolder(page, '#oivPick', male);
  await page.locator('#oivResult .chip', { hasText: '2 schon vorhanden' }).waitFor();
  assert.equal(await page.locator('#oivRun').textContent(), '0 Teile importieren');
  assert.equal(await page.locator('#oivRun').isDisabled(), true);
  await page.click('#oivClose');
  await page.close();
});

// Drops files on a zone of the page as a user's drag from the file manager would.
async function dropFiles(page, selector, files) {
  const list = files.map(([name, file]) => ({ name, b64: fs.readFileSync(file).toString('base64') }));
  await page.evaluate(({ selector: sel, list: l }) => {
    const dt = new DataTransfer();
    for (const f of l) dt.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name));
    const zone = document.querySelector(sel);
    zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, { selector, list });
}

test('dropped files: uploaded into a session, planned, closing removes the session, a run imports', async () => {
  const prog = await program();
  const page = await openAppPage(chrome.browser, prog, pageErrors);
  const odd = path.join(work, 'jbib_000_u.odd');
  fs.writeFileSync(odd, 'open format');
  const notes = path.join(work, 'liesmich.txt');
  fs.writeFileSync(notes, 'text');
  const drop = [
    ['mp_f_freemode_01_mp_f_sommer^jbib_000_u.ydd', path.join(male, 'jbib_000_u.ydd')],
    ['mp_f_freemode_01_mp_f_sommer^jbib_diff_000_a_uni.ytd', path.join(male, 'jbib_diff_000_a_uni.ytd')],
    ['jbib_000_u.odd', odd],
    ['liesmich.txt', notes],
  ];
  const area = path.join(prog.data, 'import-tmp');
  const sessions = () => (fs.existsSync(area) ? fs.readdirSync(area) : []);

  await page.click('#btnAdd');
  await page.click('#addOiv');
  await dropFiles(page, '#oivDrop', drop);
  // One of each is counted in the singular.
  await page.locator('#oivRun', { hasText: '1 Teil importieren' }).waitFor();
  assert.match(await page.locator('#oivResult').textContent(), /1 openFormats-Datei \(\.odd, \.otd\) wird übersprungen\./);
  assert.deepEqual((await page.locator('.oiv-groups li').allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim()),
    ['sommer Weiblich 1 Teil, 1 Modell, 1 Textur 1 neu']);
  assert.match(await page.locator('#oivResult').textContent(), /2 Dateien \(0 MB\) werden in die App kopiert\./);
  assert.equal(sessions().length, 1);
  assert.deepEqual(fs.readdirSync(path.join(area, sessions()[0])).sort(),
    ['jbib_000_u.odd', 'mp_f_freemode_01_mp_f_sommer^jbib_000_u.ydd', 'mp_f_freemode_01_mp_f_sommer^jbib_diff_000_a_uni.ytd']);

  await page.click('#oivClose');
  await until(() => !sessions().length, 'the session removed');
  assert.deepEqual(sessions(), [], 'closing the dialog cancels the session');

  await page.click('#btnAdd');
  await page.click('#addOiv');
  await dropFiles(page, '#oivDrop', drop);
  await page.locator('#oivRun', { hasText: '1 Teil importieren' }).waitFor();
  await page.click('#oivRun');
  await toastWith(page, '1 Teil importiert.');
  await countIs(page, 1);
  assert.equal(await page.locator('.tile .t-sub').textContent(), 'Oberteile · sommer');
  assert.deepEqual(sessions(), []);

  // Only files the import cannot take: the dialog says so and uploads nothing.
  await page.click('#btnAdd');
  await page.click('#addOiv');
  await dropFiles(page, '#oivDrop', [['liesmich.txt', notes]]);
  await toastWith(page, 'Keine .ydd- oder .ytd-Dateien gefunden.', true);
  await page.click('#oivClose');
  await page.close();
});

// Drops folders on a zone: `folders` maps a folder name to [file name, path]
// pairs. Playwright cannot drag folders from a file manager, so the drop's
// entries are built as the browser's file-system entries look to the page.
async function dropFolders(page, selector, folders) {
  const list = Object.entries(folders).map(([dir, files]) => ({
    dir, files: files.map(([name, file]) => ({ name, b64: fs.readFileSync(file).toString('base64') })),
  }));
  await page.evaluate(({ selector: sel, list: l }) => {
    const fileEntry = (dir, f) => {
      const file = new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name);
      return { isFile: true, isDirectory: false, name: f.name, fullPath: `/${dir}/${f.name}`, file: (ok) => ok(file) };
    };
    const dirEntry = (d) => ({
      isFile: false, isDirectory: true, name: d.dir, fullPath: `/${d.dir}`,
      createReader() {
        let read = false;
        return { readEntries: (ok) => { ok(read ? [] : d.files.map((f) => fileEntry(d.dir, f))); read = true; } };
      },
    });
    const dataTransfer = { items: l.map((d) => ({ webkitGetAsEntry: () => dirEntry(d) })), files: [] };
    const ev = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(ev, 'dataTransfer', { value: dataTransfer });
    document.querySelector(sel).dispatchEvent(ev);
  }, { selector, list });
}

test('male/ and female/ dropped together into the add dialog: both pieces of one name arrive', async () => {
  const prog = await program();
  const page = await openAppPage(chrome.browser, prog, pageErrors);
  const piece = [['jbib_000_u.ydd', path.join(male, 'jbib_000_u.ydd')],
    ['jbib_diff_000_a_uni.ytd', path.join(male, 'jbib_diff_000_a_uni.ytd')]];
  await page.click('#btnAdd');
  await page.locator('#addDlg').waitFor({ state: 'visible' });
  await dropFolders(page, '#addDrop', { male: piece, female: piece });
  await toastWith(page, '4 Dateien hinzugefügt.');
  await countIs(page, 2);
  assert.deepEqual((await page.locator('.tile .badge').allTextContents()).sort(), ['♀', '♂']);
  await page.close();
});

test('folder copied into the app after its size and the free space were shown, the sharing line, packing and the share archive', async () => {
  const prog = await program();
  const page = await openAppPage(chrome.browser, prog, pageErrors);
  await page.click('#btnAdd');
  await page.locator('#addHint', { hasText: 'Dateien werden kopiert.' }).waitFor();
  const female = path.join(work, 'fx', 'female');
  const bytes = fs.readdirSync(female).reduce((n, f) => n + fs.statSync(path.join(female, f)).size, 0);
  const said = await pickFolder(page, '#addFolder', female, { copy: true });
  const kb = Math.max(1, Math.round(bytes / 1024)).toLocaleString('de-DE');
  assert.match(said, new RegExp(`^${fs.readdirSync(female).length} Dateien \\(${kb} KB\\) werden in die App kopiert\\. Frei sind [\\d.,]+ (MB|GB)\\.$`));
  await toastWith(page, 'Dateien wurden in die App kopiert. Lese ein …');
  await countIs(page, 2);
  const copies = fs.readdirSync(path.join(prog.data, 'library'));
  assert.equal(copies.length, 1);
  assert.match(copies[0], /^female_[0-9a-f]{4}$/);

  // A folder added in place stays outside until it is packed.
  assert.equal((await prog.post('/api/roots', { add: male })).status, 200);
  await page.click('#railFolders');
  await page.locator('#shareLine', { hasText: '1 Ordner noch außerhalb' }).waitFor();
  assert.match(await page.locator('#shareLine').textContent(), /^Aktuell \d+ MB Kleidung in der App, 1 Ordner noch außerhalb\.$/);
  await page.click('#shareZip');
  await toastWith(page, '1 Ordner liegen noch außerhalb der App. Klicke zuerst auf „In App speichern“.', true);
  // The message shows above the open dialog, not behind its backdrop.
  await page.waitForFunction(() => document.getElementById('toast').getAnimations().length === 0);
  assert.equal(await toastOnTop(page), true, 'the toast is on top of the folder list');
  await page.click('#sharePack');
  await toastWith(page, '1 Ordner mit 7 Dateien in die App kopiert.');
  await page.locator('#shareLine', { hasText: /^Aktuell \d+ MB Kleidung in der App\.$/ }).waitFor();
  await countIs(page, 4);
  // The open list shows the roots as they are now: both inside the app.
  const rowRoots = () => page.$$eval('#libRoots li[data-root]', (li) => li.map((l) => l.dataset.root));
  const shownPaths = () => page.$$eval('#libRoots li .path', (s) => s.map((e) => e.textContent));
  const roots = (await prog.get('/api/state')).json.roots;
  assert.equal(roots.length, 2);
  assert.deepEqual(await rowRoots(), roots);
  assert.deepEqual(await shownPaths(), roots);
  assert.ok(!roots.includes(male), roots.join());
  // "Entfernen" removes the root of its own row.
  await page.click(`#libRoots li[data-root="${roots[1]}"] button[data-act="remove"]`);
  await toastWith(page, 'Ordner entfernt. Deine Dateien bleiben unverändert.');
  assert.deepEqual((await prog.get('/api/state')).json.roots, [roots[0]]);
  assert.deepEqual(await shownPaths(), [roots[0]]);
  await countIs(page, 2);

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#shareZip')]);
  await toastWith(page, 'ZIP wird erstellt. Der Download startet gleich.');
  assert.match(download.suggestedFilename(), /^VESK-Studio_\d{8}\.zip$/);
  const names = zipEntries(fs.readFileSync(await download.path()));
  assert.equal(names[0], 'VESK-Studio/VESK-Studio');
  const lib = names.filter((n) => n.startsWith('VESK-Studio/VESK-Studio-Daten/library/') && /\.(ydd|ytd)$/.test(n));
  assert.equal(lib.length, 14);
  assert.ok(!names.some((n) => n.includes('/vesk.log') || n.includes('/port')));

  await page.click('#shareClear');
  await toastWith(page, 'Datenbank geleert.');
  await page.waitForFunction(() => document.getElementById('count').textContent === '0 von 0');
  assert.deepEqual(await shownPaths(), [], 'no root left in the list');
  assert.equal(await page.locator('#libRoots').textContent(), 'Noch kein Ordner hinzugefügt.');
  await page.close();
});

// Opens the folder `dir` in the open folder browser through its path field.
async function typeFolder(page, dir) {
  await page.fill('#fbGo', dir);
  await page.press('#fbGo', 'Enter');
  await page.locator('#fbPath', { hasText: dir }).waitFor();
}

test('the folder browser reads a folder in place unless copying is ticked; a copy that does not fit is refused before it starts', async () => {
  const prog = await program();
  const page = await openAppPage(chrome.browser, prog, pageErrors);
  // A piece of 15 TiB that takes no disk space (a sparse file): no disk here holds a copy.
  const big = path.join(work, 'riesig');
  fs.mkdirSync(big, { recursive: true });
  const huge = path.join(big, 'jbib_000_u.ydd');
  fs.writeFileSync(huge, '');
  fs.truncateSync(huge, 15 * 2 ** 40);
  await page.click('#btnAdd');
  await page.click('#addFolder');
  const dlg = page.locator('#folderDlg');
  await dlg.waitFor({ state: 'visible' });
  assert.equal(await page.isChecked('#fbCopy'), false, 'copying starts unticked');
  await typeFolder(page, big);

  await page.check('#fbCopy');
  await page.click('#fbOk');
  await page.locator('#fbCopyInfo.warn', { hasText: 'Dafür reicht der Platz nicht: frei sind nur' }).waitFor();
  assert.match(await page.locator('#fbCopyInfo').textContent(), /^1 Datei \(15\.360,0 GB\) wird in die App kopiert\./);
  assert.equal(await page.isDisabled('#fbOk'), true);
  assert.equal(fs.existsSync(path.join(prog.data, 'library')), false, 'nothing was copied');
  // Without the tick the folder is read where it lies.
  await page.uncheck('#fbCopy');
  assert.equal(await page.isEnabled('#fbOk'), true);
  assert.equal(await page.locator('#fbCopyInfo').isVisible(), false);
  await page.click('#fbOk');
  await dlg.waitFor({ state: 'hidden' });
  await toastWith(page, 'Ordner wird eingelesen …');
  assert.deepEqual((await prog.get('/api/state')).json.roots, [big]);
  await page.close();
});

test('the folder browser opens a typed or pasted path and starts at the folder picked last, also after a reload', async () => {
  const prog = await program({ roots: [male] });
  const page = await openAppPage(chrome.browser, prog, pageErrors);
  const female = path.join(work, 'fx', 'female');
  await page.click('#railBuilder');
  await page.click('#workView button:text-is("Ordner laden")');
  const dlg = page.locator('#folderDlg');
  await dlg.waitFor({ state: 'visible' });
  await page.locator('#fbPath', { hasText: male }).waitFor(); // nothing picked yet: the last root
  // Quotes around a pasted path are not part of it; a folder that does not exist says so in the dialog.
  await page.fill('#fbGo', `"${female}"`);
  await page.press('#fbGo', 'Enter');
  await page.locator('#fbPath', { hasText: female }).waitFor();
  assert.equal(await page.inputValue('#fbGo'), '');
  await page.locator('#fbHint', { hasText: 'Kleidungsdateien direkt in diesem Ordner' }).waitFor();
  await page.fill('#fbGo', path.join(work, 'gibt-es-nicht'));
  await page.click('#fbGoBtn');
  await page.locator('#fbHint.fb-hint-err', { hasText: 'Dieser Ordner kann nicht geöffnet werden.' }).waitFor();
  assert.equal(await page.locator('#fbPath').textContent(), female, 'the listing stays');
  await page.click('#fbOk');
  await dlg.waitFor({ state: 'hidden' });

  // The next opening, from anywhere and after a reload, starts there.
  for (const reload of [false, true]) {
    if (reload) {
      await page.reload();
      await page.locator('.tile').first().waitFor();
    }
    await page.evaluate(() => { document.getElementById('fbPath').textContent = ''; });
    await page.click('#railFolders');
    await page.click('#libAdd');
    await page.locator('#fbPath', { hasText: /./ }).waitFor();
    assert.equal(await page.locator('#fbPath').textContent(), female, `reload ${reload}`);
    await page.click('#fbCancel');
  }
  await page.close();
});

test('renaming a piece in the detail panel keeps its tags', async () => {
  const root = path.join(work, 'rename');
  fs.mkdirSync(root, { recursive: true });
  for (const f of fs.readdirSync(male)) fs.copyFileSync(path.join(male, f), path.join(root, f));
  const prog = await program({ roots: [root] });
  const items = (await prog.get('/api/items')).json;
  const jbib = items.find((it) => it.name === 'jbib_000_u');
  assert.equal((await prog.post(`/api/meta/${jbib.id}`, { fav: false, tags: ['winter'], note: '', title: '' })).status, 200);
  // Genders set, so the gender dialog has nothing to ask.
  assert.equal((await prog.post('/api/override/bulk', { ids: items.map((it) => it.id), gender: 'm' })).status, 200);

  const page = await openAppPage(chrome.browser, prog, pageErrors);
  await countIs(page, 2);
  await page.click(`.tile[data-id="${jbib.id}"]`);
  await page.locator('#rnPlan', { hasText: 'Ändere Typ, Nummer oder Variante' }).waitFor();
  await page.fill('#rnNum', '12');
  await page.locator('#rnPlan li', { hasText: 'jbib_diff_012_b_uni.ytd' }).waitFor();
  assert.deepEqual(await page.locator('#rnPlan li b').allTextContents(),
    ['jbib_012_u.ydd', 'jbib_012_u_1.ydd', 'jbib_diff_012_a_uni.ytd', 'jbib_diff_012_b_uni.ytd']);
  // A number another piece of the slot already has is refused before anything moves.
  await page.selectOption('#rnSlot', 'lowr');
  await page.fill('#rnNum', '0');
  await page.selectOption('#rnSkin', 'r');
  await page.locator('#rnPlan .err', { hasText: 'Die Datei lowr_000_r.ydd existiert bereits in diesem Ordner.' }).waitFor();
  assert.equal(await page.locator('#rnGo').isDisabled(), true);
  await page.selectOption('#rnSkin', 'u');
  await page.selectOption('#rnSlot', 'jbib');
  await page.fill('#rnNum', '12');
  await page.locator('#rnPlan li', { hasText: 'jbib_012_u.ydd' }).waitFor();
  await page.click('#rnGo');
  await toastWith(page, 'Umbenannt.');
  await page.locator('.d-name', { hasText: 'jbib_012_u' }).waitFor();
  assert.deepEqual(await page.locator('.tag').allTextContents(), ['winter×']);
  assert.ok(fs.existsSync(path.join(root, 'jbib_diff_012_a_uni.ytd')));
  assert.ok(!fs.existsSync(path.join(root, 'jbib_000_u.ydd')));
  await page.close();
});
