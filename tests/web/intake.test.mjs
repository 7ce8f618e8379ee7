// The texts and decisions of the intake dialogs: plan chips and notes, the
// run toast, sizes, batch and session names, the piece a rename produced.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { planSummary, runToast, sizeText, uploadBatch, sessionName, renameTarget, copyCheck } from '../../web/intake-text.js';

const plan = (p) => ({ files: 0, openFormats: 0, new: 0, upd: 0, dup: 0, orphan: 0, unknown: 0, twice: 0, copy: 0, copySize: 0, ...p });

test('plan summary: chips, notes in order, count', () => {
  // [plan, chips, notes, count]
  const cases = [
    [plan({ openFormats: 3 }), ['Nichts zu importieren'],
      ['Im Ordner liegen nur openFormats-Dateien (.odd, .otd). Die kann VESK Studio nicht lesen. Exportiere in OpenIV mit „Exportieren“ statt „In openFormats exportieren“.'], 0],
    [plan({}), ['Nichts zu importieren'], ['In diesem Ordner liegen keine .ydd- oder .ytd-Dateien.'], 0],
    [plan({ files: 9, openFormats: 2, new: 2, upd: 1, dup: 4, orphan: 1, unknown: 2, twice: 3, copy: 5, copySize: 3 * 1048576 }),
      ['2 neu', '1 werden aktualisiert', '4 schon vorhanden'],
      ['2 openFormats-Dateien (.odd, .otd) werden übersprungen.',
        '2 Teile haben kein erkennbares Geschlecht. Danach fragt dich die App einmal, ob sie männlich oder weiblich sind.',
        '1 Textur hat kein passendes Modell im Export und wird übersprungen.',
        '3 Dateien kamen im Export doppelt vor und werden nur einmal übernommen.',
        '5 Dateien (3 MB) werden in die App kopiert.'], 3],
    [plan({ files: 2, dup: 1 }), ['1 schon vorhanden'], [], 0],
    // one of each: the singular
    [plan({ files: 3, openFormats: 1, new: 1, unknown: 1, orphan: 1, twice: 1, copy: 1, copySize: 10 }), ['1 neu'],
      ['1 openFormats-Datei (.odd, .otd) wird übersprungen.',
        '1 Teil hat kein erkennbares Geschlecht. Danach fragt dich die App einmal, ob es männlich oder weiblich ist.',
        '1 Textur hat kein passendes Modell im Export und wird übersprungen.',
        '1 Datei kam im Export doppelt vor und wird nur einmal übernommen.',
        '1 Datei (0 MB) wird in die App kopiert.'], 1],
  ];
  for (const [p, chips, notes, count] of cases) {
    const s = planSummary(p);
    assert.deepEqual(s.chips, chips);
    assert.deepEqual(s.notes, notes);
    assert.equal(s.count, count);
  }
  const s = planSummary(plan({}));
  assert.equal(s.groupStatus({ new: 1, upd: 0, dup: 2, orphan: 1 }), '1 neu · 2 schon da · 1 ohne Modell');
  // [group, counts line]
  for (const [g, t] of [
    [{ items: 1, props: 0, ydd: 1, ytd: 1 }, '1 Teil, 1 Modell, 1 Textur'],
    [{ items: 2, props: 1, ydd: 3, ytd: 4 }, '2 Teile (1 Prop), 3 Modelle, 4 Texturen'],
    [{ items: 1200, props: 2, ydd: 1300, ytd: 2400 }, '1.200 Teile (2 Props), 1.300 Modelle, 2.400 Texturen'],
  ]) assert.equal(s.groupCounts(g), t);
  assert.deepEqual([0, 1, 2].map((n) => planSummary(plan({ files: 1, new: n })).runLabel), ['0 Teile importieren', '1 Teil importieren', '2 Teile importieren']);
  assert.deepEqual(['m', 'f', 'u', 'x'].map(s.genderLabel), ['Männlich', 'Weiblich', 'Geschlecht unbekannt', 'Geschlecht unbekannt']);
});

