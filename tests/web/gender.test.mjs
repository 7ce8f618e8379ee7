// Unit tests of how the gender dialog groups the pieces it asks about.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { genderGroups, groupGender } from '../../web/gender.js';

const piece = (id, o) => ({ id, name: id, gender: 'u', slot: 'jbib', pack: 'sommer', root: '/r', dir: 'sommer', mtime: 1, ...o });

test('genderGroups: unknown readable pieces per pack, without a pack per folder; counts and types; largest first', () => {
  const items = [
    piece('a1'), piece('a2', { slot: 'lowr' }), piece('a3'),
    piece('b1', { pack: 'winter', dir: 'w' }),
    piece('c1', { pack: '', dir: 'lose/x' }), piece('c2', { pack: '', dir: 'lose/x', slot: 'feet' }),
    piece('d1', { pack: '', dir: 'lose/y' }),
    piece('known', { gender: 'm' }), piece('broken', { err: 'kaputt' }),
  ];
  const g = genderGroups(items);
  // columns: label, note, piece IDs
  assert.deepEqual(g.map((x) => [x.label, x.note, x.items.map((it) => it.id)]), [
    ['sommer', '3 Teile · Oberteile 2 · Hosen 1', ['a1', 'a2', 'a3']],
    ['lose/x', '2 Teile · Schuhe 1 · Oberteile 1', ['c1', 'c2']],
    ['lose/y', '1 Teil · Oberteile 1', ['d1']],
    ['winter', '1 Teil · Oberteile 1', ['b1']],
  ]);
  // A pack spread over folders is one group; the same folder name under two roots is two.
  assert.equal(genderGroups([piece('x', { dir: 'a' }), piece('y', { dir: 'b' })]).length, 1);
  assert.equal(genderGroups([piece('x', { pack: '', root: '/r1' }), piece('y', { pack: '', root: '/r2' })]).length, 2);
  assert.deepEqual(genderGroups([piece('k', { gender: 'f' })]), []);
});

test('groupGender: the common gender, "" when mixed, "u" while none is set', () => {
  const set = new Map([['a', 'm'], ['b', 'm'], ['c', 'f']]);
  const of = (id) => set.get(id) || 'u';
  // columns: IDs, shown gender
  const cases = [[['a', 'b'], 'm'], [['a', 'c'], ''], [['x', 'y'], 'u'], [['a', 'x'], ''], [[], 'u']];
  for (const [ids, want] of cases) assert.equal(groupGender(ids, of), want, ids.join());
});
