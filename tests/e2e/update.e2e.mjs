// Browser checks of the update banner and the version button: the real program
// asks a loopback update server (through VESK_UPDATE_URL) and the page shows
// what a user sees.
// Run: node --test tests/e2e/update.e2e.mjs (BUILD = build folder; needs
// `chromium` and playwright-core in tests/e2e/node_modules).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, startProgram, writeFixture } from './app-harness.mjs';

let chrome;
let prog;
let server;
let offer; // what the update server's latest.json holds
const pageErrors = [];

before(async () => {
  server = http.createServer((req, res) => {
    if (req.url === '/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(offer));
    } else if (req.url === '/app') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(Buffer.alloc(1 << 20, 0x61)); // 1 MiB that no release key signed
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  offer = { version: '1.4.0', url: `${base}/app`, sig: Buffer.alloc(64, 1).toString('base64'), notes: 'Neue Designs und schnellere Suche' };
  process.env.VESK_UPDATE_URL = `${base}/latest.json`; // the program inherits it
  prog = await startProgram();
  chrome = await launchBrowser();
});

after(async () => {
  if (prog) await prog.stop();
  if (chrome) await chrome.stop();
  if (server) server.close();
  assert.deepEqual(pageErrors, [], 'errors in the page');
});

async function openPage() {
  const page = await chrome.browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(prog.base + '/');
  return page;
}

test('the banner offers a newer version, can be put off and reports a refused installation', async () => {
  const checked = await prog.post('/api/update/check', {});
  assert.equal(checked.json.available, true);

  const page = await openPage();
  await page.waitForFunction(() => document.getElementById('railVer').textContent === 'v1.3.0');
  const banner = page.locator('#updBanner');
  await banner.waitFor({ state: 'visible' });
  assert.equal(await banner.locator('.upd-title').textContent(), 'Update 1.4.0 verfügbar');
  assert.equal(await banner.locator('.upd-notes').textContent(), 'Neue Designs und schnellere Suche');

  await banner.getByRole('button', { name: 'Später' }).click();
  await banner.waitFor({ state: 'hidden' });

  // After a reload the banner is back; installing fails on the signature.
  await page.reload();
  await banner.waitFor({ state: 'visible' });
  const now = banner.getByRole('button', { name: 'Jetzt aktualisieren' });
  await now.click();
  await page.waitForFunction(() => document.querySelector('#updBanner .upd-notes').textContent
    === 'Signatur passt nicht, Update wird nicht installiert');
  assert.equal(await now.isEnabled(), true);
  assert.equal(await now.textContent(), 'Jetzt aktualisieren');
  await page.close();
});

test('the version button checks by hand and tells the result', async () => {
  const page = await openPage();
  await page.locator('#updBanner').waitFor({ state: 'visible' });

  offer = { ...offer, version: '1.3.0' };
  await page.click('#railVer');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'VESK Studio ist aktuell (v1.3.0)');
  await page.locator('#updBanner').waitFor({ state: 'hidden' });

  offer = { ...offer, version: '1.4.1', notes: '' };
  await page.click('#railVer');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Update 1.4.1 verfügbar');
  await page.locator('#updBanner').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#updBanner .upd-notes').textContent(), 'Du hast Version 1.3.0.');
  await page.close();
});

test('the banner covers none of the page: the selection bar stays usable while it shows', async () => {
  const lib = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-upd-lib-'));
  writeFixture(lib, ['--items', '2']);
  const withLib = await startProgram({ roots: [lib] });
  try {
    await withLib.post('/api/update/check', {});
    const page = await chrome.browser.newPage({ viewport: { width: 1280, height: 720 } });
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(withLib.base + '/');
    const n = (await withLib.get('/api/items')).json.length;
    await page.waitForFunction((want) => document.getElementById('count').textContent === `${want} von ${want}`, n);
    await page.locator('#updBanner').waitFor({ state: 'visible' });
    await page.click('#btnSel');
    await page.locator('#selBar').waitFor({ state: 'visible' });
    // Every control of the page's header and selection bar is the topmost element at its centre.
    const covered = await page.evaluate(() => [...document.querySelectorAll('#selBar button, #selBar select, header.bar button, header.bar input')]
      .filter((el) => el.offsetParent)
      .filter((el) => {
        const r = el.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !el.contains(top);
      }).map((el) => el.id || el.textContent));
    assert.deepEqual(covered, [], 'controls under another element');
    await page.click('#selAll');
    await page.locator('#selCount', { hasText: `${n} ausgewählt` }).waitFor();
    await page.click('#selFav');
    await page.locator('#toast', { hasText: `${n} Teile als Favorit markiert.` }).waitFor();
    await page.close();
  } finally {
    await withLib.stop();
    fs.rmSync(lib, { recursive: true, force: true });
  }
});
