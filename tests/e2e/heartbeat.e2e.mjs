// Browser check of the window's sign of life against the real program with
// its window watchdog: a page frozen through the DevTools protocol (no timer,
// no script runs, as in a minimised or hidden window that the browser
// throttles or freezes) keeps the program alive; a closed page ends it.
// The watchdog runs at a shortened limit (VESK_TEST_WATCHDOG_MS), so the
// freeze can be three times that limit and still short; the program's own
// times are checked by the watchdog's unit tests (tests/app/startup_test.cpp),
// and an HTTP test pauses the program for longer than its limit.
// Run: node --test tests/e2e/heartbeat.e2e.mjs (BUILD = build folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, startProgram, openUnmanagedPage } from './app-harness.mjs';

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

test('a page frozen for three times the limit keeps the program alive; closing it ends the program', async () => {
  const prog = await startProgram({ watchdogMs: LIMIT_MS });
  running.add(prog);
  let ended = null;
  prog.ended.then((code) => { ended = code; });
  const page = await openUnmanagedPage(chrome.browser, prog.base + '/');
  // A new target may still show its first, empty document (complete at once)
  // before the page's own begins to load: wait for the page's, loaded.
  const loaded = `location.origin === ${JSON.stringify(prog.base)} && document.readyState === 'complete'`;
  for (let i = 0; i < 600 && !(await page.evaluate(loaded)); i++) await sleep(50);
  assert.equal(await page.evaluate(loaded), true);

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
