// Pure decisions of the library browser: German counts, search over file
// and texture names, sorting by the user's title, page keys in the grid,
// the reload limit while a scan runs, remembered settings and the count of
// ticked pieces outside the view.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  TEXTS, scanBar, filterItems, moveIndex, scanReloadDue, scanKey, SCAN_RELOAD_MS, savePrefs, loadPrefs,
  outsideView, gridGeometry, TILE_SIZES,
} from '../../web/browse.js';

describe('texts with counts', () => {
  test('singular, plural and digit grouping', () => {
    // columns: text function, arguments, expected text
    const cases = [
      [TEXTS.moved, [1], '1 Datei in den Papierkorb verschoben.'],
      [TEXTS.moved, [2], '2 Dateien in den Papierkorb verschoben.'],
      [TEXTS.removed, [1], '1 Teil aus der Datenbank entfernt.'],
      [TEXTS.removed, [1668], '1.668 Teile aus der Datenbank entfernt.'],
      [TEXTS.folderFiles, [1], '1 Kleidungsdatei direkt in diesem Ordner'],
      [TEXTS.folderFiles, [12], '12 Kleidungsdateien direkt in diesem Ordner'],
      [TEXTS.count, [22003, 22003], '22.003 von 22.003'],
      [TEXTS.count, [0, 5], '0 von 5'],
      [TEXTS.outside, [1], '1 ausgewähltes Teil ist ausgeblendet'],
      [TEXTS.outside, [3], '3 ausgewählte Teile sind ausgeblendet'],
      [TEXTS.tagged, [1, 'rot'], 'Tag „rot“ bei 1 Teil ergänzt.'],
      [TEXTS.tagged, [1668, 'rot'], 'Tag „rot“ bei 1.668 Teilen ergänzt.'],
      [TEXTS.tagged, [0, 'rot'], 'Alle ausgewählten Teile haben den Tag „rot“ schon.'],
      [TEXTS.favOn, [1], '1 Teil als Favorit markiert.'],
      [TEXTS.favOff, [2], 'Favorit bei 2 Teilen entfernt.'],
      [TEXTS.genderAll, [975, 'Männlich'], '975 Teile auf „Männlich“ setzen?'],
      [TEXTS.unknownGender, [1234], '1.234 ohne Geschlecht'],
      [TEXTS.checked, [1500], '1.500 ausgewählt'],
    ];
    for (const [fn, args, want] of cases) assert.equal(fn(...args), want, `${fn.name} ${args}`);
    assert.equal(scanBar({ running: true, done: 1234, total: 22003 }).text, 'Lese 1.234 von 22.003 Teilen ein …');
  });
});

describe('search and sort', () => {
  const it = (o) => ({ gender: 'm', slot: 'jbib', pack: 'p', num: 0, meta: {}, tex: [], alts: [], ...o });
  const items = [
    it({ name: 'jbib_000_u', ydd: { name: 'jbib_000_u.ydd' }, tex: [{ name: 'jbib_diff_000_a_uni.ytd', textures: [{ name: 'jbib_diff_000_a_uni' }] }] }),
    it({ name: 'jbib_001_u', ydd: { name: 'jbib_001_u.ydd' }, alts: [{ name: 'jbib_001_u_1.ydd' }], meta: { title: 'Zebra-Jacke' } }),
    it({ name: 'jbib_002_u', ydd: null, tex: [{ name: 'jbib_diff_002_b_whi.ytd', textures: [{ name: 'logo_karo' }] }], meta: { title: 'Anorak' } }),
  ];
  const base = { q: '', gender: '', slot: '', pack: null, fav: false, sort: 'pack' };
  const names = (q) => filterItems(items, { ...base, q }).map((x) => x.name);

  test('file names, alternate names, texture dictionaries and texture names are searched', () => {
    // columns: search text, expected names
    const cases = [
      ['jbib_000_u.ydd', ['jbib_000_u']],
      ['"JBIB_DIFF_000_A_UNI.YTD"', ['jbib_000_u']],
      ['jbib_001_u_1.ydd', ['jbib_001_u']],
      ['logo_karo', ['jbib_002_u']],
      ['_whi', ['jbib_002_u']],
      ['.ydd', ['jbib_000_u', 'jbib_001_u']],
    ];
    for (const [q, want] of cases) assert.deepEqual(names(q), want, q);
  });

  test('sorting by name uses the user\'s title where one is set', () => {
    const v = filterItems(items, { ...base, sort: 'name' }).map((x) => x.name);
    assert.deepEqual(v, ['jbib_002_u', 'jbib_000_u', 'jbib_001_u']);
  });
});

describe('grid keys and tile size', () => {
  test('Home, End, PageUp and PageDown move by the page and stay in the view', () => {
    // columns: index, key, expected (4 columns, 3 rows to a page, 50 tiles)
    const cases = [
      [17, 'Home', 0], [17, 'End', 49], [-1, 'End', 49], [-1, 'PageDown', 0],
      [1, 'PageDown', 13], [45, 'PageDown', 49], [13, 'PageUp', 1], [5, 'PageUp', 0],
      [5, 'ArrowUp', 1], [5, 'Tab', 5],
    ];
    for (const [i, key, want] of cases) assert.equal(moveIndex(i, key, 4, 50, 3), want, `${i} ${key}`);
  });

  test('smaller tiles give more columns, larger ones fewer', () => {
    const cols = Object.fromEntries(Object.entries(TILE_SIZES).map(([k, min]) => [k, gridGeometry(1000, 100, min).cols]));
    assert.ok(cols.s > cols.m && cols.m > cols.l, JSON.stringify(cols));
    assert.equal(gridGeometry(1000, 100).cols, cols.m);
  });
});

describe('item reloads while a scan runs', () => {
  test('only after the counters moved and the last reload is old enough', () => {
    const sc = (done, running = true) => ({ running, root: '/lib', done, total: 100, found: done });
    const last = { key: scanKey(sc(10)), at: 1000 };
    // columns: status, now, expected
    const cases = [
      [sc(10), 1000 + SCAN_RELOAD_MS * 5, false], // nothing moved
      [sc(11), 1000 + SCAN_RELOAD_MS - 1, false], // too soon
      [sc(11), 1000 + SCAN_RELOAD_MS, true],
      [sc(50, false), 1000 + SCAN_RELOAD_MS * 5, false], // the end is handled apart
    ];
    for (const [s, now, want] of cases) assert.equal(scanReloadDue(s, last, now), want, `${s.done} ${now}`);
  });
});

describe('remembered settings', () => {
  test('round trip, and damaged or foreign values fall back to the start values', () => {
    const p = { q: 'rot', gender: 'f', slot: 'jbib', pack: '', fav: true, sort: 'name', tile: 'l', scroll: 812.4 };
    assert.deepEqual(loadPrefs(savePrefs(p)), { ...p, scroll: 812 });
    const start = { q: '', gender: '', slot: '', pack: null, fav: false, sort: 'pack', tile: 'm', scroll: 0 };
    for (const text of [null, '', '{', '[]', '7', JSON.stringify({ gender: 'x', sort: 'rand', tile: 'xxl', fav: 'ja', scroll: -5, pack: 3 })]) {
      assert.deepEqual(loadPrefs(text), start, String(text));
    }
  });
});

test('ticked pieces outside the view are counted', () => {
  const view = [{ id: 'a' }, { id: 'b' }];
  assert.equal(outsideView(new Set(['a', 'b']), view), 0);
  assert.equal(outsideView(new Set(['a', 'x', 'y', 'z']), view), 3);
});
