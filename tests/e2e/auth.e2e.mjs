// Browser checks of the Discord sign-in against the real program: a loopback
// server plays Discord's user and avatar endpoints and the online database's
// credential exchange (VESK_DISCORD_TEST, VESK_ONLINE_URL); Discord's
// authorization page is answered inside the browser by a page that sends the
// browser straight back to the program's callback, as Discord does after the
// user agreed.
// Run: node --test tests/e2e/auth.e2e.mjs (BUILD = build folder).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchBrowser, startProgram } from './app-harness.mjs';

// A 2 × 2 red PNG: the avatar Discord's CDN hands out.
const AVATAR = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR42mP4z8AARAwQCgAf7gP9Y167WwAAAABJRU5ErkJggg==', 'base64');

let chrome;
let fake;
let fakeBase;
const seen = [];
const running = new Set();
const pageErrors = [];

/** The stand-in for Discord and the online database. */
function serveFake() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, auth: req.headers.authorization || '', body });
      const json = (status, v) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(v));
      if (req.method === 'GET' && req.url === '/users/@me') {
        if (req.headers.authorization !== 'Bearer tok-browser') return json(401, { message: '401: Unauthorized' });
        return json(200, { id: '80351110224678912', username: 'nelly', global_name: 'Nelly Näherin', avatar: 'f00d' });
      }
      if (req.method === 'GET' && req.url === '/avatars/80351110224678912/f00d.png?size=256') {
        return res.writeHead(200, { 'Content-Type': 'image/png' }).end(AVATAR);
      }
      if (req.method === 'POST' && req.url === '/api/v1/auth/discord') {
        let tok = '';
        try { tok = JSON.parse(body).accessToken; } catch { tok = ''; }
        return tok === 'tok-browser' ? json(200, { token: 'cred-browser', role: 'owner' }) : json(403, { error: 'nein' });
      }
      return json(404, { message: 'not found' });
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

before(async () => {
  fake = await serveFake();
  fakeBase = `http://127.0.0.1:${fake.address().port}`;
  chrome = await launchBrowser();
});

after(async () => {
  for (const p of running) await p.stop();
  if (chrome) await chrome.stop();
  await new Promise((r) => fake.close(r));
  assert.deepEqual(pageErrors, [], 'errors in the page');
});

async function program(discord = fakeBase) {
  const p = await startProgram({ signInCard: true, env: { VESK_DISCORD_TEST: discord, VESK_ONLINE_URL: fakeBase } });
  running.add(p);
  return p;
}

/** A loopback address nothing listens on. */
async function closedAddress() {
  const s = http.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return `http://127.0.0.1:${port}`;
}

/**
 * Opens the page. `discord` plays Discord's authorization page: 'agree'
 * sends the browser back with a token, 'stay' shows a page that does not
 * return, 'offline' fails as a browser without network does.
 */
async function openPage(prog, discord = 'agree') {
  const page = await chrome.browser.newPage({ viewport: { width: 1300, height: 850 } });
  page.on('pageerror', (e) => pageErrors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) pageErrors.push(m.text());
  });
  // Discord's authorization page: the user agrees, Discord sends the browser
  // to the redirect URI with the token in the fragment.
  await page.route('https://discord.com/**', (route) => {
    if (discord === 'offline') return route.abort('internetdisconnected');
    if (discord === 'stay') return route.fulfill({ contentType: 'text/html', body: '<title>Discord</title><p>Autorisieren?</p>' });
    const u = new URL(route.request().url());
    const back = `${u.searchParams.get('redirect_uri')}#token_type=Bearer&access_token=tok-browser&expires_in=604800`
      + `&scope=identify&state=${u.searchParams.get('state')}`;
    route.fulfill({ contentType: 'text/html', body: `<script>location.replace(${JSON.stringify(back)})</script>` });
  });
  await page.goto(prog.base + '/');
  return page;
}

/** True when the element under the middle of the window belongs to the sign-in card's overlay. */
const coveredBySignIn = (page) => page.evaluate(() => {
  const el = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
  return !!(el && el.closest('#signin'));
});

