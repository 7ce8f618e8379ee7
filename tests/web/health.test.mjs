// The library's view of pack health: the problem filter's entries with their
// counts, filtering by a kind of problem, and when shrinking is offered.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { healthList, passesHealth, canShrink, healthTitle } from '../../web/health.js';
import { filterItems } from '../../web/browse.js';

const issue = (kind, fix) => ({ kind, text: `${kind} text`, ...(fix ? { fix } : {}) });
const items = [
  { id: 'a', name: 'a', health: [issue('size', 'shrink'), issue('mips')] },
  { id: 'b', name: 'b', health: [issue('dup')] },
  { id: 'c', name: 'c' },
  { id: 'd', name: 'd', health: [issue('mips'), issue('npot')] },
  { id: 'e', name: 'e', health: [issue('size')] },
  { id: 'f', name: 'f', health: [] },
];

describe('pack health', () => {
  test('the filter lists every piece with a problem, then each kind that occurs in a fixed order', () => {
    assert.deepEqual(healthList(items), [
      { value: 'any', count: 4, label: 'Alle Probleme (4)' },
      { value: 'size', count: 2, label: 'Datei über 16 MB (2)' },
      { value: 'npot', count: 1, label: 'Seite keine Zweierpotenz (1)' },
      { value: 'mips', count: 2, label: 'Mip-Kette unvollständig (2)' },
      { value: 'dup', count: 1, label: 'Doppeltes Modell (1)' },
    ]);
    // A piece counts once per kind, and a library without problems has no entries.
    assert.deepEqual(healthList([{ health: [issue('npot'), issue('npot')] }]).map((h) => h.count), [1, 1]);
    assert.deepEqual(healthList([{ id: 'x' }, { health: [] }]), []);
  });

  test('filtering by any problem or by one kind, together with the other filters', () => {
    const base = { q: '', gender: '', slot: '', pack: null, fav: false, sort: 'name' };
    // columns: problem filter, names shown
    const cases = [['', ['a', 'b', 'c', 'd', 'e', 'f']], ['any', ['a', 'b', 'd', 'e']], ['mips', ['a', 'd']], ['variants', []]];
    for (const [health, want] of cases) {
      assert.deepEqual(filterItems(items, { ...base, health }).map((x) => x.name), want, health);
    }
    assert.deepEqual(filterItems(items, { ...base, health: 'size', q: 'e' }).map((x) => x.name), ['e']);
    assert.equal(passesHealth({}, 'any'), false);
  });

  test('shrinking is offered only where the server says it helps; the tooltip lists every problem', () => {
    assert.deepEqual(items.map(canShrink), [true, false, false, false, false, false]);
    assert.equal(healthTitle(items[0]), 'size text\nmips text');
    assert.equal(healthTitle(items[2]), '');
  });
});
