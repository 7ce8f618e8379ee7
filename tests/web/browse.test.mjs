// Unit tests of the library browser's pure logic (web/browse.js).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  slotLabel, slotRank, genderBadge, addTag, filterLists, filterItems, searchTerms,
  gridGeometry, visibleRows, tilePos, moveIndex, scanBar, emptyCase, unknownGender, textureChips, textureLine,
  metaOf, titleOf, tagChoices,
} from '../../web/browse.js';

const item = (o) => ({
  id: o.id || o.name, key: `k:${o.name}`, name: o.name, pack: o.pack ?? 'p', gender: o.gender || 'm',
  slot: o.slot || 'jbib', num: o.num || 0, tris: o.tris || 0, size: o.size || 0,
  meta: { fav: false, tags: [], note: '', title: '', ...(o.meta || {}) }, ...(o.err ? { err: o.err } : {}),
});

describe('labels', () => {
  test('labels: slot labels with fallback to the slot word, ranks, gender badges', () => {
    assert.equal(slotLabel('p_lwrist'), 'Uhren links');
    assert.equal(slotLabel('task'), 'Westen & Zusatz');
    assert.equal(slotLabel('weird'), 'weird');
    assert.equal(slotRank('head'), 0);
    assert.equal(slotRank('jbib'), 11);
    assert.equal(slotRank('p_head'), 12);
    assert.equal(slotRank('weird'), 99);
    assert.deepEqual(['m', 'f', 'b', 'u', ''].map(genderBadge), ['♂', '♀', '⚥', '·', '·']);
  });

  test('texture chips: letter upper case or "?", numbered only when a file holds several', () => {
    const it = {
      tex: [
        { letter: 'a', textures: [{ name: 'x', w: 4, h: 4, levels: 1, format: 'DXT1' }] },
        { letter: '', textures: [{ name: 'y1' }, { name: 'y2' }] },
        { letter: 'c', textures: [] },
      ],
    };
    assert.deepEqual(textureChips(it).map((c) => [c.f, c.t, c.label]), [[0, 0, 'A'], [1, 0, '?1'], [1, 1, '?2']]);
    assert.equal(textureLine({ name: 'x', w: 512, h: 256, format: 'DXT5', levels: 1 }), 'x · 512×256 · DXT5 · 1 Mip-Stufe');
    assert.equal(textureLine({ name: 'x', w: 512, h: 256, format: 'BC7', levels: 10 }), 'x · 512×256 · BC7 · 10 Mip-Stufen');
    assert.deepEqual(textureChips({ tex: [] }), []);
  });
});

describe('metadata', () => {
  test('addTag trims, drops commas, cuts to the limit and ignores case-only duplicates', () => {
    const tags = ['Rot', 'Sommer'];
    assert.equal(addTag(tags, 'rot'), tags, 'case-only duplicate keeps the same list');
    assert.equal(addTag(tags, '  SOMMER '), tags);
    assert.equal(addTag(tags, ' , '), tags, 'nothing left after trimming');
    assert.deepEqual(addTag(tags, ' blau, grün '), ['Rot', 'Sommer', 'blau grün']);
    assert.equal(addTag([], 'x'.repeat(50)).at(0).length, 30);
    assert.equal(addTag([], 'x'.repeat(50), 40).at(0).length, 40);
  });

  test('tagChoices: one entry per tag ignoring case, counted once per item, most used first, then German order', () => {
    const items = [
      item({ name: 'a', meta: { tags: ['Sommer', 'rot', 'sommer'] } }),
      item({ name: 'b', meta: { tags: ['SOMMER', 'Äpfel'] } }),
      item({ name: 'c', meta: { tags: ['Zelt', 'rot'] } }),
      item({ name: 'd' }),
    ];
    assert.deepEqual(tagChoices(items), [
      { tag: 'rot', count: 2 }, { tag: 'Sommer', count: 2 }, { tag: 'Äpfel', count: 1 }, { tag: 'Zelt', count: 1 },
    ]);
    assert.deepEqual(tagChoices([]), []);
  });

  test('metaOf fills the defaults; titleOf prefers the own title', () => {
    assert.deepEqual(metaOf({}), { fav: false, tags: [], note: '', title: '' });
    assert.deepEqual(metaOf({ meta: { fav: true, tags: null } }), { fav: true, tags: [], note: '', title: '' });
    assert.equal(titleOf({ name: 'jbib_000_u', meta: { title: 'Jacke' } }), 'Jacke');
    assert.equal(titleOf({ name: 'jbib_000_u', meta: null }), 'jbib_000_u');
  });
});

