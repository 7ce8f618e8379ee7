// Measures the library grid with 20,000 items in Chromium (not a test; the
// figures are printed, nothing is asserted):
//   - time from the page load (navigation start) to the first painted grid,
//     with the /api/items request's start, transfer and the time after it,
//   - time from the arrival of the /api/items reply to the first painted grid,
//   - how many tile elements exist,
//   - frames drawn during one second of continuous scrolling.
//   - with --thumbs: after a fast scroll, the time until every tile in view
//     shows its thumbnail (rendered by the page, stored on the server),
//   - with --bulk N: the time of "+ Tag" over the first N pieces.
// Run: BUILD=<build folder> node tests/e2e/grid-perf.mjs [--lib DIR] [--shot FILE] [--no-thumbs]
//      [--width PX] [--height PX] [--items N] [--thumbs] [--bulk N]
// (--no-thumbs refuses the mesh requests, so no thumbnail is rendered;
// --items N writes N pieces per gender folder instead of the 20,000 library)
// Without --lib it writes the 20,000-item library into a temporary folder
// first (takes a minute or two).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, startProgram, writeFixture } from './app-harness.mjs';

const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : '';
};

let lib = arg('--lib');
const shot = arg('--shot');
let made = '';
if (!lib) {
  made = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-perf-'));
  lib = path.join(made, 'lib');
}
if (!arg('--lib') && arg('--items')) {
  writeFixture(lib, ['--items', arg('--items'), '--textures', '1', '--vertices', '400', '--size', '64']);
} else if (!arg('--lib')) {
  // 8,000 pieces per gender folder (the name grammar stops at number 999 per
  // slot), plus 2,000 per gender in a subfolder: 20,000 items.
  writeFixture(lib, ['--items', '10000', '--textures', '1', '--vertices', '4', '--size', '4']);
  writeFixture(path.join(lib, 'extra'), ['--items', '2000', '--textures', '1', '--vertices', '4', '--size', '4']);
}

const chrome = await launchBrowser();
const prog = await startProgram({ roots: [lib] });
try {
  const n = (await prog.get('/api/items')).json.length;
  const width = Number(arg('--width')) || 1400;
  const height = Number(arg('--height')) || 900;
  const page = await chrome.browser.newPage({ viewport: { width, height } });
  const workers = []; // the thumbnail worker, when the page could start it
  page.on('worker', (w) => workers.push(w.url().split('/').pop()));
  if (process.argv.includes('--no-thumbs')) await page.route('**/api/mesh/**', (r) => r.abort());
  await page.goto(prog.base + '/');
  await page.waitForFunction(() => performance.getEntriesByName('vesk-grid-painted').length > 0, null, { timeout: 120000 });
  const load = await page.evaluate(() => {
    const res = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/api/items'));
    const pageToPaintMs = performance.getEntriesByName('vesk-grid-painted')[0].startTime;
    const decoded = performance.getEntriesByName('vesk-items-reply')[0].startTime;
    const painted = performance.getEntriesByName('vesk-grid-painted')[0].startTime;
    return {
      pageToPaintMs,
      itemsRequestAtMs: res.requestStart,
      replyBytes: res.transferSize,
      replyMs: res.responseEnd - res.requestStart,
      replyToPaintMs: painted - res.responseEnd,
      decodedToPaintMs: painted - decoded,
      tiles: document.querySelectorAll('.tile').length,
      count: document.getElementById('count').textContent,
    };
  });
  if (shot) await page.screenshot({ path: shot });
  // One second of scrolling at 40 px per frame, counting frames and tiles.
  const scroll = await page.evaluate(() => new Promise((resolve) => {
    const wrap = document.getElementById('gridWrap');
    let frames = 0;
    let maxTiles = 0;
    let worst = 0;
    let last = 0;
    const t0 = performance.now();
    const step = (t) => {
      if (last) worst = Math.max(worst, t - last);
      last = t;
      frames++;
      wrap.scrollTop += 40;
      maxTiles = Math.max(maxTiles, document.querySelectorAll('.tile').length);
      if (t - t0 < 1000) requestAnimationFrame(step);
      else resolve({ frames, worstFrameMs: worst, maxTiles, scrolledPx: wrap.scrollTop });
    };
    requestAnimationFrame(step);
  }));
  const extra = {};
  if (process.argv.includes('--thumbs')) {
    // A fast jump far down, then the time until every tile in view has its picture.
    extra.thumbFill = await page.evaluate(() => new Promise((resolve) => {
      const wrap = document.getElementById('gridWrap');
      wrap.scrollTop = Math.floor(wrap.scrollHeight / 2);
      const t0 = performance.now();
      let worst = 0;
      let last = t0;
      const check = (t) => {
        worst = Math.max(worst, t - last);
        last = t;
        const top = wrap.getBoundingClientRect().top;
        const bottom = top + wrap.clientHeight;
        const inView = [...document.querySelectorAll('.tile')].filter((el) => {
          const r = el.getBoundingClientRect();
          return r.bottom > top && r.top < bottom && !el.classList.contains('err');
        });
        const done = inView.filter((el) => el.classList.contains('has-img')).length;
        if ((inView.length && done === inView.length) || t - t0 > 60000) resolve({ tiles: inView.length, done, ms: Math.round(t - t0), worstFrameMs: Math.round(worst) });
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }));
  }
  const bulk = Number(arg('--bulk'));
  if (bulk) {
    page.on('dialog', (d) => d.accept('Messung'));
    await page.evaluate((k) => import('/library.js').then((m) => {
      for (const it of m.state.view.slice(0, k)) m.state.checked.add(it.id);
    }), bulk);
    // Ticked through the module, then selection mode draws the bar for them.
    await page.click('#btnSel');
    const t0 = Date.now();
    await page.click('#selTag');
    await page.locator('#toast', { hasText: 'Messung' }).waitFor({ timeout: 120000 });
    extra.bulkTag = { pieces: bulk, ms: Date.now() - t0 };
  }
  console.log(JSON.stringify({ items: n, width, height, ...load, scroll, ...extra, workers }, null, 2));
  await page.close();
} finally {
  await prog.stop();
  await chrome.stop();
  if (made) fs.rmSync(made, { recursive: true, force: true });
}
