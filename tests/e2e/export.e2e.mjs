// Browser checks of the export dialog against the real program: the planner's
// dry run while typing, the real run with its download and folder, and the
// errors a user can meet. Each test starts VESK-Studio on a free port with a
// fresh data folder and a generated clothing library.
// Run: node --test tests/e2e/export.e2e.mjs (BUILD = build folder; needs
// `chromium` and playwright-core in tests/e2e/node_modules).
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pageSuite, writeFixture, openAppPage, pickFolder, zipEntries, holdOpens, until } from './app-harness.mjs';

// 3 pieces per gender folder and the folder "kaputt"
const suite = pageSuite('vesk-exp-', ['--items', '3', '--damaged']);
const { lib, dir: libDir, pageErrors, program, stop } = suite;

// The page with the whole library in the grid. Every readable piece of the
// fixtures tells its gender, so the gender dialog does not open by itself.
async function libraryPage(prog, n) {
  const page = await openAppPage(suite.browser, prog, pageErrors);
  await page.waitForFunction((want) => document.getElementById('count').textContent === `${want} von ${want}`, n);
  return page;
}

// Every export request the page sends: { dry, name, ids }.
function recordExports(page) {
  const sent = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/export') sent.push(JSON.parse(r.postData()));
  });
  return sent;
}

const planText = (page) => page.locator('#expPlan').innerText();

