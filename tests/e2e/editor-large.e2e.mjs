// The texture editor on an 8192 × 8192 texture, larger than any preview:
// it opens at the texture's own size and says before the first stroke what
// the size costs (fewer undo steps), and a stroke is written back into the
// game file at full resolution. The page is driven through the DevTools
// protocol directly: Playwright would follow the write-back's upload of a few
// hundred megabytes with its body and fail on it.
// Run: node --test tests/e2e/editor-large.e2e.mjs (BUILD = build folder).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, openUnmanagedPage, until, setControls } from './app-harness.mjs';

const SIDE = 8192;
const suite = pageSuite('vesk-editor-large-', ['--items', '1', '--textures', '1', '--slots', '1', '--size', String(SIDE)]);

test('an 8192 × 8192 texture is painted and written back at its own size', async () => {
  const prog = await suite.program({ roots: [suite.lib] });
  const item = (await prog.get('/api/items')).json.find((it) => it.name === 'jbib_000_u');
  assert.ok(item, 'the fixture\'s top');
  assert.equal(item.tex[0].textures[0].format, 'DXT5');

  const page = await openUnmanagedPage(suite.browser, prog.base + '/');
  await page.send('Emulation.setDeviceMetricsOverride', { width: 1500, height: 900, deviceScaleFactor: 1, mobile: false });
  const js = (f, ...args) => page.evaluate(`(${f})(...${JSON.stringify(args)})`);
  const shown = (sel, text = '') => until(() => js((s, t) => {
    const el = document.querySelector(s);
    return !!el && el.getClientRects().length > 0 && el.textContent.includes(t);
  }, sel, text), `${sel} ${text}`, 120000);
  const click = (sel) => js((s) => document.querySelector(s).click(), sel);
  const mouse = (type, x, y) => page.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1 });

  await shown(`.tile[data-id="${item.id}"]`);
  await click(`.tile[data-id="${item.id}"]`);
  await shown('#detailBody .chip[data-f="0"][data-t="0"]');
  await click('#detailBody .chip[data-f="0"][data-t="0"]');
  await shown('#detailBody #dEdit');
  await click('#detailBody #dEdit');
  // Said as the editor opens, before anything can be painted.
  await shown('#toast.show', `Große Textur (${SIDE}×${SIDE}): „Rückgängig“ reicht hier für 6 Malschritte.`);
  await shown('.ed:not(.loading) .ed-layer');

  // A wide red stroke through the middle of the flat pane.
  const pane = await js(() => {
    const r = document.querySelector('.ed-uv canvas.over').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await click('[data-tool="brush"]');
  await js(setControls, { '[data-set="color"]': '#ff0000', '[data-set="size"]': '300', '[data-set="hard"]': '0.95' });
  await mouse('mouseMoved', pane.x - 40, pane.y);
  await mouse('mousePressed', pane.x - 40, pane.y);
  for (let i = 1; i <= 8; i++) await mouse('mouseMoved', pane.x - 40 + i * 10, pane.y);
  await mouse('mouseReleased', pane.x + 40, pane.y);
  await shown('.ed-layer .ed-lname', 'Zeichnung');

  await js(() => { window.confirm = () => true; });
  await click('[data-act="menu"]');
  await click('[data-exp="write"]');
  await shown('#toast.show', 'In die .ytd geschrieben. Sicherung angelegt.');

  // The game file at full size: 8192 × 8192 with the stroke at its middle.
  const written = await js(async (id) => {
    const r = await fetch(`/api/tex/${id}/0/0?max=0`);
    const bmp = await createImageBitmap(await r.blob());
    const c = new OffscreenCanvas(1, 1);
    c.getContext('2d').drawImage(bmp, bmp.width >> 1, bmp.height >> 1, 1, 1, 0, 0, 1, 1);
    return { w: bmp.width, h: bmp.height, px: Array.from(c.getContext('2d').getImageData(0, 0, 1, 1).data) };
  }, item.id);
  assert.equal(written.w, SIDE);
  assert.equal(written.h, SIDE);
  assert.ok(written.px[0] > 200 && written.px[1] < 60 && written.px[2] < 60, `red at the middle: ${written.px}`);
  assert.deepEqual(page.errors, [], 'errors in the page');
  await page.close();
});
