// Unit tests of what the sign-in module shows for a reply of GET /api/auth/me.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { authView, FALLBACK_AVATAR } from '../../web/auth.js';

const base = { configured: true, clientId: '1234567890123456789', redirect: 'http://127.0.0.1:5/auth/callback', fixedId: true };

test('authView: card, profile button, name and avatar for each sign-in state', () => {
  // columns: me reply, card shown, signed in, name on the profile button, avatar
  // (signed out the button offers the sign-in)
  const cases = [
    [{ ...base, loggedIn: false, skipped: false }, true, false, 'Anmelden', FALLBACK_AVATAR],
    [{ ...base, loggedIn: false, skipped: true }, false, false, 'Anmelden', FALLBACK_AVATAR],
    [{ ...base, loggedIn: true, skipped: false, user: { id: '1', name: 'Nelly <b>' }, avatar: '/api/auth/avatar?v=7' },
      false, true, 'Nelly <b>', '/api/auth/avatar?v=7'],
    [{ ...base, loggedIn: true, skipped: true, user: { id: '1', name: 'Sam' } }, false, true, 'Sam', FALLBACK_AVATAR],
    [{ ...base, loggedIn: true, user: { id: '42', name: '' } }, false, true, '42', FALLBACK_AVATAR],
    [null, true, false, 'Anmelden', FALLBACK_AVATAR],
  ];
  for (const [me, overlay, user, name, avatar] of cases) {
    const v = authView(me);
    const what = JSON.stringify(me);
    assert.equal(v.overlay, overlay, `card: ${what}`);
    assert.equal(v.user, user, `button: ${what}`);
    assert.equal(v.name, name, `name: ${what}`);
    assert.equal(v.avatar, avatar, `avatar: ${what}`);
    assert.equal(v.title, user ? `Angemeldet als ${name}` : 'Mit Discord anmelden', `title: ${what}`);
  }
});

test('authView: setup box and the failed-sign-in line', () => {
  assert.equal(authView({ ...base }).setup, false, 'hidden while configured');
  assert.equal(authView({ ...base, configured: false }).setup, true);
  assert.equal(authView(base, '?login=fail').error, 'Anmeldung fehlgeschlagen.');
  assert.equal(authView(base, '?login=ok').error, '');
  assert.equal(authView(base, '').error, '');
  assert.equal(authView(base).redirect, base.redirect);
  assert.equal(authView(base).clientId, base.clientId);
});