describe('export dialog', () => {
  test('from a selection: no preview without a name, the planner\'s lines, the real run and a download matching the plan', async () => {
    const prog = await program({ roots: [lib] });
    const list = (await prog.get('/api/items')).json;
    const page = await libraryPage(prog, list.length);
    const sent = recordExports(page);
    const male = list.find((it) => it.gender === 'm' && it.slot === 'jbib' && !it.err);
    const female = list.find((it) => it.gender === 'f' && it.slot === 'lowr' && !it.err);

    await page.click('#btnSel');
    await page.click(`.tile[data-id="${male.id}"]`);
    await page.click(`.tile[data-id="${female.id}"]`);
    await page.click('#selExport');
    await page.locator('#expDlg').waitFor({ state: 'visible' });
    assert.equal(await page.$eval('#expScope', (s) => s.selectedOptions[0].textContent), 'Auswahl (2)');
    assert.equal(await page.inputValue('#expName'), '', 'no name suggested for given IDs');
    assert.equal(await page.locator('#expDir').textContent(), 'Nur ZIP (optional zusätzlich als Ordner)');
    await page.waitForTimeout(600);
    assert.deepEqual(sent, [], 'an empty name sends no preview');

    await page.fill('#expName', 'Winter Paket');
    await page.locator('#expPlan .p-sum').waitFor();
    const dry = (await prog.post('/api/export', { name: 'Winter Paket', ids: [male.id, female.id], dry: true })).json;
    assert.deepEqual(sent.at(-1), { name: 'Winter Paket', author: '', version: '1.0', ids: [male.id, female.id], dir: '', dry: true });
    assert.equal(await planText(page), [
      `1 männliche und 1 weibliche Teile, ${dry.files.length} Dateien. Neue Nummern:`,
      `m jbib_000 ← ${male.name} · 2 Texturen`,
      `f lowr_000 ← ${female.name} · 2 Texturen`,
    ].join('\n'));

    // A name that cleans to nothing: the planner's message in the plan area.
    await page.fill('#expName', '!!!');
    await page.locator('#expPlan .p-err', { hasText: 'Bitte einen Paketnamen angeben (Buchstaben, Zahlen, Unterstrich).' }).waitFor();

    await page.fill('#expName', 'Winter Paket');
    await page.locator('#expPlan .p-sum').waitFor();
    await page.click('#expGo');
    await page.locator('#expPlan .p-done', { hasText: 'Fertig:' }).waitFor();
    await page.locator('#toast', { hasText: 'Export fertig' }).waitFor();
    assert.equal(await page.locator('#expGo').textContent(), 'Exportieren');
    assert.equal(await page.locator('#expProg').isVisible(), false, 'the progress bar is gone once the run answered');
    const link = page.locator('#expPlan .p-done a');
    const [, zipName] = (await link.textContent()).match(/^Fertig: (\S+) herunterladen$/) || [];
    assert.match(zipName, /^winter_paket_\d{8}_\d{6}\.zip$/);
    const r = await fetch(new URL(await link.getAttribute('href'), prog.base));
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-disposition'), `attachment; filename="${zipName}"`);
    const entries = zipEntries(Buffer.from(await r.arrayBuffer()));
    assert.deepEqual(entries, dry.files.map((f) => `winter_paket/${f}`));
    assert.deepEqual(fs.readdirSync(path.join(prog.data, 'exports')), [zipName]);
    await page.close();
    await stop(prog);
  });

  test('from the rail: scope list, the pack filter chooses the scope and suggests the name; the folder is written', async () => {
    const prog = await program({ roots: [lib] });
    const list = (await prog.get('/api/items')).json;
    const page = await libraryPage(prog, list.length);
    const sommer = list.filter((it) => it.pack === 'sommer');
    await page.selectOption('#packSel', { label: `sommer (${sommer.length})` });
    await page.waitForFunction((want) => document.getElementById('count').textContent.startsWith(`${want} von`), sommer.length);
    await page.click('#railExport');
    await page.locator('#expDlg').waitFor({ state: 'visible' });
    const packs = [...new Set(list.map((it) => it.pack))].sort();
    assert.deepEqual(await page.$$eval('#expScope option', (o) => o.map((x) => x.textContent)),
      [`Aktuelle Ansicht (${sommer.length})`, `Alles (${list.length})`, ...packs.map((p) => `Paket: ${p || 'ohne Name'}`)]);
    assert.equal(await page.$eval('#expScope', (s) => s.selectedOptions[0].textContent), 'Paket: sommer');
    assert.equal(await page.inputValue('#expName'), 'sommer');
    await page.locator('#expPlan .p-sum', { hasText: /^0 männliche und \d+ weibliche Teile/ }).waitFor();
    // The damaged pieces of the whole library only add warnings.
    await page.selectOption('#expScope', { label: `Alles (${list.length})` });
    await page.locator('#expPlan .p-warn', { hasText: 'keine lesbare .ydd, übersprungen.' }).first().waitFor();

    // Zip plus folder: the resource folder appears inside the picked folder.
    const out = path.join(libDir, 'ziel');
    fs.mkdirSync(out, { recursive: true });
    await pickFolder(page, '#expDirBtn', out);
    assert.equal(await page.locator('#expDir').textContent(), out);
    // A low window: the plan is longer than its box.
    await page.setViewportSize({ width: 1400, height: 520 });
    await page.click('#expGo');
    await page.locator('#expPlan .p-done', { hasText: `Ordner geschrieben nach ${path.join(out, 'sommer')}` }).waitFor();
    assert.equal(fs.existsSync(path.join(out, 'sommer', 'fxmanifest.lua')), true);
    // The result is in view inside the plan box, and the whole line
    // "Fertig: … herunterladen" downloads, its first word as well as its last.
    const inBox = await page.evaluate(() => {
      const box = document.getElementById('expPlan');
      const b = box.getBoundingClientRect();
      const d = box.querySelector('.p-done').getBoundingClientRect();
      return { overflows: box.scrollHeight > box.clientHeight, inside: d.top >= b.top && d.bottom <= b.bottom };
    });
    assert.deepEqual(inBox, { overflows: true, inside: true });
    const done = page.locator('#expPlan .p-done a');
    const zipAt = (await done.textContent()).match(/^Fertig: (\S+) herunterladen$/)[1];
    const size = await done.boundingBox();
    for (const x of [4, size.width - 4]) {
      const [dl] = await Promise.all([page.waitForEvent('download'), done.click({ position: { x, y: size.height / 2 } })]);
      assert.equal(dl.suggestedFilename(), zipAt);
    }
    await page.setViewportSize({ width: 1400, height: 900 });

    // A folder that cannot take the resource (a file is in the way): the server's error, no "Fertig".
    const blocked = path.join(libDir, 'blockiert');
    fs.mkdirSync(blocked, { recursive: true });
    fs.writeFileSync(path.join(blocked, 'sommer'), 'im Weg');
    await pickFolder(page, '#expDirBtn', blocked);
    await page.click('#expGo');
    await page.locator('#toast.err').waitFor();
    const shown = await page.locator('#toast').textContent();
    assert.ok(shown.length > 0 && !/Export fertig/.test(shown), shown);
    assert.equal(await page.locator('#expPlan .p-done').count(), 0);
    assert.equal(await page.locator('#expGo').isDisabled(), false);
    await page.close();
    await stop(prog);
  });

  test('from the Builder: the ticked work items are the first scope', async () => {
    const prog = await program();
    const r = await prog.post('/api/work/add', { path: lib });
    assert.equal(r.status, 200, r.text);
    let work = [];
    await until(async () => (work = (await prog.get('/api/work')).json.items).length >= 9, 'the work folder scanned');
    const tickable = work.filter((it) => !it.err && !it.prop);
    assert.equal(tickable.length, 6);
    const page = await openAppPage(suite.browser, prog, pageErrors);
    const sent = recordExports(page);
    await page.click('#railBuilder');
    await page.locator('.wrow[data-id]').nth(8).waitFor();
    await page.click('.work-cols [data-all]');
    await page.click('.work-head button[data-act=export]');
    await page.locator('#expDlg').waitFor({ state: 'visible' });
    assert.equal(await page.$eval('#expScope', (s) => s.selectedOptions[0].textContent), 'Werkstatt: ausgewählte Teile (6)');
    await page.fill('#expName', 'werkstatt');
    await page.locator('#expPlan .p-sum', { hasText: '3 männliche und 3 weibliche Teile' }).waitFor();
    assert.deepEqual(new Set(sent.at(-1).ids), new Set(tickable.map((it) => it.id)));
    await page.close();
    await stop(prog);
  });
  test('a real run shows its progress moving; cancelling leaves no zip', async () => {
    const big = path.join(libDir, 'gross');
    writeFixture(big, ['--items', '20', '--textures', '2', '--size', '64']);
    const progBig = await program({ roots: [big] });
    const list = (await progBig.get('/api/items')).json;
    const page = await libraryPage(progBig, list.length);
    await page.click('#railExport');
    await page.selectOption('#expScope', { label: `Alles (${list.length})` });
    await page.fill('#expName', 'gross');
    await page.locator('#expPlan .p-sum').waitFor();

    // The run reads the library's files one after the other; each open of
    // one waits until the test lets it through, so the run stands still
    // where the test wants it, however fast the machine is.
    const folders = fs.readdirSync(big).map((d) => path.join(big, d)).filter((d) => fs.statSync(d).isDirectory());
    const hold = await holdOpens(folders);
    const progress = async () => (await progBig.get('/api/export/progress')).json;
    const pageShows = (p) => page.locator('#expProg .txt', { hasText: new RegExp(`^${p.files} von ${p.filesTotal} Dateien · `) }).waitFor();
    const fill = () => page.$eval('#expProg .fill', (f) => parseFloat(f.style.width) || 0);
    try {
      hold.pass(3);
      await page.click('#expGo');
      await hold.held();
      const early = await progress();
      assert.equal(early.running, true);
      await pageShows(early);
      const first = await fill();
      assert.match(await page.locator('#expProg .txt').textContent(), /^\d+ von \d+ Dateien · .* · \d+:\d\d$/);
      hold.pass(6);
      await hold.held();
      const later = await progress();
      assert.ok(later.bytes > early.bytes, `${JSON.stringify(early)} then ${JSON.stringify(later)}`);
      await pageShows(later);
      assert.ok(await fill() > first, 'the bar moves on');
      hold.free();
      await page.locator('#expPlan .p-done', { hasText: 'Fertig:' }).waitFor();
      assert.equal(await page.locator('#expProg').isVisible(), false);
      const exports = path.join(progBig.data, 'exports');
      const done = fs.readdirSync(exports);
      assert.equal(done.length, 1);

      // A second run, cancelled while it writes: no new file of any kind, no resource folder.
      const out = path.join(libDir, 'abbruch');
      fs.mkdirSync(out, { recursive: true });
      await pickFolder(page, '#expDirBtn', out);
      await page.waitForTimeout(1100); // a new zip name (it carries the second)
      hold.pass(5);
      await page.click('#expGo');
      await hold.held();
      await page.locator('#expCancel').waitFor({ state: 'visible' });
      const cancelled = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/export/cancel');
      await page.click('#expCancel');
      await cancelled;
      hold.free();
      await page.locator('#toast', { hasText: 'Export abgebrochen.' }).waitFor();
      assert.equal(await page.locator('#expGo').isDisabled(), false);
      assert.deepEqual(fs.readdirSync(exports), done);
      assert.equal(fs.existsSync(path.join(out, 'gross')), false);
    } finally {
      await hold.stop();
    }
    await page.close();
    await stop(progBig);
  });
});
