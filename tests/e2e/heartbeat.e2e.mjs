// Browser check of the window's sign of life against the real program with
// its window watchdog: a page frozen through the DevTools protocol (no timer,
// no script runs, as in a minimised or hidden window that the browser
// throttles or freezes) keeps the program alive; a closed page ends it.
// The watchdog runs at a shortened limit (VESK_TEST_WATCHDOG_MS), so the
// freeze can be three times that limit and still short; the program's own
// timing is checked by the HTTP tests, which pause the program for 30 s.
// Run: node --test tests/e2e/heartbeat.e2e.mjs (BUILD = build folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, startProgram } from './app-harness.mjs';

const LIMIT_MS = 5000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let chrome;
const running = new Set();

before(async () => {
  chrome = await launchBrowser();
});

after(async () => {
  for (const p of running) await p.stop();
  if (chrome) await chrome.stop();
});

/**
 * Opens url in a browser context of its own that Playwright does not manage:
 * Playwright keeps each of its pages focused and visible, and the browser
 * freezes only hidden pages. Returns { send(method, params), close() } for
 * DevTools commands to that page.
 */
async function openUnmanagedPage(browser, url) {
  const cdp = await browser.newBrowserCDPSession();
  const { browserContextId } = await cdp.send('Target.createBrowserContext', { disposeOnDetach: true });
  const { targetId } = await cdp.send('Target.createTarget', { url, browserContextId });
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: false });
  let next = 0;
  const waiting = new Map();
  cdp.on('Target.receivedMessageFromTarget', (e) => {
    if (e.sessionId !== sessionId) return;
    const m = JSON.parse(e.message);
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
  return {
    send,
    evaluate: async (expression) => (await send('Runtime.evaluate', { expression, returnByValue: true })).result.value,
    close: () => cdp.send('Target.closeTarget', { targetId }),
  };
}

test('a page frozen for three times the limit keeps the program alive; closing it ends the program', async () => {
  const prog = await startProgram({ watchdogMs: LIMIT_MS });
  running.add(prog);
  let ended = null;
  prog.ended.then((code) => { ended = code; });
  const page = await openUnmanagedPage(chrome.browser, prog.base + '/');
  for (let i = 0; i < 600 && (await page.evaluate('document.readyState')) !== 'complete'; i++) await sleep(50);
  assert.equal(await page.evaluate('document.readyState'), 'complete');

  await page.send('Page.setWebLifecycleState', { state: 'frozen' });
  // The page's own timers stop; only the held connection still arrives.
  await sleep(3 * LIMIT_MS);
  assert.equal(ended, null, 'the program ended while its page was frozen');
  const state = await prog.get('/api/state'); // not /api/ping, which would count as a sign of life
  assert.equal(state.status, 200);
  await page.send('Page.setWebLifecycleState', { state: 'active' });
  assert.equal(await page.evaluate('document.visibilityState.length > 0'), true, 'the page runs again');

  await page.close();
  assert.equal(await prog.ended, 0);
  const log = fs.readFileSync(path.join(prog.data, 'vesk.log'), 'utf8');
  assert.match(log, /Fenster geschlossen, beende/);
});
