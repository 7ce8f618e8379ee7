// Shared pieces of the browser checks of the whole page: the real program on
// a free port with a temporary data folder and a generated clothing library,
// Debian's Chromium with software WebGL2, and pixel reading.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const BUILD = process.env.BUILD || path.resolve(HERE, '../../build');
const PROGRAM = path.join(BUILD, 'VESK-Studio');
const MKFIXTURE = path.join(BUILD, 'tests', 'mkfixture');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

/** Starts Chromium headless with SwiftShader WebGL2; close with `stop`. */
export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-chromium-'));
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    ignoreDefaultArgs: true,
    args: [
      '--headless', '--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-gpu', '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader', `--user-data-dir=${profile}`, '--remote-debugging-pipe',
    ],
  });
  return {
    browser,
    async stop() {
      await browser.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Writes a fixture library with mkfixture (options as its command line, e.g.
 * ['--items', '3', '--damaged']) into `dir`.
 */
export function writeFixture(dir, args = []) {
  execFileSync(MKFIXTURE, [dir, ...args], { stdio: 'ignore' });
}

/**
 * Starts the program on port 0 with a fresh data folder. `roots` are passed
 * with --root, `env` adds environment variables. Unless `signInCard` is set,
 * the data folder starts as "continued without signing in", so the sign-in
 * card does not cover the page. With `watchdogMs` the program runs with its
 * window watchdog, ending itself that many milliseconds after the window's
 * last sign of life (other times scaled alike); the window it opens is a
 * stand-in browser on PATH that starts nothing, so the test opens the page
 * itself. Resolves when the port file exists and the start-up scans have
 * ended. Returns { base, data, tmp, pid, get, post, idle, ended, stop };
 * `ended` resolves with the exit status once the program ends.
 */
export async function startProgram({ roots = [], tmp, env = {}, signInCard = false, watchdogMs = 0 } = {}) {
  tmp = tmp || fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-app-'));
  const data = path.join(tmp, 'data');
  fs.mkdirSync(data, { recursive: true });
  if (!signInCard && !fs.existsSync(path.join(data, 'auth.json'))) {
    fs.writeFileSync(path.join(data, 'auth.json'), '{\n  "skipped": true\n}', { mode: 0o600 });
  }
  const args = ['--port=0', '--data', data];
  env = { ...env };
  if (watchdogMs) {
    const bin = path.join(tmp, 'bin');
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(bin, 'chromium'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    env.PATH = `${bin}:${process.env.PATH}`;
    env.VESK_TEST_WATCHDOG_MS = String(watchdogMs);
  } else {
    args.push('--no-browser');
  }
  for (const r of roots) args.push('--root', r);
  const log = fs.openSync(path.join(tmp, 'program.log'), 'w');
  const child = spawn(PROGRAM, args, { stdio: ['ignore', log, log], env: { ...process.env, ...env } });
  fs.closeSync(log);
  let exited = false;
  const ended = new Promise((resolve) => child.on('exit', (code) => {
    exited = true;
    resolve(code);
  }));
  const portFile = path.join(data, 'port');
  let port = 0;
  for (let i = 0; i < 200 && !port; i++) {
    if (exited) throw new Error(`VESK-Studio endete beim Start: ${fs.readFileSync(path.join(tmp, 'program.log'), 'utf8')}`);
    if (fs.existsSync(portFile)) port = Number(fs.readFileSync(portFile, 'utf8').trim()) || 0;
    if (!port) await sleep(50);
  }
  if (!port) {
    child.kill('SIGKILL');
    throw new Error('Keine Portdatei nach 10 s');
  }
  const base = `http://127.0.0.1:${port}`;
  const call = async (p, body) => {
    const r = await fetch(base + p, body === undefined ? {} : {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    const text = await r.text();
    let json = null;
    try { json = JSON.parse(text); } catch { /* not JSON */ }
    return { status: r.status, json, text };
  };
  const prog = {
    base, data, tmp, pid: child.pid, ended,
    get: (p) => call(p),
    post: (p, body) => call(p, body),
    /** Waits until no scan runs (and, with roots, one has published). */
    async idle() {
      for (let i = 0; i < 600; i++) {
        const s = (await call('/api/state')).json;
        if (s && !s.scan.running && (!roots.length || s.scan.root)) return;
        await sleep(50);
      }
      throw new Error('Der Scan endet nicht');
    },
    async stop() {
      if (!exited) {
        child.kill('SIGKILL');
        await new Promise((r) => (exited ? r() : child.once('exit', r)));
      }
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
  if (roots.length) await prog.idle();
  return prog;
}

/**
 * Opens url in a browser context of its own that Playwright does not manage,
 * driven through the DevTools protocol directly. For what Playwright's own
 * pages cannot do: Playwright keeps each of its pages focused and visible
 * (the browser freezes only hidden pages), and it follows every request with
 * its body, which for uploads of hundreds of megabytes overruns its own
 * message handling. Returns { send(method, params), evaluate(expression),
 * errors, close() }: `evaluate` awaits promises and returns plain values;
 * `errors` collects the page's uncaught exceptions.
 */
export async function openUnmanagedPage(browser, url) {
  const cdp = await browser.newBrowserCDPSession();
  const { browserContextId } = await cdp.send('Target.createBrowserContext', { disposeOnDetach: true });
  const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank', browserContextId });
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: false });
  let next = 0;
  const waiting = new Map();
  const errors = [];
  cdp.on('Target.receivedMessageFromTarget', (e) => {
    if (e.sessionId !== sessionId) return;
    const m = JSON.parse(e.message);
    if (m.method === 'Runtime.exceptionThrown') errors.push(m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text);
    if (!m.id || !waiting.has(m.id)) return;
    const { resolve, reject } = waiting.get(m.id);
    waiting.delete(m.id);
    if (m.error) reject(new Error(m.error.message));
    else resolve(m.result);
  });
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    const id = ++next;
    waiting.set(id, { resolve, reject });
    cdp.send('Target.sendMessageToTarget', { sessionId, message: JSON.stringify({ id, method, params }) }).catch(reject);
  });
  const evaluate = async (expression) => {
    const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description || r.exceptionDetails.text);
    return r.result.value;
  };
  await send('Runtime.enable');
  await send('Page.navigate', { url });
  return { send, evaluate, errors, close: () => cdp.send('Target.closeTarget', { targetId }) };
}

/**
 * Pixels of a PNG screenshot, decoded in the page: { w, h, px } with px an
 * array of RGBA bytes.
 */
export async function decodePng(page, png) {
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const g = c.getContext('2d');
    g.drawImage(bmp, 0, 0);
    const d = g.getImageData(0, 0, bmp.width, bmp.height);
    return { w: d.width, h: d.height, px: Array.from(d.data) };
  }, png.toString('base64'));
}