describe('filtering and sorting', () => {
  const items = [
    item({ name: 'jbib_010_u', pack: 'sommer', gender: 'm', slot: 'jbib', num: 10, tris: 50, size: 300 }),
    item({ name: 'jbib_2_u', pack: 'Äpfel', gender: 'f', slot: 'jbib', num: 2, tris: 900, size: 100 }),
    item({ name: 'p_head_000', pack: 'sommer', gender: 'b', slot: 'p_head', num: 0, tris: 10, size: 900, meta: { tags: ['Helm'] } }),
    item({ name: 'lowr_001_u', pack: '', gender: 'u', slot: 'lowr', num: 1, meta: { fav: true, title: 'Jeans blau' } }),
    item({ name: 'hair_001_u', pack: 'zebra', gender: 'm', slot: 'hair', num: 1 }),
  ];
  const names = (v) => v.map((x) => x.name);
  const base = { q: '', gender: '', slot: '', pack: null, fav: false, sort: 'pack' };

  test('each filter alone; gender "b" passes both genders; search covers title, tags and type label', () => {
    // columns: filter change, expected names (pack order)
    const cases = [
      [{ gender: 'm' }, ['jbib_010_u', 'p_head_000', 'hair_001_u']],
      [{ gender: 'f' }, ['jbib_2_u', 'p_head_000']],
      [{ slot: 'jbib' }, ['jbib_2_u', 'jbib_010_u']],
      [{ pack: 'sommer' }, ['jbib_010_u', 'p_head_000']],
      [{ pack: '' }, ['lowr_001_u']],
      [{ fav: true }, ['lowr_001_u']],
      [{ q: '  JEANS ' }, ['lowr_001_u']],
      [{ q: 'helm' }, ['p_head_000']],
      [{ q: 'hüte' }, ['p_head_000']],
      [{ q: 'sommer jbib' }, ['jbib_010_u']],
      [{ q: 'sommer zebra' }, []],
      [{ gender: 'm', slot: 'p_head' }, ['p_head_000']],
    ];
    for (const [change, want] of cases) {
      assert.deepEqual(names(filterItems(items, { ...base, ...change })), want, JSON.stringify(change));
    }
  });

  test('sort orders: pack (German collation, slot rank, number), name (numeric), triangles, size', () => {
    assert.deepEqual(names(filterItems(items, base)), ['lowr_001_u', 'jbib_2_u', 'jbib_010_u', 'p_head_000', 'hair_001_u']);
    assert.deepEqual(names(filterItems(items, { ...base, sort: 'name' })),
      ['hair_001_u', 'jbib_2_u', 'jbib_010_u', 'lowr_001_u', 'p_head_000']);
    assert.deepEqual(names(filterItems(items, { ...base, sort: 'tris' })).slice(0, 3), ['jbib_2_u', 'jbib_010_u', 'p_head_000']);
    assert.deepEqual(names(filterItems(items, { ...base, sort: 'size' })).slice(0, 3), ['p_head_000', 'jbib_010_u', 'jbib_2_u']);
    assert.equal(filterItems(items, base) === items, false, 'the item list itself is not reordered');
  });

  test('type and pack lists: slot rank order, German pack order, "Ohne Paket", counts', () => {
    const { slots, packs } = filterLists([...items, item({ name: 'x', slot: 'zzz' }), item({ name: 'y', slot: 'aaa' })]);
    assert.deepEqual(slots.map((s) => s.label), ['Haare (1)', 'Hosen (1)', 'Oberteile (2)', 'Hüte & Helme (1)', 'aaa (1)', 'zzz (1)']);
    assert.deepEqual(packs.map((p) => p.label), ['Ohne Paket (1)', 'Äpfel (1)', 'p (2)', 'sommer (2)', 'zebra (1)']);
    assert.deepEqual(searchTerms('  a\tB  c '), ['a', 'b', 'c']);
  });

  test('unknown genders exclude items with errors', () => {
    const list = [item({ name: 'a', gender: 'u' }), item({ name: 'b', gender: 'u', err: 'kaputt' }), item({ name: 'c' })];
    assert.deepEqual(names(unknownGender(list)), ['a']);
  });
});

