// Browser checks of the library browser as a user meets it: the gender
// dialog that cannot be confirmed by accident, bulk changes with progress and
// one request, the warning about ticked pieces the filters hide, the detail
// panel on a new selection, pieces without a readable model, German counts,
// item reloads while a scan runs, toggles and keys for assistive technology,
// contrast of the main colours, and the view settings a reload keeps.
// Run: BUILD=<build folder> node --test tests/e2e/library-browser.e2e.mjs
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pageSuite, writeFixture, openAppPage, holdScan, until } from './app-harness.mjs';

// generated library: 40 pieces per gender folder
const suite = pageSuite('vesk-browse-', ['--items', '40', '--textures', '1', '--vertices', '4', '--size', '4']);
const { lib, dir: tmp, pageErrors, program, stop } = suite;

const items = async (prog) => (await prog.get('/api/items')).json;

// Opens the page; `onDialog(d)` (optional) answers confirmations and prompts
// instead of the harness, which accepts them.
async function openPage(prog, { width = 1400, height = 900, answer = '', onDialog } = {}) {
  const page = await openAppPage(suite.browser, prog, pageErrors, { width, height, answer });
  if (onDialog) {
    page.removeAllListeners('dialog');
    page.on('dialog', onDialog);
  }
  return page;
}

async function ready(page, n) {
  await page.waitForFunction((want) => document.getElementById('count').textContent === `${want} von ${want}`,
    n.toLocaleString('de-DE'));
}

// A folder of pieces whose names tell no gender: the male and female pieces
// of a small generated library under "a" and "b", without the ped prefix
// ("mp_f_freemode_01_…^") of the female names.
function neutralLibrary(name, n) {
  const src = path.join(tmp, `${name}-src`);
  writeFixture(src, ['--items', String(n), '--textures', '1', '--vertices', '4', '--size', '4']);
  const dst = path.join(tmp, name);
  const folders = fs.readdirSync(src).filter((d) => fs.statSync(path.join(src, d)).isDirectory());
  folders.forEach((d, i) => {
    const to = path.join(dst, String.fromCharCode(97 + i));
    fs.mkdirSync(to, { recursive: true });
    for (const f of fs.readdirSync(path.join(src, d))) fs.copyFileSync(path.join(src, d, f), path.join(to, f.split('^').pop()));
  });
  fs.rmSync(src, { recursive: true, force: true });
  return dst;
}