/** Share of pixels for which `pred(r, g, b, a)` holds, and their mean colour. */
export function pixelShare(img, pred) {
  let n = 0;
  const sum = [0, 0, 0];
  for (let i = 0; i < img.px.length; i += 4) {
    const [r, g, b, a] = [img.px[i], img.px[i + 1], img.px[i + 2], img.px[i + 3]];
    if (!pred(r, g, b, a)) continue;
    n++;
    sum[0] += r;
    sum[1] += g;
    sum[2] += b;
  }
  return { share: n / (img.px.length / 4), mean: sum.map((s) => (n ? s / n : 0)) };
}

/**
 * Whether the toast line is drawn in full over whatever else is open: its
 * text is bright (green or red) where it shows, while a modal dialog's
 * backdrop over it would dim every pixel below a third of full brightness.
 */
export async function toastOnTop(page) {
  const box = await page.locator('#toast').boundingBox();
  if (!box) return false;
  const img = await decodePng(page, await page.screenshot({ clip: box }));
  return pixelShare(img, (r, g, b) => Math.max(r, g, b) > 180).share > 0.01;
}

// A 1 × 1 PNG that stands in for stored thumbnails where a check is not about them.
const TINY_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

/**
 * Opens the page of `prog` in a new page of `browser`. Confirmations are
 * accepted, prompts answered with `answer`; page errors and console errors
 * (other than failed resource loads, which missing thumbnails cause by
 * design) are pushed to `errors`. Unless `thumbs` is set, every tile finds a
 * stored thumbnail, so no rendering competes with the check for the processor.
 */
