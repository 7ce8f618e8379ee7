// Unit tests of the work view's pure logic (web/work.js).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  WORK_SLOTS, canTick, overrideBody, clothingFiles, keepTicked, headerTick, texLabel, exportLabel,
  countLabel, rowRange,
} from '../../web/work.js';
import { uploadBatch } from '../../web/intake-text.js';

const item = (o) => ({ id: o.name, name: o.name, gender: 'm', slot: 'jbib', skin: 'u', prop: false, ...o });

describe('builder rows', () => {
  const items = [
    item({ name: 'a' }),
    item({ name: 'hut', slot: 'p_head', prop: true }),
    item({ name: 'kaputt', err: 'Keine RSC7-Datei' }),
    item({ name: 'b', gender: 'f' }),
  ];

  test('props and unreadable items cannot be ticked; the header tick box follows the tickable ones', () => {
    assert.deepEqual(items.map(canTick), [true, false, false, true]);
    // columns: ticked IDs, expected header state
    const cases = [
      [[], { checked: false, mixed: false, disabled: false }],
      [['a'], { checked: false, mixed: true, disabled: false }],
      [['a', 'b'], { checked: true, mixed: false, disabled: false }],
    ];
    for (const [ids, want] of cases) assert.deepEqual(headerTick(items, new Set(ids)), want, ids.join());
    assert.deepEqual(headerTick([items[1], items[2]], new Set()), { checked: false, mixed: false, disabled: true });
    assert.deepEqual(headerTick([], new Set()), { checked: false, mixed: false, disabled: true });
  });

  test('ticks survive a reload only for items that still exist and can be ticked', () => {
    assert.deepEqual([...keepTicked(new Set(['a', 'gone', 'hut', 'b']), items)], ['a', 'b']);
  });

  test('the override carries the row\'s gender (empty while unknown), slot and variant with the change applied', () => {
    // columns: item fields, change, expected body
    const cases = [
      [{ gender: 'u', skin: '' }, { slot: 'uppr' }, { id: 'x', gender: '', slot: 'uppr', skin: 'u' }],
      [{ gender: 'u' }, { gender: 'b' }, { id: 'x', gender: 'b', slot: 'jbib', skin: 'u' }],
      [{ gender: 'f', skin: 'r' }, { slot: 'lowr' }, { id: 'x', gender: 'f', slot: 'lowr', skin: 'r' }],
      [{ skin: 'x' }, { gender: 'f' }, { id: 'x', gender: 'f', slot: 'jbib', skin: 'u' }],
      [{}, { skin: 'r' }, { id: 'x', gender: 'm', slot: 'jbib', skin: 'r' }],
    ];
    for (const [fields, change, want] of cases) {
      assert.deepEqual(overrideBody(item({ name: 'x', ...fields }), change), want, JSON.stringify([fields, change]));
    }
  });

  test('labels: twelve component types, texture buttons, the export count', () => {
    assert.deepEqual(Object.keys(WORK_SLOTS), ['head', 'berd', 'hair', 'uppr', 'lowr', 'hand', 'feet', 'teef', 'accs', 'task', 'decl', 'jbib']);
    assert.equal(WORK_SLOTS.uppr, 'Torso');
    assert.equal(texLabel({ letter: 'b', race: 'whi' }), 'b · whi');
    assert.equal(texLabel({}), '? · ?');
    assert.equal(exportLabel(3), 'Exportieren … (3)');
    assert.deepEqual([1, 2, 3000].map(countLabel), ['1 Teil', '2 Teile', '3.000 Teile']);
  });

  test('only the rows in view and a margin on either side exist', () => {
    // columns: scrollTop, view height, count, expected range (row height 64, margin 8)
    const cases = [
      [0, 640, 3000, { from: 0, to: 18 }],
      [64 * 100, 640, 3000, { from: 92, to: 118 }],
      [64 * 100 + 10, 640, 3000, { from: 92, to: 119 }],
      [64 * 2995, 640, 3000, { from: 2987, to: 3000 }],
      [0, 640, 5, { from: 0, to: 5 }],
      [-40, 0, 0, { from: 0, to: 0 }],
    ];
    for (const [top, h, n, want] of cases) assert.deepEqual(rowRange(top, h, n, 64, 8), want, `${top} ${h} ${n}`);
  });
});

describe('loading files', () => {
  test('only .ydd and .ytd files in any case are kept', () => {
    const names = ['jbib_000_u.ydd', 'JBIB_DIFF_000_A_UNI.YTD', 'notes.txt', 'x.ydd.bak', 'mesh.odd', 'a.Ytd', ''];
    assert.deepEqual(clothingFiles(names.map((name) => ({ name }))).map((f) => f.name),
      ['jbib_000_u.ydd', 'JBIB_DIFF_000_A_UNI.YTD', 'a.Ytd']);
  });

  test('batch names carry the UTC time as twelve digits, two for each of year, month, day, hour, minute, second', () => {
    assert.equal(uploadBatch('upload_', new Date(Date.UTC(2025, 0, 31, 4, 5, 9))), 'upload_250131040509');
    assert.equal(uploadBatch('import_', new Date(Date.UTC(2026, 11, 5, 23, 59, 0))), 'import_261205235900');
  });
});