describe('library browser', () => {
  test('gender dialog: one row per pack; Enter at once changes nothing; a pack\'s choice sets its pieces; "Für alle" asks first and can be undone; single pieces; "Später" stops the prompting', async () => {
    const own = neutralLibrary('ohne', 4);
    const prog = await program({ roots: [own] });
    const list = await items(prog);
    assert.ok(list.length > 5 && list.every((it) => it.gender === 'u'), JSON.stringify(list.map((it) => it.gender)));
    const inA = list.filter((it) => it.pack === 'a');
    const inB = list.filter((it) => it.pack === 'b');
    assert.equal(inA.length + inB.length, list.length);
    const genders = async (pieces) => {
      const now = new Map((await items(prog)).map((it) => [it.id, it.gender]));
      return [...new Set(pieces.map((it) => now.get(it.id)))];
    };
    const asked = [];
    let answer = false;
    const page = await openPage(prog, {
      onDialog: (d) => {
        asked.push(d.message());
        return answer ? d.accept() : d.dismiss();
      },
    });
    // It opens by itself only once tiles are on screen, with the focus on "Fertig".
    await page.locator('#genDlg').waitFor({ state: 'visible' });
    assert.ok(await page.locator('.tile').count() > 0, 'tiles before the dialog');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'genClose');
    await page.keyboard.press('Enter');
    await page.locator('#genDlg').waitFor({ state: 'hidden' });
    assert.deepEqual(await genders(list), ['u'], 'Enter set no gender');

    // Opened by hand: one row per pack with its count and a few pictures.
    await page.click('#btnGenWarn');
    const group = (pack) => page.locator(`#genRows li.gen-group[data-key="p:${pack}"]`);
    assert.equal(await page.locator('#genRows > li').count(), 2);
    assert.match(await group('a').locator('.gen-name').textContent(), new RegExp(`^a ${inA.length} Teile · `));
    assert.equal(await group('a').locator('img.gen-thumb').count(), Math.min(3, inA.length));
    // "Für alle" asks and a refusal changes nothing.
    await page.click('.gen-all button:text-is("Männlich")');
    assert.deepEqual(asked, [`${list.length} Teile auf „Männlich“ setzen?`]);
    assert.equal(await page.locator('#genRows li.done').count(), 0);
    assert.deepEqual(await genders(list), ['u']);
    answer = true;
    await page.click('.gen-all button:text-is("Männlich")');
    await page.locator('#genUndo:visible').waitFor();
    assert.equal(await page.locator('#genRows li.gen-group.done').count(), 2);
    assert.deepEqual(await genders(list), ['m']);
    await page.click('#genUndo');
    await page.locator('#genUndo').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#genRows li.done').count(), 0);
    assert.deepEqual(await genders(list), ['u'], 'the undo took the genders back');
    // One click for a pack sets all its pieces.
    await group('b').locator('.gen-head button:text-is("Weiblich")').click();
    await page.locator('#genRows li.gen-group[data-key="p:b"].done').waitFor();
    assert.deepEqual(await genders(inB), ['f']);
    assert.deepEqual(await genders(inA), ['u']);
    // A pack opened piece by piece.
    await group('a').locator('button.gen-more').click();
    assert.equal(await group('a').locator('li.gen-piece').count(), inA.length);
    await page.click(`#genRows li[data-id="${inA[0].id}"] button:text-is("Weiblich")`);
    await page.locator(`#genRows li[data-id="${inA[0].id}"] button[aria-pressed="true"]`).waitFor();
    assert.deepEqual(await genders([inA[0]]), ['f']);
    assert.equal(await group('a').locator('.gen-head button[aria-pressed="true"]').count(), 0, 'a mixed pack marks no choice');
    await page.click('#genLater');
    await page.locator('#genDlg').waitFor({ state: 'hidden' });
    // A new piece without gender arrives by a rescan: after "Später" the dialog stays shut.
    fs.cpSync(path.join(own, 'a', fs.readdirSync(path.join(own, 'a')).find((f) => f.endsWith('.ydd'))),
      path.join(own, 'a', 'uppr_500_u.ydd'));
    const warn = `${inA.length} ohne Geschlecht`; // one chosen, one new
    await page.click('#railFolders');
    await page.click('#libRoots button[data-act="rescan"]');
    await page.waitForFunction((n) => document.getElementById('count').textContent === `${n} von ${n}`, list.length + 1);
    await page.locator('#btnGenWarn', { hasText: warn }).waitFor();
    assert.equal(await page.locator('#genDlg').isVisible(), false);
    await page.close();
    await stop(prog);
  });

  test('gender dialog at many pieces: small in the page, never over the sign-in card, asked once across page loads', async () => {
    const own = neutralLibrary('viele', 40);
    const prog = await program({ roots: [own], signInCard: true });
    const list = await items(prog);
    const inB = list.filter((it) => it.pack === 'b');
    const page = await openPage(prog);
    await page.locator('#signin').waitFor({ state: 'visible' });
    // The prompt is due while the card covers the page: it waits.
    await page.locator('#genDlg[data-prompt="wait"]').waitFor({ state: 'attached' });
    assert.equal(await page.locator('#genDlg').isVisible(), false);
    await page.click('#signinSkip');
    await page.locator('#genDlg').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#genRows > li').count(), 2);
    const nodes = await page.evaluate(() => document.querySelectorAll('#genDlg *').length);
    assert.ok(nodes < 120, `${list.length} pieces take ${nodes} elements`);
    await page.click('#genRows li.gen-group[data-key="p:a"] .gen-head button:text-is("Männlich")');
    await page.locator('#genRows li.gen-group[data-key="p:a"].done').waitFor();
    await page.click('#genClose');
    await page.locator('#genDlg').waitFor({ state: 'hidden' });
    // The rows leave the page with the dialog.
    await page.waitForFunction(() => document.getElementById('genRows').childElementCount === 0);

    // Pack b is still open, but it was asked about: a new page load does not ask again.
    await page.reload();
    await page.locator(`#btnGenWarn:text-is("${inB.length} ohne Geschlecht")`).waitFor();
    await page.locator('#genDlg[data-prompt="none"]').waitFor({ state: 'attached' });
    assert.equal(await page.locator('#genDlg').isVisible(), false);
    await page.close();
    await stop(prog);
  });

  test('bulk tag and favourite: an in-page field, progress, one request, a result message; "− Tag" takes a tag off; ticked pieces outside the filter are named', async () => {
    const prog = await program({ roots: [lib] });
    const n = (await items(prog)).length;
    const dialogs = [];
    const page = await openPage(prog, {
      onDialog: (d) => {
        dialogs.push(d.message());
        return d.dismiss();
      },
    });
    await ready(page, n);
    const calls = [];
    page.on('request', (r) => { if (r.url().includes('/api/meta') || r.url().includes('/api/items/meta')) calls.push(r.url()); });
    // The bulk request is held until the progress line has been seen.
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/items/meta', async (route) => {
      await held;
      await route.continue();
    });
    await page.click('#btnSel');
    await page.click('#selAll');
    await page.locator('#selCount', { hasText: `${n} ausgewählt` }).waitFor();
    await page.click('#selTag');
    // The tag is typed into the selection bar, not into a browser prompt.
    await page.locator('#selTagIn').waitFor({ state: 'visible' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'selTagIn');
    await page.keyboard.type(' Sommer ');
    await page.keyboard.press('Enter');
    await page.locator('#selProg', { hasText: `Ergänze Tag „Sommer“ bei ${n} ausgewählt …` }).waitFor();
    assert.equal(await page.locator('#selTagBox').isVisible(), false);
    assert.equal(await page.locator('#selTag').isDisabled(), true, 'no second action while saving');
    release();
    await page.locator('#toast', { hasText: `Tag „Sommer“ bei ${n} Teilen ergänzt.` }).waitFor();
    await page.locator('#selProg').waitFor({ state: 'hidden' });
    assert.equal(calls.length, 1, calls.join('\n'));
    const after = await items(prog);
    assert.ok(after.every((it) => it.meta.tags.includes('Sommer')));
    assert.equal(Object.keys(JSON.parse(fs.readFileSync(path.join(prog.data, 'library.json'), 'utf8')).meta).length, n);
    await page.unroute('**/api/items/meta');
    await page.click('#selFav');
    await page.locator('#toast', { hasText: `${n} Teile als Favorit markiert.` }).waitFor();
    assert.equal(await page.locator('.tile.fav').count() > 0, true);
    assert.equal(calls.length, 2);

    // "− Tag" offers the tags of the ticked pieces; Escape closes the field
    // and keeps the selection; the tag typed in other letter case comes off all.
    await page.click('#selUntag');
    assert.deepEqual(await page.$$eval('#selTagList option', (o) => o.map((x) => x.value)), ['Sommer']);
    await page.keyboard.type('som');
    await page.keyboard.press('Escape');
    await page.locator('#selTagBox').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#selCount').textContent(), `${n} ausgewählt`);
    assert.ok((await items(prog)).every((it) => it.meta.tags.includes('Sommer')), 'Escape removed nothing');
    await page.click('#selUntag');
    assert.equal(await page.inputValue('#selTagIn'), '', 'the field starts empty');
    await page.fill('#selTagIn', 'SOMMER');
    await page.click('#selTagOk');
    await page.locator('#toast', { hasText: `Tag „SOMMER“ bei ${n} Teilen entfernt.` }).waitFor();
    assert.equal(calls.length, 3, calls.join('\n'));
    assert.ok((await items(prog)).every((it) => it.meta.tags.length === 0 && it.meta.fav));
    await page.click('#selUntag');
    await page.fill('#selTagIn', 'Sommer');
    await page.press('#selTagIn', 'Enter');
    await page.locator('#toast', { hasText: 'Kein ausgewähltes Teil hat den Tag „Sommer“.' }).waitFor();
    assert.deepEqual(dialogs, [], 'no browser dialog');

    // Three ticked pieces, then a search that hides them: the bar and the removal say so.
    await page.click('#selCancel');
    await page.click('#btnSel');
    const tiles = page.locator('.tile');
    for (let i = 0; i < 3; i++) await tiles.nth(i).click();
    await page.locator('#selCount', { hasText: '3 ausgewählt' }).waitFor();
    assert.equal(await page.locator('#selOutside').isVisible(), false);
    const shown = await page.$$eval('.tile.checked .t-title', (els) => els.map((e) => e.textContent));
    await page.fill('#q', 'p_head');
    await page.locator('#selOutside', { hasText: '3 ausgewählte Teile sind ausgeblendet' }).waitFor();
    dialogs.length = 0;
    await page.click('#selHide');
    assert.equal(dialogs.length, 1);
    assert.ok(dialogs[0].startsWith('3 ausgewählte Teile sind ausgeblendet'), dialogs[0]);
    assert.equal((await items(prog)).length, n, 'the refused removal removed nothing');
    assert.ok(shown.every((t) => !t.startsWith('p_head')), shown.join());
    await page.close();
    await stop(prog);
  });

  test('detail panel: a new selection starts at the top; texture-only and unreadable pieces show their texture at once; singular texts', async () => {
    // One good piece, a piece whose model is damaged (with a good texture),
    // a texture without model, and a model alone.
    const own = path.join(tmp, 'einzeln');
    const male = path.join(lib, fs.readdirSync(lib).find((d) => d === 'male' || d.startsWith('m')));
    const pick = (re) => path.join(male, fs.readdirSync(male).find((f) => re.test(f)));
    fs.mkdirSync(path.join(own, 'male'), { recursive: true });
    const goodYdd = pick(/^jbib_000_u\.ydd$/);
    const goodYtd = pick(/^jbib_diff_000_a_uni\.ytd$/);
    fs.copyFileSync(goodYdd, path.join(own, 'male', 'jbib_000_u.ydd'));
    fs.copyFileSync(goodYtd, path.join(own, 'male', 'jbib_diff_000_a_uni.ytd'));
    fs.writeFileSync(path.join(own, 'male', 'jbib_001_u.ydd'), 'das ist keine Ressource');
    fs.copyFileSync(goodYtd, path.join(own, 'male', 'jbib_diff_001_a_uni.ytd'));
    fs.copyFileSync(goodYtd, path.join(own, 'male', 'jbib_diff_002_a_uni.ytd'));
    fs.copyFileSync(goodYdd, path.join(own, 'male', 'lowr_000_u.ydd'));
    const prog = await program({ roots: [own] });
    const list = await items(prog);
    // The texture-only piece is named after its texture file's number.
    const by = (name) => list.find((it) => it.name.startsWith(name));
    assert.equal(list.length, 4, list.map((it) => it.name).join());
    const page = await openPage(prog, { width: 1280, height: 800 });
    await ready(page, 4);

    // Scrolled down in one piece, the next opens at its title and close button.
    await page.click(`.tile[data-id="${by('jbib_000_u').id}"]`);
    await page.locator('#dTitle').waitFor();
    await page.evaluate(() => { const b = document.getElementById('detailBody'); b.scrollTop = b.scrollHeight; });
    assert.ok(await page.evaluate(() => document.getElementById('detailBody').scrollTop) > 0, 'the body scrolls');
    await page.click(`.tile[data-id="${by('lowr_000_u').id}"]`);
    await page.locator('.d-name', { hasText: 'lowr_000_u' }).waitFor();
    assert.equal(await page.evaluate(() => document.getElementById('detailBody').scrollTop), 0);
    await page.locator('#dBack').waitFor({ state: 'visible' });
    assert.ok(await page.locator('#dBack').isVisible());

    // Texture only: "Kein Modell", the texture at once and not under the note, no triangle count.
    for (const [name, head] of [['jbib_002', 'Kein Modell'], ['jbib_001_u', 'Keine 3D-Vorschau']]) {
      await page.click(`.tile[data-id="${by(name).id}"]`);
      await page.locator('#stageNote b', { hasText: head }).waitFor();
      await page.locator('#stageFlat[src]').waitFor({ state: 'visible' });
      const [note, img] = await Promise.all([page.locator('#stageNote').boundingBox(), page.locator('#stageFlat').boundingBox()]);
      assert.ok(note.y + note.height <= img.y + 1, `${name}: note ${JSON.stringify(note)} over image ${JSON.stringify(img)}`);
      assert.equal(await page.locator('.facts dt:text-is("Dreiecke") + dd').textContent(), '–');
    }
    assert.equal(await page.locator('.d-err b').textContent(), 'Datei nicht lesbar.');
    await page.click(`.tile[data-id="${by('jbib_002').id}"]`);
    await page.locator('.d-err b', { hasText: 'Kein Modell.' }).waitFor();

    // Singular forms: hiding one piece, trashing a piece of one file.
    await page.click(`.tile[data-id="${by('jbib_001_u').id}"]`);
    await page.click('#dHide');
    await page.locator('#toast', { hasText: '1 Teil aus der Datenbank entfernt.' }).waitFor();
    await page.locator('#btnRestore', { hasText: '1 entfernt, wieder anzeigen' }).waitFor();
    await page.click(`.tile[data-id="${by('lowr_000_u').id}"]`);
    await page.click('#dTrash');
    await page.locator('#toast', { hasText: '1 Datei in den Papierkorb verschoben.' }).waitFor();
    // The folder browser counts one clothing file in the singular.
    fs.mkdirSync(path.join(own, 'eine'));
    fs.copyFileSync(goodYdd, path.join(own, 'eine', 'feet_000_u.ydd'));
    await page.click('#btnAdd');
    await page.locator('#addDlg').waitFor({ state: 'visible' });
    await page.click('#addFolder');
    await page.locator('#folderDlg').waitFor({ state: 'visible' });
    await page.evaluate(() => { document.getElementById('fbHint').textContent = ''; });
    await page.locator(`#fbList button:text-is("eine")`).click();
    await page.locator('#fbHint', { hasText: '1 Kleidungsdatei direkt in diesem Ordner' }).waitFor();
    await page.click('#fbCancel');
    await page.close();
    await stop(prog);
  });

  test('a rescan reloads the items only when it moved on, at most every few seconds; the grid does not move for the scan bar', async () => {
    const prog = await program({ roots: [lib] });
    const n = (await items(prog)).length;
    const page = await openPage(prog);
    await ready(page, n);
    const gridBox = await page.locator('#gridWrap').boundingBox();
    // The page sees a scan that moves on with every poll while `moving`,
    // then stands still, whatever the real rescan does meanwhile. Each item
    // reload notes the progress the page had last been told.
    let moving = true;
    let done = 0;
    const reloads = [];
    page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/items') reloads.push(done); });
    const scan = await holdScan(page, '/api/state', (sc) => {
      if (moving) done++;
      return { ...sc, running: true, done, found: done, total: 1000 };
    });
    await page.click('#railFolders');
    await page.click('#libRoots button[data-act="rescan"]');
    await page.locator('#scanBar').waitFor({ state: 'visible' });
    assert.deepEqual(await page.locator('#gridWrap').boundingBox(), gridBox, 'the grid stays where it was');
    const from = Date.now();
    const movingReplies = scan.replies();
    await until(() => scan.replies() >= movingReplies + 10, 'ten polls of a moving scan'); // about five seconds
    const spent = Date.now() - from;
    assert.ok(reloads.length >= 1, 'a scan that moves on reloads the items');
    assert.ok(reloads.length <= Math.floor(spent / 3000) + 1, `${reloads.length} reloads in ${spent} ms`);
    // Standing still: one reload catches up with the last progress, then none.
    moving = false;
    await until(() => reloads.at(-1) === done, 'a reload of the last progress');
    const caught = reloads.length;
    const still = scan.replies();
    await until(() => scan.replies() >= still + 8, 'eight polls of a scan standing still'); // longer than the reload interval
    assert.equal(reloads.length, caught, 'no reload while the scan stands still');
    // The end of the scan reloads the items once more.
    await scan.release();
    await page.locator('#scanBar').waitFor({ state: 'hidden' });
    await until(() => reloads.length > caught, 'the reload at the end of the scan');
    await page.close();
    await stop(prog);
  });

  test('toggles say whether they are pressed; Escape leaves selection mode; Home and End; tile size, filters and scroll survive a reload; the header fits in two rows', async () => {
    const prog = await program({ roots: [lib] });
    const n = (await items(prog)).length;
    const page = await openPage(prog, { width: 1280, height: 800 });
    await ready(page, n);
    // No selection: no detail panel, the grid takes the width.
    assert.equal(await page.locator('#detail').isVisible(), false);
    const head = await page.locator('header.bar').boundingBox();
    const ctl = await page.locator('#btnFav').boundingBox();
    assert.ok(head.height < ctl.height * 2 + 40, `header ${head.height} px for controls of ${ctl.height} px`);

    const pressed = (sel) => page.locator(sel).getAttribute('aria-pressed');
    assert.equal(await pressed('#btnFav'), 'false');
    await page.click('#btnFav');
    assert.equal(await pressed('#btnFav'), 'true');
    await page.click('#btnFav');
    assert.equal(await pressed('#genderSeg button[data-g="m"]'), 'false');
    await page.click('#genderSeg button[data-g="m"]');
    assert.equal(await pressed('#genderSeg button[data-g="m"]'), 'true');
    assert.equal(await pressed('#genderSeg button[data-g=""]'), 'false');
    await page.click('#btnSel');
    assert.equal(await pressed('#btnSel'), 'true');
    await page.locator('.tile').first().click();
    assert.equal(await page.locator('.tile').first().getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('Escape');
    await page.locator('#selBar').waitFor({ state: 'hidden' });
    assert.equal(await pressed('#btnSel'), 'false');
    assert.equal(await page.locator('.tile.checked').count(), 0);

    // Home and End walk to the ends of the view.
    const viewIds = await page.evaluate(() => import('/library.js').then((m) => m.state.view.map((it) => it.id)));
    await page.locator('.tile').first().focus();
    await page.keyboard.press('End');
    await page.locator(`.tile.selected[data-id="${viewIds.at(-1)}"]`).waitFor();
    assert.equal(await page.locator(`.tile[data-id="${viewIds.at(-1)}"]`).getAttribute('aria-current'), 'true');
    await page.keyboard.press('Home');
    await page.locator(`.tile.selected[data-id="${viewIds[0]}"]`).waitFor();
    assert.equal(await page.locator('#detail').isVisible(), true);
    await page.click('#dBack');

    // Large tiles: fewer columns; the choice, the filters and the scroll position are kept.
    const cols = () => page.$$eval('.tile', (els) => new Set(els.map((e) => e.style.transform.split(',')[0])).size);
    const before = await cols();
    await page.click('#tileSeg button[data-size="l"]');
    assert.equal(await pressed('#tileSeg button[data-size="l"]'), 'true');
    assert.ok(await cols() < before);
    await page.selectOption('#sortSel', 'name');
    await page.evaluate(() => { document.getElementById('gridWrap').scrollTop = 700; });
    await page.waitForFunction(() => (localStorage.getItem('vesk.libraryView') || '').includes('"scroll":700'));
    await page.reload();
    await page.waitForFunction(() => document.getElementById('count').textContent.includes(' von '));
    await page.waitForFunction(() => document.getElementById('gridWrap').scrollTop === 700);
    assert.equal(await pressed('#tileSeg button[data-size="l"]'), 'true');
    assert.equal(await pressed('#genderSeg button[data-g="m"]'), 'true');
    assert.equal(await page.locator('#sortSel').inputValue(), 'name');
    await page.close();
    await stop(prog);
  });

  test('text of the main colours has at least 4.5:1 contrast', async () => {
    const prog = await program({});
    const page = await openPage(prog);
    await page.locator('#empty .empty-card').waitFor();
    // Each check: element, which colour ("color" or "placeholder"); the
    // background is the element's own laid over its ancestors' and the page's.
    const ratios = await page.evaluate(() => {
      const parse = (c) => {
        const m = c.match(/rgba?\(([^)]+)\)/);
        if (!m) return [0, 0, 0, 0];
        const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
        return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
      };
      const over = (top, below) => {
        const a = top[3];
        return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1);
      };
      const lum = ([r, g, b]) => {
        const f = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const bgOf = (el) => {
        const chain = [];
        for (let e = el; e; e = e.parentElement) chain.push(parse(getComputedStyle(e).backgroundColor));
        let c = [5, 12, 31, 1]; // the page ground
        for (const layer of chain.reverse()) c = over(layer, c);
        return c;
      };
      const ratio = (fg, bg) => {
        const a = lum(over(fg, bg)) + 0.05;
        const b = lum(bg) + 0.05;
        return Math.max(a, b) / Math.min(a, b);
      };
      // Kept for checks of elements shown later.
      window.contrastOf = (el) => Math.round(ratio(parse(getComputedStyle(el).color), bgOf(el)) * 100) / 100;
      document.getElementById('selBar').hidden = false;
      const checks = {
        'page text': [document.querySelector('.empty-card h2'), 'color'],
        'muted text': [document.querySelector('.empty-card p'), 'color'],
        'search placeholder': [document.getElementById('q'), 'placeholder'],
        'primary button': [document.querySelector('#empty button.primary'), 'color'],
        'toggle': [document.getElementById('btnFav'), 'color'],
        'count': [document.getElementById('count'), 'color'],
        'danger button': [document.getElementById('selTrash'), 'color'],
      };
      document.getElementById('btnFav').classList.add('on');
      const out = {};
      for (const [name, [el, what]] of Object.entries(checks)) {
        const fg = parse(what === 'placeholder' ? getComputedStyle(el, '::placeholder').color : getComputedStyle(el).color);
        out[name] = Math.round(ratio(fg, bgOf(el)) * 100) / 100;
      }
      document.getElementById('btnFav').classList.remove('on');
      return out;
    });
    for (const [name, r] of Object.entries(ratios)) assert.ok(r >= 4.5, `${name}: ${r}:1 (${JSON.stringify(ratios)})`);

    // The designs view's download link of an own design.
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR42mP4z8AARAwQCgAf7gP9Y167WwAAAABJRU5ErkJggg==', 'base64');
    assert.equal((await fetch(`${prog.base}/api/assets?name=rot&cat=Eigene`, { method: 'POST', body: png })).status, 200);
    await page.click('#railDesigns');
    await page.click('#designsView .dz-tile[title="rot"]');
    const link = page.locator('#designsView .dz-side a', { hasText: 'Als PNG speichern' });
    await link.waitFor();
    const linkRatio = await link.evaluate((el) => window.contrastOf(el));
    assert.ok(linkRatio >= 4.5, `"Als PNG speichern": ${linkRatio}:1`);
    await page.close();
    await stop(prog);
  });
});
