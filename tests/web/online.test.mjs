// Unit tests of what the online dialog shows for a status of GET /api/online.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { summaryOf, percentOf, explanationOf } from '../../web/online.js';

test('summary: the non-zero counts of a run, worded by its mode', () => {
  // columns: status, summary line
  const cases = [
    [{ mode: 'sync', added: 2, unchanged: 8 }, '2 neu · 8 unverändert'],
    [{ mode: 'upload', added: 3, failed: 1 }, '3 hochgeladen · 1 Fehler'],
    [{ mode: 'sync', removed: 1 }, '1 entfernt'],
    [{ mode: 'sync' }, ''],
  ];
  for (const [st, want] of cases) assert.equal(summaryOf(st), want);
});

test('progress: whole percent, 5 while the total is unknown', () => {
  assert.equal(percentOf({ done: 0, total: 0 }), 5);
  assert.equal(percentOf({ done: 1, total: 3 }), 33);
  assert.equal(percentOf({ done: 3, total: 3 }), 100);
});

test('explanation: the first case that applies', () => {
  assert.match(explanationOf({ configured: false, loggedIn: true }), /noch nicht eingerichtet/);
  assert.match(explanationOf({ configured: true, loggedIn: false }), /Melde dich mit Discord an/);
  assert.equal(explanationOf({ configured: true, loggedIn: true, canUpload: true, role: 'owner' }),
    'Du bist Owner. Du siehst alles, was online liegt, und darfst Inhalte hochladen.');
  assert.match(explanationOf({ configured: true, loggedIn: true, canUpload: false, role: 'viewer' }), /Hochladen dürfen nur Owner und Admins/);
});