describe('sign-in', () => {
  test('the card covers the page on first start; continuing without sign-in hides it for good', async () => {
    const prog = await program();
    const page = await openPage(prog);
    const card = page.locator('#signin');
    await card.waitFor({ state: 'visible' });
    assert.equal(await coveredBySignIn(page), true);
    assert.equal(await page.locator('#signin h1').textContent(), 'VESK Studio');
    assert.equal(await page.locator('#signinGo').textContent(), 'Mit Discord anmelden');
    assert.equal(await page.locator('#signinSetup').isVisible(), false);

    // A double click on the logo shows the setup box with the redirect URL.
    await page.dblclick('.signin-logo');
    assert.equal(await page.locator('#signinRedirect').inputValue(), `${prog.base}/auth/callback`);
    await page.fill('#signinClient', '12345');
    await page.click('#signinSave');
    await page.locator('#signinErr').filter({ hasText: 'Die Client-ID besteht nur aus Ziffern (15 bis 22 Stellen).' }).waitFor();

    await page.click('#signinSkip');
    await card.waitFor({ state: 'hidden' });
    assert.equal(await coveredBySignIn(page), false);
    // After a reload the page has asked who is signed in and drawn the answer.
    const me = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/auth/me');
    await page.reload();
    await (await me).finished();
    await page.locator('#count').waitFor();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await card.isVisible(), false, 'stays hidden after a reload');
    assert.equal((await prog.get('/api/auth/me')).json.skipped, true);
    await page.close();
  });

  test('the product\'s pictures: card and rail logo, page icon, and the avatar of a user without one', async () => {
    const prog = await program();
    const page = await openPage(prog);
    await page.locator('#signin').waitFor({ state: 'visible' });
    /** Size of a loaded picture and whether its middle column, 72 % down, is the white of the V. */
    const picture = (sel) => page.evaluate(async (s) => {
      const img = document.querySelector(s);
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const px = Array.from(g.getImageData(c.width >> 1, Math.floor(c.height * 0.72), 1, 1).data);
      return { side: img.naturalWidth, src: img.getAttribute('src'), white: px.every((v) => v === 255) };
    }, sel);
    assert.deepEqual(await picture('.signin-logo img'), { side: 128, src: '/logo.png', white: true });
    assert.deepEqual(await picture('.rail .logo img'), { side: 128, src: 'logo.png', white: true });
    // Not signed in: the profile button shows the page icon.
    assert.deepEqual(await picture('#userBtn img'), { side: 64, src: '/favicon.png', white: true });
    const icon = await page.evaluate(async () => {
      const href = document.querySelector('link[rel=icon]').href;
      const r = await fetch(href);
      return { path: new URL(href).pathname, status: r.status, type: r.headers.get('Content-Type') };
    });
    assert.deepEqual(icon, { path: '/favicon.png', status: 200, type: 'image/png' });
    await page.close();
  });

  test('signing in through Discord shows the user button; signing out brings the card back', async () => {
    const prog = await program();
    const page = await openPage(prog);
    await page.locator('#signin').waitFor({ state: 'visible' });
    seen.length = 0;
    await page.click('#signinGo');
    // Discord's page, the callback page, then the app again.
    const btn = page.locator('#userBtn');
    await btn.locator('.user-name', { hasText: 'Nelly Näherin' }).waitFor({ timeout: 60000 });
    assert.equal(new URL(page.url()).pathname, '/');
    assert.equal(await page.locator('#signin').isVisible(), false);
    assert.equal(await btn.locator('.user-name').textContent(), 'Nelly Näherin');
    assert.equal(await btn.getAttribute('title'), 'Angemeldet als Nelly Näherin');
    // The avatar is the image the CDN served: 2 × 2 red pixels.
    await page.waitForFunction(() => document.querySelector('#userBtn img').naturalWidth === 2);
    const px = await page.evaluate(() => {
      const img = document.querySelector('#userBtn img');
      const c = document.createElement('canvas');
      c.width = 2;
      c.height = 2;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return Array.from(g.getImageData(0, 0, 1, 1).data);
    });
    assert.deepEqual(px, [255, 0, 0, 255]);

    // A fresh sign-in also starts a sync with the online database (its
    // content requests are checked by the online tests).
    const signIn = seen.filter((s) => !s.url.startsWith('/api/v1/content/'));
    // First the check that Discord answers (without a token), then the sign-in.
    assert.deepEqual(signIn.map((s) => `${s.method} ${s.url}`), [
      'GET /gateway', 'GET /users/@me', 'GET /avatars/80351110224678912/f00d.png?size=256', 'POST /api/v1/auth/discord',
    ]);
    assert.equal(seen[0].auth, '');
    assert.equal(seen[1].auth, 'Bearer tok-browser');
    const acc = (await prog.get('/api/account')).json;
    assert.deepEqual(acc, { base: fakeBase, fromEnv: true, hasCredential: true, role: 'owner' });

    await btn.click();
    const menu = page.locator('#userMenu');
    await menu.waitFor({ state: 'visible' });
    assert.equal(await menu.locator('b').textContent(), 'Nelly Näherin');
    assert.match(await menu.textContent(), /Angemeldet mit Discord/);
    await page.mouse.click(700, 400);
    await menu.waitFor({ state: 'hidden' });

    await btn.click();
    await page.click('#userLogout');
    await page.locator('#signin').waitFor({ state: 'visible' });
    assert.equal(await btn.locator('.user-name').textContent(), 'Anmelden');
    const after = (await prog.get('/api/account')).json;
    assert.equal(after.hasCredential, false);
    assert.equal(after.role, '');
    await page.close();
  });

  test('offline the sign-in stays in the page with a German message; after continuing without, rail and online dialog offer it again', async () => {
    const prog = await program(await closedAddress());
    const page = await openPage(prog, 'offline');
    await page.locator('#signin').waitFor({ state: 'visible' });
    await page.click('#signinGo');
    await page.waitForFunction(() => /^Discord ist nicht erreichbar: ./.test(document.getElementById('signinErr').textContent));
    assert.equal(page.url(), `${prog.base}/`, 'the window stays on the app');
    assert.equal(await page.locator('#signinGo').isEnabled(), true);
    assert.equal(await page.locator('#signinGo').textContent(), 'Mit Discord anmelden');

    await page.click('#signinSkip');
    await page.locator('#signin').waitFor({ state: 'hidden' });
    // The rail's profile button now offers the sign-in.
    const btn = page.locator('#userBtn');
    assert.equal(await btn.isVisible(), true);
    assert.equal(await btn.locator('.user-name').textContent(), 'Anmelden');
    assert.equal(await btn.getAttribute('title'), 'Mit Discord anmelden');
    await btn.click();
    await page.locator('#signin').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#signinErr').textContent(), '', 'an old error is not shown again');
    await page.click('#signinSkip');
    await page.locator('#signin').waitFor({ state: 'hidden' });

    // So does the online dialog.
    await page.click('#btnOnline');
    const dlg = page.locator('#onlineDlg');
    await dlg.locator('.chip', { hasText: 'Nicht angemeldet' }).waitFor();
    await dlg.locator('button[data-act=signin]', { hasText: 'Mit Discord anmelden' }).click();
    await page.locator('#signin').waitFor({ state: 'visible' });
    assert.equal(await dlg.isVisible(), false, 'the dialog makes way for the card');
    await page.close();
  });

  test('coming back from Discord\'s page with Back leaves the button usable', async () => {
    const prog = await program();
    const page = await openPage(prog, 'stay');
    await page.locator('#signin').waitFor({ state: 'visible' });
    await Promise.all([page.waitForURL(/^https:\/\/discord\.com\//), page.click('#signinGo')]);
    // A page restored from the back-forward cache fires no load event.
    await page.goBack({ waitUntil: 'commit' });
    await page.locator('#signin').waitFor({ state: 'visible' });
    await page.waitForFunction(() => !document.getElementById('signinGo').disabled);
    assert.equal(await page.locator('#signinGo').textContent(), 'Mit Discord anmelden');
    await page.close();
  });

  test('the callback page reports a cancelled and an expired sign-in', async () => {
    const prog = await program();
    const page = await chrome.browser.newPage();
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(`${prog.base}/auth/callback#error=access_denied&state=x`);
    await page.locator('#msg', { hasText: 'Anmeldung abgebrochen.' }).waitFor();
    assert.equal(new URL(page.url()).hash, '', 'the fragment is dropped from the address');
    // Only the fragment differs: load the page afresh, as a redirect from Discord would.
    await page.goto('about:blank');
    await page.goto(`${prog.base}/auth/callback#access_token=tok-browser&state=0123456789abcdef0123456789abcdef`);
    await page.locator('#msg', { hasText: 'Die Anmeldung ist abgelaufen. Bitte noch einmal versuchen.' }).waitFor();
    assert.equal((await prog.get('/api/auth/me')).json.loggedIn, false);
    await page.close();
  });
});
