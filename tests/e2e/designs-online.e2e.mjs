// Browser checks of the designs view and the online dialog against the real
// program; the online database is played by the loopback online-server
// program built with the tests, which holds one file until the test lets it
// go, so the dialog's progress can be seen mid-run.
// Run: node --test tests/e2e/designs-online.e2e.mjs (BUILD = build folder).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import { BUILD, launchBrowser, startProgram, openAppPage, until } from './app-harness.mjs';

let chrome;
const cleanup = [];

before(async () => { chrome = await launchBrowser(); });
after(async () => {
  for (const fn of cleanup.reverse()) await fn();
  await chrome.stop();
});

/** PNG files of solid colours, drawn by the browser: [{ name, mimeType, buffer }]. */
async function colourFiles(page, specs) {
  const out = await page.evaluate((list) => list.map(([name, colour, w, h]) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = colour;
    g.fillRect(0, 0, w, h);
    return [name, c.toDataURL('image/png').split(',')[1]];
  }), specs);
  return out.map(([name, b64]) => ({ name, mimeType: 'image/png', buffer: Buffer.from(b64, 'base64') }));
}

describe('designs view', () => {
  test('adds pictures, edits one and removes a multiple selection', async () => {
    const prog = await startProgram();
    cleanup.push(() => prog.stop());
    const errors = [];
    const page = await openAppPage(chrome.browser, prog, errors);
    await page.click('#railDesigns');
    const view = page.locator('#designsView');
    await view.waitFor({ state: 'visible' });
    await page.waitForFunction(() => document.querySelectorAll('#designsView .dz-tile').length === 38);

    const files = await colourFiles(page, [['rot.png', '#ff0000', 40, 20], ['gruen.png', '#00ff00', 30, 30], ['blau.png', '#0000ff', 3000, 10]]);
    await page.setInputFiles('#designsView input[type=file]', files);
    await page.locator('#toast', { hasText: '3 Bilder hinzugefügt.' }).waitFor();
    const stored = (await prog.get('/api/assets')).json;
    assert.equal(stored.length, 3);
    // The wide picture arrives scaled so that its long side is 2048.
    const blue = stored.find((a) => a.name === 'blau');
    assert.deepEqual([blue.w, blue.h], [2048, 7]);

    await page.click('#designsView .dz-cats button:text-is("Eigene")');
    await page.waitForFunction(() => document.querySelectorAll('#designsView .dz-tile').length === 3);
    // The red tile shows red pixels.
    const red = await page.evaluate(async () => {
      const img = [...document.querySelectorAll('#designsView .dz-tile')].find((t) => t.title === 'rot').querySelector('img');
      await img.decode();
      const c = document.createElement('canvas');
      c.width = c.height = 4;
      c.getContext('2d').drawImage(img, 0, 0, 4, 4);
      return [...c.getContext('2d').getImageData(2, 2, 1, 1).data];
    });
    assert.deepEqual(red, [255, 0, 0, 255]);

    // A plain click opens the side panel; a changed name is saved.
    await page.click('#designsView .dz-tile[title="rot"]');
    const name = page.locator('#designsView .dz-side input[data-f=name]');
    await name.fill('Rotes Logo');
    await name.press('Enter');
    await name.evaluate((el) => el.dispatchEvent(new Event('change')));
    await until(async () => (await prog.get('/api/assets')).json.some((a) => a.name === 'Rotes Logo'), 'the new name saved');
    assert.ok((await prog.get('/api/assets')).json.some((a) => a.name === 'Rotes Logo'));

    // Ctrl and Shift clicks build a multiple selection; removing it deletes own designs.
    await page.click('#designsView .dz-tile[title="gruen"]', { modifiers: ['Control'] });
    await page.click('#designsView .dz-tile[title="blau"]', { modifiers: ['Shift'] });
    const remove = page.locator('#designsView [data-act=remove]');
    await remove.waitFor({ state: 'visible' });
    assert.equal(await remove.textContent(), 'Auswahl entfernen (2)');
    assert.equal(await page.locator('#designsView .dz-tile.multi').count(), 2);
    await remove.click();
    await page.waitForFunction(() => document.querySelectorAll('#designsView .dz-tile').length === 1);
    assert.deepEqual((await prog.get('/api/assets')).json.map((a) => a.name), ['Rotes Logo']);

    // Hiding a built-in and showing it again.
    await page.click('#designsView .dz-cats button:text-is("Alle")');
    await page.click('#designsView .dz-tile[title="Kreis"]');
    await page.click('#designsView [data-act=hideOne]');
    await page.waitForFunction(() => document.querySelectorAll('#designsView .dz-tile').length === 38);
    const unhide = page.locator('#designsView [data-act=unhide]');
    assert.equal(await unhide.textContent(), '1 ausgeblendete anzeigen');
    await unhide.click();
    await page.waitForFunction(() => document.querySelectorAll('#designsView .dz-tile').length === 39);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

/** Starts the loopback online database on folder; resolves to { base, stop }. */
async function startOnlineServer(folder, args) {
  const child = spawn(path.join(BUILD, 'tests', 'online-server'), [folder, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const rl = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    rl.once('line', (l) => resolve(Number(l)));
    child.once('exit', () => reject(new Error('online-server endete beim Start')));
  });
  return {
    base: `http://127.0.0.1:${port}`,
    async stop() {
      child.stdin.end();
      child.kill('SIGKILL');
    },
  };
}

describe('online dialog', () => {
  test('shows the role, the progress of a sync and its summary', async () => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-online-'));
    cleanup.push(() => fs.rmSync(tmp, { recursive: true, force: true }));
    const content = path.join(tmp, 'inhalt');
    fs.mkdirSync(path.join(content, 'clothing', 'team'), { recursive: true });
    fs.writeFileSync(path.join(content, 'clothing', 'team', 'jbib_000_u.ydd'), 'eins');
    fs.writeFileSync(path.join(content, 'clothing', 'team', 'lowr_000_u.ydd'), 'zwei'.repeat(5000));
    fs.mkdirSync(path.join(content, 'logos'));
    fs.writeFileSync(path.join(content, 'logos', '00aa11bb22cc33.png'), Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR42mP4z8AARAwQCgAf7gP9Y167WwAAAABJRU5ErkJggg==', 'base64'));
    const srv = await startOnlineServer(content, ['--hold=clothing/team/lowr_000_u.ydd']);
    cleanup.push(() => srv.stop());

    const progTmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-app-'));
    const data = path.join(progTmp, 'data');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'auth.json'), JSON.stringify({ user: { id: '42', name: 'Nelly' } }), { mode: 0o600 });
    fs.writeFileSync(path.join(data, 'account.json'),
      JSON.stringify({ base: srv.base, credential: 'cred-1', role: 'owner', issuer: srv.base }), { mode: 0o600 });
    const prog = await startProgram({ tmp: progTmp });
    cleanup.push(() => prog.stop());

    const errors = [];
    const page = await openAppPage(chrome.browser, prog, errors);
    await page.click('#btnOnline');
    const dlg = page.locator('#onlineDlg');
    await dlg.locator('.chip', { hasText: 'Rolle: Owner' }).waitFor();
    await dlg.locator('button', { hasText: 'Alle Kleidung hochladen' }).waitFor();
    assert.equal(await dlg.locator('input[name=base]').inputValue(), srv.base);
    // The program's own first sync (8 s after its start) is the one watched:
    // a sync started by hand before it would be followed by it at once.
    const sync = dlg.locator('[data-act=sync]');
    const progress = dlg.locator('.on-progress-text');
    await progress.waitFor({ timeout: 60000 });
    await page.waitForFunction(() => /von 3/.test(document.querySelector('#onlineDlg .on-progress-text')?.textContent || ''));
    assert.match(await progress.textContent(), /^Lade herunter … \d von 3/);
    assert.equal(await sync.isDisabled(), true);
    // While a run stands still the dialog keeps asking at its quick pace
    // although the replies bring nothing new (the run's first reply is
    // answered again and again); idle it asks at its slow pace. Measured as
    // the pause between a reply and the next question, compared between the
    // two, so the machine's speed cancels out.
    const onlinePath = (url) => new URL(url).pathname === '/api/online';
    const pauses = async (n) => {
      const out = [];
      let replied = 0;
      const onResponse = (r) => { if (onlinePath(r.url())) replied = Date.now(); };
      const onRequest = (r) => { if (onlinePath(r.url()) && replied) out.push(Date.now() - replied); };
      page.on('response', onResponse);
      page.on('request', onRequest);
      await until(() => out.length >= n, `${n} questions of the online dialog`);
      page.off('response', onResponse);
      page.off('request', onRequest);
      return out;
    };
    let frozen = null;
    await page.route(onlinePath, async (route) => {
      const reply = await route.fetch();
      frozen = frozen || await reply.json();
      await route.fulfill({ response: reply, json: frozen });
    });
    const running = await pauses(3);
    await page.unroute(onlinePath);
    assert.equal(frozen.status.running, true);
    await fetch(`${srv.base}/test/release`, { method: 'POST' });
    await dlg.locator('.on-summary', { hasText: '3 neu' }).waitFor();
    await page.locator('#toast', { hasText: 'Online-Datenbank ist aktuell.' }).waitFor();
    assert.match(await dlg.locator('.on-last').textContent(), /Zuletzt abgeglichen: \d/);
    assert.equal(fs.readFileSync(path.join(data, 'library', 'online', 'team', 'lowr_000_u.ydd'), 'utf8'), 'zwei'.repeat(5000));
    await dlg.locator('.muted', { hasText: '2 Kleidungsdateien · 1 Logos online' }).waitFor();
    // By hand: nothing changed online, so nothing is fetched again.
    await sync.click();
    await dlg.locator('.on-summary', { hasText: '3 unverändert' }).waitFor();
    assert.doesNotMatch(await dlg.locator('.on-summary').textContent(), /neu/);
    const idle = await pauses(2);
    assert.ok(Math.max(...running) < Math.min(...idle) / 2, `pauses while running ${running}, idle ${idle} (ms)`);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
