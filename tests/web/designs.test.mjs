// Unit tests of the design catalogue: the built-in shapes, categories and search.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BUILTIN, categoriesOf, matches, srcToUrl, assetSrc, assetUrl, allAssets, hideBuiltin, unhideBuiltin, hiddenBuiltinCount } from '../../web/designs.js';

test('built-in designs: 38 shapes of 100 × 100 with unique ids and decimals of two places', () => {
  assert.equal(BUILTIN.length, 38);
  assert.equal(new Set(BUILTIN.map((b) => b.id)).size, 38);
  for (const b of BUILTIN) {
    assert.match(b.id, /^b:[a-z0-9]+$/);
    assert.match(b.svg, /^<svg [^>]*width="100" height="100" viewBox="0 0 100 100">/);
    // Generated coordinates carry exactly two decimals.
    for (const n of b.svg.match(/\d+\.\d+/g) || []) assert.match(n, /^\d+\.\d{2}$/, `${b.id}: ${n}`);
  }
  const star = BUILTIN.find((b) => b.id === 'b:star5');
  assert.match(star.svg, /M50\.00 5\.00 L/); // first point straight above (50, 53) at radius 48
  assert.deepEqual(BUILTIN.slice(0, 3).map((b) => b.name), ['Kreis', 'Ring', 'Quadrat']);
});

test('categories: the six fixed ones first, then the others by German collation', () => {
  const list = [{ cat: 'Logos' }, { cat: 'Muster' }, { cat: 'Äpfel' }, { cat: 'Eigene' }, { cat: 'Zeichen' }, { cat: 'Formen' }];
  assert.deepEqual(categoriesOf(list), ['Eigene', 'Formen', 'Muster', 'Äpfel', 'Logos', 'Zeichen']);
});

test('search: every word must occur in name, category or tags', () => {
  const a = { name: 'Roter Stern', cat: 'Badges', tags: ['Team', 'Gold'] };
  // columns: category filter, query, shown
  const cases = [
    ['', '', true],
    ['', 'stern', true],
    ['', 'STERN gold', true],
    ['', 'stern silber', false],
    ['Badges', 'team', true],
    ['Formen', 'stern', false],
    ['', '  badges   roter ', true],
  ];
  for (const [cat, q, want] of cases) assert.equal(matches(a, cat, q), want, `${cat}/${q}`);
});

test('sources: built-ins as svg: ids, user designs as their file address', () => {
  const circle = BUILTIN[0];
  assert.equal(assetSrc(circle), 'svg:b:circle');
  assert.ok(srcToUrl('svg:b:circle').startsWith('data:image/svg+xml;charset=utf-8,%3Csvg'));
  assert.equal(srcToUrl('svg:b:nothing'), '');
  assert.equal(assetUrl({ id: 'abcdef' }), '/api/asset/abcdef');
  assert.equal(srcToUrl('/api/asset/abcdef'), '/api/asset/abcdef');
});

test('hiding built-ins removes them from the catalogue until shown again', () => {
  hideBuiltin(['b:circle', 'b:ring', 'kein-builtin']);
  assert.equal(hiddenBuiltinCount(), 2);
  assert.equal(allAssets().length, 36);
  assert.ok(!allAssets().some((a) => a.id === 'b:circle'));
  unhideBuiltin();
  assert.equal(allAssets().length, 38);
});