export async function openAppPage(browser, prog, errors, { width = 1400, height = 900, answer = '', thumbs = false } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  if (!thumbs) await page.route('**/api/thumb/**', (r) => r.fulfill({ body: TINY_PNG, contentType: 'image/png' }));
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text());
  });
  page.on('dialog', (d) => (d.type() === 'prompt' ? d.accept(answer) : d.accept()));
  await page.goto(prog.base + '/');
  return page;
}

/**
 * Makes the page see a scan running for as long as the hold lasts, however
 * fast the real one ends: the replies of `pathname` (GET /api/state or GET
 * /api/work) come from the program with their scan record replaced by
 * `scanOf(scan, n)` (n counts the held replies from 0; by default the real
 * record with `running` set). Checks of what the page does during a scan thus
 * never race the scan. `replies()` is the number of held replies so far,
 * `release()` lets the real replies through again.
 */
export async function holdScan(page, pathname, scanOf = (scan) => ({ ...scan, running: true })) {
  const match = (url) => url.pathname === pathname;
  let n = 0;
  const handler = async (route) => {
    const reply = await route.fetch();
    const json = await reply.json();
    json.scan = scanOf(json.scan || {}, n++);
    await route.fulfill({ response: reply, json });
  };
  await page.route(match, handler);
  return { replies: () => n, release: () => page.unroute(match, handler) };
}

/**
 * Makes every open of a file directly inside `dirs` wait (tests/hold-open,
 * through fanotify), so that long work of the program stands still at a known
 * point however fast the machine is. `pass(n)` lets the next n opens through
 * and holds the one after, `free()` lets all through, `held()` resolves with
 * the path of the next open held, `stop()` ends the hold (held opens go on).
 * At first every open is held.
 */