test('run toast, sizes, names', () => {
  assert.deepEqual(runToast({ new: 2, upd: 1, dup: 0, failed: 0, copied: 6 }), { text: '3 Teile importiert.', err: false });
  assert.deepEqual(runToast({ new: 2, upd: 0, dup: 4, failed: 1, copied: 3 }),
    { text: '2 Teile importiert, 4 waren schon vorhanden, 1 Datei konnte nicht kopiert werden.', err: true });
  assert.deepEqual(runToast({ new: 1, upd: 0, dup: 1, failed: 2, copied: 1 }),
    { text: '1 Teil importiert, 1 war schon vorhanden, 2 Dateien konnten nicht kopiert werden.', err: true });
  assert.equal(runToast({ new: 1, upd: 0, dup: 0, failed: 0, copied: 1, stopped: true }).text, 'Import abgebrochen: 1 Datei kopiert.');
  assert.equal(runToast({ new: 5, upd: 0, dup: 0, failed: 0, copied: 4, stopped: true }).text, 'Import abgebrochen: 4 Dateien kopiert.');
  // [bytes, text]
  for (const [b, t] of [[0, '0 MB'], [1572864, '2 MB'], [1023 * 1048576, '1.023 MB'], [1536 * 1048576, '1,5 GB']]) assert.equal(sizeText(b), t);
  assert.equal(uploadBatch('import_', new Date(Date.UTC(2025, 0, 31, 14, 25, 1))), 'import_250131142501');
  const name = sessionName(() => 0.999, 1700000000000);
  assert.match(name, /^[a-z0-9]{6,40}$/);
  assert.equal(name, 'zzzzzz' + (1700000000000).toString(36));
});

test('the piece a rename produced', () => {
  const old = { root: '/r', dir: '/r/a', slot: 'jbib', num: 3, prop: false };
  const items = [
    { root: '/r', dir: '/r/b', slot: 'jbib', num: 12, skin: 'u', prop: false, id: 'other folder' },
    { root: '/r', dir: '/r/a', slot: 'jbib', num: 12, skin: 'r', prop: false, id: 'other skin' },
    { root: '/r', dir: '/r/a', slot: 'jbib', num: 12, skin: 'u', prop: false, id: 'hit' },
  ];
  assert.equal(renameTarget(items, old, { slot: 'jbib', num: 12, skin: 'u' }).id, 'hit');
  assert.equal(renameTarget(items, old, { slot: 'jbib', num: 13, skin: 'u' }), null);
});

test('copy check: size and free space of a folder copy, and whether it fits', () => {
  const MB = 1048576;
  const GB = 1024 * MB;
  // columns: trial run reply, whether the copy may go ahead, the button, text the line holds
  const cases = [
    [{ files: 2, bytes: 20 * 1024, free: 40 * GB }, true, 'Kopieren (20 KB)', '2 Dateien (20 KB) werden in die App kopiert. Frei sind 40,0 GB.'],
    [{ files: 1, bytes: 3 * MB, free: 500 * MB }, true, 'Kopieren (3 MB)', '1 Datei (3 MB) wird in die App kopiert.'],
    [{ files: 22003, bytes: 112 * GB, free: 40 * GB }, false, '', 'Dafür reicht der Platz nicht: frei sind nur 40,0 GB.'],
    [{ files: 3, bytes: GB + 1, free: GB }, false, '', '3 Dateien (1,0 GB)'],
    [{ files: 3, bytes: GB, free: GB }, true, 'Kopieren (1,0 GB)', 'Frei sind 1,0 GB.'],
    [{ files: 5, bytes: 9 * MB, free: -1 }, true, 'Kopieren (9 MB)', 'lässt sich nicht feststellen'],
    [{ files: 0, bytes: 0, free: 10 * MB }, true, 'Einlesen', 'Alle Dateien liegen schon in der App.'],
  ];
  for (const [reply, fits, button, part] of cases) {
    const c = copyCheck(reply);
    const what = JSON.stringify(reply);
    assert.equal(c.fits, fits, what);
    assert.equal(c.button, button, what);
    assert.ok(c.text.includes(part), `${what}: ${c.text}`);
  }
});
