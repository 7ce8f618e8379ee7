// Unit tests of the export dialog's pure logic (web/export.js).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { prefillName, prefillPack, scopeList, defaultScope, planLines, splitLines, shrinkIds, progressView, fmtElapsed } from '../../web/export.js';

describe('name prefill', () => {
  test('the pack name is lowered, freed of the freemode and gender prefixes and cleaned', () => {
    // columns: pack, suggested name
    const cases = [
      ['mp_m_freemode_01_mp_m_heist4', 'heist4'],
      ['mp_f_freemode_01_mp_f_Winter Jacken', 'winter_jacken'],
      ['mp_m_freemode_01_mp_f_mixed', 'mixed'],
      ['mp_f_sommer', 'sommer'],
      ['MP_M_Sommer-2024!', 'sommer_2024'],
      ['mp_m_mp_m_doppelt', 'mp_m_doppelt'],
      ['__Über  Größe__', 'ber_gr_e'],
      ['x_mp_m_y', 'x_mp_m_y'],
      ['mp_m_', ''],
      ['!!!', ''],
      ['', ''],
    ];
    for (const [pack, want] of cases) assert.equal(prefillName(pack), want, pack);
  });

  test('the name comes from the pack filter, else the first item in view, never when IDs were given', () => {
    const view = [{ pack: 'mp_m_erste' }, { pack: 'zweite' }];
    // columns: inputs, expected pack
    const cases = [
      [{ idsGiven: true, packFilter: 'filter', view }, ''],
      [{ idsGiven: false, packFilter: 'filter', view }, 'filter'],
      [{ idsGiven: false, packFilter: '', view }, ''],
      [{ idsGiven: false, packFilter: null, view }, 'mp_m_erste'],
      [{ idsGiven: false, packFilter: null, view: [] }, ''],
    ];
    for (const [input, want] of cases) assert.equal(prefillPack(input), want, JSON.stringify(input));
  });
});

describe('scope list', () => {
  const items = [
    { id: '1', pack: 'winter' }, { id: '2', pack: '' }, { id: '3', pack: 'Zebra' }, { id: '4', pack: 'winter' }, { id: '5', pack: 'alpha' },
  ];
  const view = [items[0], items[3]];

  test('given IDs first, then the view, everything and one entry per pack in plain text order', () => {
    const list = scopeList({ ids: ['9', '8'], idsLabel: 'Werkstatt: ausgewählte Teile', view, items });
    assert.deepEqual(list.map((s) => [s.key, s.label, s.ids]), [
      ['ids', 'Werkstatt: ausgewählte Teile (2)', ['9', '8']],
      ['view', 'Aktuelle Ansicht (2)', ['1', '4']],
      ['all', 'Alles (5)', ['1', '2', '3', '4', '5']],
      ['pack:', 'Paket: ohne Name', ['2']],
      ['pack:Zebra', 'Paket: Zebra', ['3']],
      ['pack:alpha', 'Paket: alpha', ['5']],
      ['pack:winter', 'Paket: winter', ['1', '4']],
    ]);
    const plain = scopeList({ view: [], items: [] });
    assert.deepEqual(plain.map((s) => s.label), ['Aktuelle Ansicht (0)', 'Alles (0)']);
  });

  test('the first scope: the given IDs, else the pack of the pack filter, else the view', () => {
    const withIds = scopeList({ ids: ['1'], view, items });
    const without = scopeList({ view, items });
    // columns: list, pack filter, expected key
    const cases = [
      [withIds, 'winter', 'ids'],
      [without, 'winter', 'pack:winter'],
      [without, '', 'pack:'],
      [without, null, 'view'],
      [without, 'gibt es nicht', 'view'],
    ];
    for (const [list, pack, want] of cases) assert.equal(defaultScope(list, pack), want, `${list[0].key} ${pack}`);
  });
});