describe('grid geometry', () => {
  test('columns, tile size and spacer height from the area width', () => {
    // columns: inner width, count, cols, tileW, tileH, rows, height
    const cases = [
      [0, 5, 1, 1, 63, 5, 5 * 75 - 12],
      [200, 3, 1, 190, 286, 3, 3 * 298 - 12],
      [213, 1, 1, 203, 302, 1, 302],
      [414, 3, 2, 196, 293, 2, 2 * 305 - 12],
      [1000, 0, 4, 238, 343, 0, 0],
      [1000, 9, 4, 238, 343, 3, 3 * 355 - 12],
    ];
    for (const [w, n, cols, tileW, tileH, rows, height] of cases) {
      assert.deepEqual(gridGeometry(w, n), { cols, tileW, tileH, rows, height }, `width ${w}, ${n} tiles`);
    }
  });

  test('rows in view, rendered rows (one above, two below) and thumbnail rows (one below)', () => {
    const geo = gridGeometry(1000, 400); // tileH 343, pitch 355, 100 rows
    // columns: scrollTop, view height, expected rows
    const cases = [
      [0, 700, { first: 0, last: 1, from: 0, to: 3, thumbTo: 2 }],
      [355 * 10, 710, { first: 10, last: 11, from: 9, to: 13, thumbTo: 12 }],
      [355 * 10 + 1, 710, { first: 10, last: 12, from: 9, to: 14, thumbTo: 13 }],
      [355 * 98, 2000, { first: 98, last: 99, from: 97, to: 99, thumbTo: 99 }],
    ];
    for (const [top, h, want] of cases) assert.deepEqual(visibleRows(geo, top, h), want, `scrollTop ${top}`);
    const none = visibleRows(gridGeometry(1000, 0), 0, 700);
    assert.ok(none.to < none.from, 'no rows, no tiles');
    assert.deepEqual(tilePos(geo, 9), { row: 2, col: 1, x: 250, y: 710 });
  });

  test('arrow keys move by one tile or one row, clamped; start at the first tile', () => {
    // columns: index, key, expected (4 columns, 10 tiles)
    const cases = [
      [-1, 'ArrowDown', 0], [0, 'ArrowRight', 1], [0, 'ArrowLeft', 0], [1, 'ArrowDown', 5],
      [8, 'ArrowDown', 9], [9, 'ArrowRight', 9], [5, 'ArrowUp', 1], [2, 'ArrowUp', 0],
    ];
    for (const [i, key, want] of cases) assert.equal(moveIndex(i, key, 4, 10), want, `${i} ${key}`);
    assert.equal(moveIndex(-1, 'ArrowDown', 4, 0), -1);
  });
});

describe('status panels', () => {
  test('scan bar text and fill', () => {
    assert.deepEqual(scanBar({ running: false, done: 3, total: 9 }), { show: false, pct: 0, text: '' });
    assert.deepEqual(scanBar({ running: true, done: 0, total: 0 }), { show: true, pct: 8, text: 'Suche Kleidungsdateien …' });
    assert.deepEqual(scanBar({ running: true, done: 3, total: 12 }), { show: true, pct: 25, text: 'Lese 3 von 12 Teilen ein …' });
  });

  test('empty-state case in order: items, no roots, scanning, nothing found, no match', () => {
    // columns: view, items, roots, scanning, expected
    const cases = [
      [1, 1, 0, false, null],
      [0, 0, 0, true, 'welcome'],
      [0, 0, 1, true, 'scanning'],
      [0, 5, 1, true, 'scanning'],
      [0, 0, 1, false, 'none'],
      [0, 5, 1, false, 'nomatch'],
    ];
    for (const [viewCount, itemCount, rootCount, scanning, want] of cases) {
      assert.equal(emptyCase({ viewCount, itemCount, rootCount, scanning }), want, JSON.stringify({ viewCount, itemCount, rootCount, scanning }));
    }
  });
});
