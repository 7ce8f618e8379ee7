// Browser checks of what keeps a resource loadable in FiveM, against the real
// program: the export dialog's notice when a selection is split into several
// collections, the library's "Probleme" filter with the tile mark and the
// detail panel's list, and "Texturen verkleinern" from the export dialog and
// from the selection bar, with its progress.
// Run: node --test tests/e2e/limits.e2e.mjs (BUILD = build folder; needs
// `chromium` and playwright-core in tests/e2e/node_modules).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pageSuite, openAppPage, zipEntries, writeFixture } from './app-harness.mjs';

// 130 tops per gender folder, one small texture each: past the 128 drawables
// one collection may hold.
const suite = pageSuite('vesk-limits-', ['--items', '130', '--slots', '1', '--textures', '1', '--size', '4']);
const { lib, dir, pageErrors, program, stop } = suite;

async function libraryPage(prog, n) {
  const page = await openAppPage(suite.browser, prog, pageErrors);
  await page.waitForFunction((want) => document.getElementById('count').textContent === `${want} von ${want}`, n);
  return page;
}

describe('resource limits', () => {
  test('the export dialog says where a selection is split into collections, and the zip holds them all', async () => {
    const prog = await program({ roots: [lib] });
    const list = (await prog.get('/api/items')).json;
    assert.equal(list.length, 260);
    const page = await libraryPage(prog, list.length);
    await page.click('#railExport');
    await page.locator('#expDlg').waitFor({ state: 'visible' });
    await page.selectOption('#expScope', { label: `Alles (${list.length})` });
    await page.fill('#expName', 'gross');
    const notices = page.locator('#expPlan .p-split');
    await notices.first().waitFor();
    assert.deepEqual(await notices.allTextContents(), [
      'Aufgeteilt in 2 Sammlungen (männlich): mehr als 128 Teile vom Typ jbib.',
      'Aufgeteilt in 2 Sammlungen (weiblich): mehr als 128 Teile vom Typ jbib.',
    ]);
    // Each collection heads its rows; the second numbers from 0 again.
    assert.deepEqual(await page.locator('#expPlan .p-coll').allTextContents(), [
      'Sammlung mp_m_gross · 128 Teile', 'Sammlung mp_m_gross_2 · 2 Teile',
      'Sammlung mp_f_gross · 128 Teile', 'Sammlung mp_f_gross_2 · 2 Teile',
    ]);
    const afterSecond = await page.locator('#expPlan .p-coll:text-is("Sammlung mp_m_gross_2 · 2 Teile") + .p-row').textContent();
    assert.match(afterSecond, /^m jbib_000 ← /);

    await page.click('#expGo');
    await page.locator('#expPlan .p-done', { hasText: 'Fertig:' }).waitFor({ timeout: 60000 });
    // The notice stays with the finished plan.
    assert.equal(await notices.count(), 2);
    const [, zip] = (await page.locator('#expPlan .p-done a').textContent()).match(/^Fertig: (\S+) herunterladen$/);
    const entries = zipEntries(fs.readFileSync(path.join(prog.data, 'exports', zip)));
    for (const full of ['mp_m_freemode_01_mp_m_gross', 'mp_m_freemode_01_mp_m_gross_2', 'mp_f_freemode_01_mp_f_gross', 'mp_f_freemode_01_mp_f_gross_2']) {
      assert.ok(entries.includes(`gross/stream/${full}.ymt`), full);
      assert.ok(entries.includes(`gross/${full}_shop.meta`), full);
    }
    await page.close();
    await stop(prog);
  });

  test('the "Probleme" filter counts each kind, marks the tiles and the detail panel says what is wrong', async () => {
    const probLib = path.join(dir, 'probleme');
    writeFixture(probLib, ['--items', '3', '--problems']);
    const prog = await program({ roots: [probLib] });
    const list = (await prog.get('/api/items')).json;
    const page = await libraryPage(prog, list.length);
    const dlg = page.locator('#genDlg');
    if (await dlg.waitFor({ timeout: 3000 }).then(() => true, () => false)) await page.click('#genClose');
    const sel = page.locator('#healthSel');
    assert.equal(await sel.isVisible(), true);
    assert.deepEqual(await sel.locator('option').allTextContents(), [
      'Probleme', 'Alle Probleme (4)', 'Über 26 Texturvarianten (1)', 'Datei über 16 MB (1)',
      'Seite keine Zweierpotenz (1)', 'Mip-Kette unvollständig (1)', 'Doppeltes Modell (2)',
    ]);
    // Only the pieces with problems carry the mark.
    const marked = async () => page.$$eval('.tile', (ts) => ts.filter((t) => getComputedStyle(t.querySelector('.warn-mark')).display !== 'none').length);
    const total = await page.locator('.tile').count();
    assert.equal(await marked(), 4);
    assert.ok(total > 4);

    await sel.selectOption({ label: 'Doppeltes Modell (2)' });
    await page.waitForFunction((n) => document.getElementById('count').textContent === `2 von ${n}`, list.length);
    assert.equal(await page.locator('.tile').count(), 2);
    assert.equal(await marked(), 2);
    const names = await page.locator('.tile .t-title').allTextContents();
    assert.deepEqual(names.sort(), ['jbib_011_u', 'jbib_012_u']);

    // The detail panel names the other piece; a texture that is only too
    // large to read offers no shrink.
    await page.click('.tile:has-text("jbib_011_u")');
    const problems = page.locator('#detailBody .d-health li');
    await problems.first().waitFor();
    assert.deepEqual(await problems.allTextContents(), [
      'Seitenlänge ist keine Zweierpotenz: tex (100×64).',
      'Mip-Kette unvollständig: tex (1 von 6 Stufen).',
      'Dasselbe Modell wie jbib_012_u (probleme).',
    ]);
    await sel.selectOption({ label: 'Datei über 16 MB (1)' });
    await page.click('.tile:has-text("jbib_013_u")');
    await page.locator('#detailBody .d-health li', { hasText: 'jbib_diff_013_a_uni.ytd ist 17,0 MB groß; FiveM warnt bei Dateien über 16 MB.' }).waitFor();
    assert.equal(await page.locator('#dShrink').count(), 0);

    // "Filter zurücksetzen" clears the problem filter as well.
    await sel.selectOption({ label: 'Über 26 Texturvarianten (1)' });
    await page.fill('#q', 'gibtesnicht');
    await page.locator('#empty button', { hasText: 'Filter zurücksetzen' }).click();
    await page.waitForFunction((n) => document.getElementById('count').textContent === `${n} von ${n}`, list.length);
    assert.equal(await sel.inputValue(), '');
    await page.close();
    await stop(prog);
  });

  test('the export dialog offers to shrink pieces with dictionaries over 16 MB, and plans again afterwards', async () => {
    const bigLib = path.join(dir, 'gross');
    // One 4096² texture of noise per gender: about 21 MB per dictionary.
    writeFixture(bigLib, ['--items', '1', '--slots', '1', '--textures', '1', '--size', '4096', '--noise']);
    const prog = await program({ roots: [bigLib] });
    const list = (await prog.get('/api/items')).json;
    assert.equal(list.length, 2);
    const page = await libraryPage(prog, list.length);
    await page.click('#railExport');
    await page.locator('#expDlg').waitFor({ state: 'visible' });
    await page.selectOption('#expScope', { label: `Alles (${list.length})` });
    await page.fill('#expName', 'gross');
    const warns = page.locator('#expPlan .p-warn', { hasText: 'FiveM warnt bei Dateien über 16 MB.' });
    await warns.first().waitFor();
    assert.equal(await warns.count(), 2);
    assert.match(await warns.first().textContent(), /\^jbib_diff_000_a_uni\.ytd ist 21,\d MB groß/);
    assert.equal(await page.locator('#expPlan .p-big .muted').textContent(), 'für 2 Teile mit Dateien über 16 MB');

    await page.click('#expShrink');
    await page.locator('#shrinkDlg').waitFor({ state: 'visible' });
    assert.equal(await page.inputValue('#shrinkMax'), '2048', 'the size halves the 4096² textures');
    await page.locator('#shrinkPlan .p-sum', { hasText: '2 Texturen in 2 Dateien werden halbiert.' }).waitFor();
    assert.deepEqual(await page.locator('#shrinkPlan .p-tex').allTextContents(),
      ['tex 4096×4096 → 2048×2048 (DXT5)', 'tex 4096×4096 → 2048×2048 (DXT5)'].map((t, i) => t.replace('tex', list.find((it) => it.gender === (i ? 'f' : 'm')).tex[0].textures[0].name)));
    await page.click('#shrinkGo');
    await page.locator('#shrinkPlan .p-sum', { hasText: /^2 Dateien verkleinert: vorher 42,\d MB, nachher \d+,\d MB\.$/ }).waitFor({ timeout: 60000 });
    await page.locator('#toast', { hasText: 'Texturen verkleinert.' }).waitFor();
    // Each file has its backup and can be put back from here.
    assert.equal(await page.locator('#shrinkPlan button', { hasText: 'Wiederherstellen' }).count(), 2);
    const ytd = list[0].tex[0].path;
    assert.ok(fs.existsSync(`${ytd}.vesk-backup`));
    assert.ok(fs.statSync(ytd).size < 16 << 20);

    // Closed: the export plan is made again and has nothing oversized left.
    await page.click('#shrinkClose');
    await page.locator('#expPlan .p-sum').waitFor();
    await page.waitForFunction(() => !document.querySelector('#expPlan .p-warn') && !document.getElementById('expShrink'));
    assert.equal(await page.locator('#expDlg').isVisible(), true);
    await page.close();
    await stop(prog);
  });

  test('the selection bar shrinks many pieces with progress; a file is restored from the result', async () => {
    const manyLib = path.join(dir, 'viele');
    writeFixture(manyLib, ['--items', '10', '--slots', '1', '--textures', '2', '--size', '1024', '--noise']);
    const prog = await program({ roots: [manyLib] });
    const list = (await prog.get('/api/items')).json;
    assert.equal(list.length, 20);
    const page = await libraryPage(prog, list.length);
    await page.click('#btnSel');
    await page.click('#selAll');
    await page.click('#selShrink');
    await page.locator('#shrinkDlg').waitFor({ state: 'visible' });
    assert.equal(await page.inputValue('#shrinkMax'), '512');
    // Some fixture textures are single-level BC7: the plan says they stay.
    const sum = page.locator('#shrinkPlan .p-sum');
    await sum.waitFor();
    const planned = await sum.textContent();
    const m = /^(\d+) Texturen in (\d+) Dateien werden halbiert/.exec(planned);
    assert.ok(m, planned);
    const files = Number(m[2]);
    assert.ok(files >= 20, planned);

    // Every progress report the page shows is recorded, however fast the run.
    await page.evaluate(() => {
      window.seenProgress = [];
      new MutationObserver(() => window.seenProgress.push(document.querySelector('#shrinkProg .txt').textContent))
        .observe(document.querySelector('#shrinkProg .txt'), { childList: true, characterData: true, subtree: true });
    });
    await page.click('#shrinkGo');
    assert.equal(await page.locator('#shrinkGo').textContent(), 'Verkleinere …');
    await page.locator('#shrinkPlan .p-sum', { hasText: `${files} Dateien verkleinert` }).waitFor({ timeout: 120000 });
    assert.equal(await page.locator('#shrinkProg').isVisible(), false, 'the bar is gone once the run answered');
    const seen = await page.evaluate(() => window.seenProgress);
    assert.ok(seen.length > 0, 'progress was shown');
    for (const t of seen) assert.match(t, new RegExp(`^\\d+ von ${files} Dateien$`));

    const first = page.locator('#shrinkPlan button', { hasText: 'Wiederherstellen' }).first();
    const fileLine = await page.locator('#shrinkPlan .p-file').first().textContent();
    await first.click();
    await page.locator('#shrinkPlan button', { hasText: 'Wiederhergestellt' }).waitFor();
    await page.locator('#toast', { hasText: 'wiederhergestellt.' }).waitFor();
    await page.click('#shrinkClose');
    // The library reads the files again: one texture back at 1024, the rest at 512.
    const name = fileLine.split(' · ')[1];
    await page.waitForFunction(async (n) => {
      const items = await (await fetch('/api/items')).json();
      const sides = items.flatMap((it) => it.tex.map((t) => [t.name, t.textures[0].w]));
      return sides.some(([f, w]) => f === n && w === 1024) && sides.filter(([, w]) => w === 512).length >= 19;
    }, name);
    await page.close();
    await stop(prog);
  });
});