describe('plan rendering', () => {
  test('warnings first, then the counts per gender and one line per new number', () => {
    const plan = {
      resource: 'winter',
      rows: [
        { gender: 'm', slot: 'uppr', index: 0, from: 'uppr_003_u', ydd: 'x', tex: ['a'] },
        { gender: 'm', slot: 'jbib', index: 12, from: 'jbib_040_r', ydd: 'y', tex: ['a', 'b'] },
        { gender: 'f', slot: 'jbib', index: 0, from: 'jbib_040_r', ydd: 'z', tex: null },
      ],
      files: ['fxmanifest.lua', 'a', 'b', 'c'],
      warn: ['hut: Props (Hüte, Brillen usw.) werden noch nicht exportiert.'],
      bytes: 0,
    };
    assert.deepEqual(planLines(plan), [
      { kind: 'warn', text: 'hut: Props (Hüte, Brillen usw.) werden noch nicht exportiert.' },
      { kind: 'sum', text: '2 männliche und 1 weibliche Teile, 4 Dateien. Neue Nummern:' },
      { kind: 'row', text: 'm uppr_000 ← uppr_003_u · 1 Textur' },
      { kind: 'row', text: 'm jbib_012 ← jbib_040_r · 2 Texturen' },
      { kind: 'row', text: 'f jbib_000 ← jbib_040_r · 0 Texturen' },
    ]);
  });

  test('null lists count as empty; without a plan nothing is drawn', () => {
    assert.deepEqual(planLines({ rows: null, files: null, warn: null }),
      [{ kind: 'sum', text: '0 männliche und 0 weibliche Teile, 0 Dateien. Neue Nummern:' }]);
    assert.deepEqual(planLines(null), []);
    assert.deepEqual(planLines({ rows: null, files: null, warn: ['a: keine Textur (.ytd), übersprungen.'] })[0],
      { kind: 'warn', text: 'a: keine Textur (.ytd), übersprungen.' });
  });

  test('a split plan says so per gender with its reasons and heads each collection', () => {
    const row = (gender, index) => ({ gender, slot: 'jbib', index, from: `jbib_${index}`, tex: ['a'] });
    const plan = {
      rows: [row('m', 0), row('m', 1), row('m', 0), row('m', 0), row('f', 0)],
      files: ['fxmanifest.lua'],
      warn: null,
      collections: [
        { gender: 'm', dlc: 'mp_m_p', drawables: 2 },
        { gender: 'm', dlc: 'mp_m_p_2', drawables: 1, reason: 'mehr als 255 Texturen beim Typ jbib' },
        { gender: 'm', dlc: 'mp_m_p_3', drawables: 1, reason: 'mehr als 255 Texturen beim Typ jbib' },
        { gender: 'f', dlc: 'mp_f_p', drawables: 1 },
      ],
    };
    assert.deepEqual(splitLines(plan),
      [{ kind: 'split', text: 'Aufgeteilt in 3 Sammlungen (männlich): mehr als 255 Texturen beim Typ jbib.' }]);
    const lines = planLines(plan);
    assert.deepEqual(lines.filter((l) => l.kind === 'coll').map((l) => l.text),
      ['Sammlung mp_m_p · 2 Teile', 'Sammlung mp_m_p_2 · 1 Teil', 'Sammlung mp_m_p_3 · 1 Teil', 'Sammlung mp_f_p · 1 Teil']);
    // Each heading stands right before the first row of its collection.
    assert.deepEqual(lines.slice(2).map((l) => l.kind), ['coll', 'row', 'row', 'coll', 'row', 'coll', 'row', 'coll', 'row']);
    // Different reasons are all named; a plan without collections has no notice.
    plan.collections[2].reason = 'die .ymt wäre größer als 128 KiB';
    assert.match(splitLines(plan)[0].text, /: mehr als 255 Texturen beim Typ jbib; die \.ymt wäre größer als 128 KiB\.$/);
    assert.deepEqual(splitLines({ rows: [], files: [] }), []);
  });

  test('progress: bytes decide the fill when known, else files; elapsed time as m:ss', () => {
    // columns: progress record, elapsed ms, expected view
    const cases = [
      [{ files: 3, filesTotal: 12, bytes: 1048576, bytesTotal: 4194304, current: 'stream/a.ytd' }, 61500,
        { pct: 25, text: '3 von 12 Dateien · 1,0 MB von 4,0 MB · 1:01', current: 'stream/a.ytd' }],
      [{ files: 3, filesTotal: 12 }, 5000, { pct: 25, text: '3 von 12 Dateien · 0:05', current: '' }],
      [{}, 0, { pct: 0, text: '0 von 0 Dateien · 0:00', current: '' }],
      [{ files: 9, filesTotal: 4, bytes: 9, bytesTotal: 4 }, 600000, { pct: 100, text: '9 von 4 Dateien · 1 KB von 1 KB · 10:00', current: '' }],
    ];
    for (const [p, ms, want] of cases) assert.deepEqual(progressView(p, ms), want, JSON.stringify(p));
    assert.equal(fmtElapsed(-5), '0:00');
  });
});

describe('oversized files', () => {
  test('shrinking is offered for each piece once whose oversized dictionary lists textures', () => {
    const plan = {
      oversized: [
        { id: 'a', file: 'x^jbib_000_u_1.ydd', size: 17 << 20 },
        { id: 'a', file: 'x^jbib_diff_000_a_uni.ytd', size: 20 << 20, shrink: true },
        { id: 'a', file: 'x^jbib_diff_000_b_uni.ytd', size: 20 << 20, shrink: true },
        { id: 'b', file: 'x^jbib_diff_001_a_uni.ytd', size: 17 << 20 },
        { id: 'c', file: 'x^jbib_diff_002_a_uni.ytd', size: 30 << 20, shrink: true },
      ],
    };
    assert.deepEqual(shrinkIds(plan), ['a', 'c']);
    assert.deepEqual(shrinkIds({ rows: [] }), []);
    assert.deepEqual(shrinkIds(null), []);
  });
});