export async function holdOpens(dirs) {
  const child = spawn(path.join(BUILD, 'tests', 'hold-open'), dirs, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  let buf = '';
  child.stdout.on('data', (d) => {
    buf += d;
    for (let nl; (nl = buf.indexOf('\n')) >= 0; buf = buf.slice(nl + 1)) {
      const line = buf.slice(0, nl);
      const w = waiters.shift();
      if (w) w(line);
      else lines.push(line);
    }
  });
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => waiters.push(r)));
  const first = await Promise.race([next(), exited.then((code) => { throw new Error(`hold-open endete (${code})`); })]);
  if (first !== 'ready') throw new Error(`hold-open: ${first}`);
  const send = (cmd) => child.stdin.write(`${cmd}\n`);
  return {
    pass: (n) => send(`pass ${n}`),
    free: () => send('free'),
    async held() {
      const line = await next();
      if (!line.startsWith('held ')) throw new Error(`hold-open: ${line}`);
      return line.slice(5);
    },
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

// Runs in the page: sets controls as a user's input does, with an input and
// a change event each; `values` maps selectors to values, set in that order.
export function setControls(values) {
  for (const [sel, v] of Object.entries(values)) {
    const el = document.querySelector(sel);
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }
}

/** Resolves once `pred()` holds, checking every 20 ms for up to `ms` (what: the failure text). */
export async function until(pred, what, ms = 30000) {
  const end = Date.now() + ms;
  while (!(await pred())) {
    if (Date.now() > end) throw new Error(`Nicht erreicht: ${what}`);
    await sleep(20);
  }
}

/**
 * Clicks `opener` (a selector), which opens the folder browser, walks it to
 * `target` (an absolute path) and presses its button: up while the open
 * folder is not on the way, then down one row per path element. With `copy`
 * the folder is copied into the app: the box is ticked, the first press
 * shows what the copy takes, the second copies; resolves to that line.
 */
export async function pickFolder(page, opener, target, { copy = false } = {}) {
  const dlg = page.locator('#folderDlg');
  // Cleared first, so that a path left from an earlier opening is not taken for the new listing.
  await page.evaluate(() => { document.getElementById('fbPath').textContent = ''; });
  await page.click(opener);
  await dlg.waitFor({ state: 'visible' });
  const parts = target.split('/').filter(Boolean);
  for (let step = 0; step < 200; step++) {
    // The path line is set after each listing has arrived.
    await page.waitForFunction(() => document.getElementById('fbPath').textContent !== '');
    const cur = await page.locator('#fbPath').textContent();
    if (cur === target) {
      let said = '';
      if (copy) {
        await page.check('#fbCopy');
        await page.click('#fbOk');
        await page.locator('#fbOk', { hasText: /^Kopieren \(/ }).waitFor();
        said = await page.locator('#fbCopyInfo').textContent();
      }
      await page.click('#fbOk');
      await dlg.waitFor({ state: 'hidden' });
      return said;
    }
    const mark = async () => page.evaluate(() => { document.getElementById('fbPath').textContent = ''; });
    if (!cur.startsWith('/')) {
      await mark();
      await page.click('#fbList button:text-is("/")');
      continue;
    }
    const have = cur.split('/').filter(Boolean);
    const onWay = have.every((p, i) => parts[i] === p);
    await mark();
    if (onWay) await page.click(`#fbList button:text-is("${parts[have.length]}")`);
    else await page.click('#fbList button.up');
  }
  throw new Error(`Ordner ${target} nicht erreicht`);
}

/**
 * Whether the page would ask before its window closes or reloads: the answer
 * of its beforeunload handlers to the event (the headless browser shows no
 * leave dialog itself).
 */
export function leavingAsks(page) {
  return page.evaluate(() => {
    const e = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
}

/** Entry names of a zip archive, read from its central directory. */
export function zipEntries(buf) {
  let eocd = -1;
  for (let i = buf.length - 22; i >= Math.max(0, buf.length - 65557); i--) {
    if (buf.readUInt32LE(i) === 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new Error('kein Zip-Verzeichnis');
  const count = buf.readUInt16LE(eocd + 10);
  let at = buf.readUInt32LE(eocd + 16);
  const names = [];
  for (let n = 0; n < count; n++) {
    if (buf.readUInt32LE(at) !== 0x02014b50) throw new Error(`Eintrag ${n} beschädigt`);
    const nameLen = buf.readUInt16LE(at + 28);
    const extraLen = buf.readUInt16LE(at + 30);
    const commentLen = buf.readUInt16LE(at + 32);
    names.push(buf.toString('utf8', at + 46, at + 46 + nameLen));
    at += 46 + nameLen + extraLen + commentLen;
  }
  return names;
}

/**
 * The set-up the page suites share: a temporary folder `dir` with a clothing
 * library generated by mkfixture (fixtureArgs) in `lib` before the first test,
 * one browser (`browser` once the suite runs), programs started through
 * `program(opts)` and ended by `stop(p)` or after the last test, and the
 * page errors the pages report, which must stay empty.
 */
export function pageSuite(prefix, fixtureArgs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const running = new Set();
  let chrome = null;
  const suite = {
    dir,
    lib: path.join(dir, 'lib'),
    browser: null,
    pageErrors: [],
    async program(opts) {
      const p = await startProgram(opts);
      running.add(p);
      return p;
    },
    async stop(p) {
      running.delete(p);
      await p.stop();
    },
  };
  before(async () => {
    writeFixture(suite.lib, fixtureArgs);
    chrome = await launchBrowser();
    suite.browser = chrome.browser;
  });
  after(async () => {
    for (const p of running) await p.stop();
    if (chrome) await chrome.stop();
    fs.rmSync(dir, { recursive: true, force: true });
    assert.deepEqual(suite.pageErrors, [], 'errors in the page');
  });
  return suite;
}
