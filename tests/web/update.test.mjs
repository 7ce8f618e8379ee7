// The update banner's rules: when it shows, what it says, and the toast after
// a check by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bannerView, checkMessage } from '../../web/update.js';

const status = (over) => ({ version: '1.3.0', configured: true, error: '', available: false, ...over });

test('banner: shown for an offer that was not put off', () => {
  // [status, put-off version, expected view]
  const cases = [
    [status({}), '', null],
    [status({ available: true, latest: '1.4.0', notes: 'Neu' }), '', { title: 'Update 1.4.0 verfügbar', text: 'Neu' }],
    [status({ available: true, latest: '1.4.0', notes: '' }), '', { title: 'Update 1.4.0 verfügbar', text: 'Du hast Version 1.3.0.' }],
    [status({ available: true, latest: '1.4.0', notes: 'Neu' }), '1.4.0', null],
    // Put off 1.4.0, then 1.4.1 comes: shown again.
    [status({ available: true, latest: '1.4.1', notes: '' }), '1.4.0', { title: 'Update 1.4.1 verfügbar', text: 'Du hast Version 1.3.0.' }],
    [null, '', null],
  ];
  for (const [s, putOff, want] of cases) assert.deepEqual(bannerView(s, putOff), want);
});

test('check by hand: error, offer or up to date', () => {
  assert.deepEqual(checkMessage(status({ error: 'Update-Server nicht erreichbar', available: true, latest: '1.4.0' })),
    { msg: 'Update-Server nicht erreichbar', isErr: true });
  assert.deepEqual(checkMessage(status({ available: true, latest: '1.4.0' })), { msg: 'Update 1.4.0 verfügbar', isErr: false });
  assert.deepEqual(checkMessage(status({})), { msg: 'VESK Studio ist aktuell (v1.3.0)', isErr: false });
});
