// Browser checks of what keeps a resource loadable in FiveM, against the real
// program: the export dialog's notice when a selection is split into several
// collections.
// Run: node --test tests/e2e/limits.e2e.mjs (BUILD = build folder; needs
// `chromium` and playwright-core in tests/e2e/node_modules).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pageSuite, openAppPage, zipEntries } from './app-harness.mjs';

// 130 tops per gender folder, one small texture each: past the 128 drawables
// one collection may hold.
const suite = pageSuite('vesk-limits-', ['--items', '130', '--slots', '1', '--textures', '1', '--size', '4']);
const { lib, pageErrors, program, stop } = suite;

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
    const zip = await page.locator('#expPlan .p-done a').textContent();
    const entries = zipEntries(fs.readFileSync(path.join(prog.data, 'exports', zip)));
    for (const full of ['mp_m_freemode_01_mp_m_gross', 'mp_m_freemode_01_mp_m_gross_2', 'mp_f_freemode_01_mp_f_gross', 'mp_f_freemode_01_mp_f_gross_2']) {
      assert.ok(entries.includes(`gross/stream/${full}.ymt`), full);
      assert.ok(entries.includes(`gross/${full}_shop.meta`), full);
    }
    await page.close();
    await stop(prog);
  });
});
