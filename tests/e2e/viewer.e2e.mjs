// Browser check of web/viewer.js: renders known meshes in Debian's Chromium
// (WebGL2 on SwiftShader) and reads the pixels back.
// Run: node --test tests/e2e/viewer.e2e.mjs (needs `chromium` and
// playwright-core in tests/e2e/node_modules).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const WEB_DIR = path.resolve(HERE, '../../web');

// The test page: one visible 200 × 200 canvas for the interactive viewer and a
// module that exposes the viewer module plus a mesh writer on window.vk.
const PAGE = `<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Viewer-Test</title><link rel="icon" href="data:,">
<style>body { margin: 0; background: #fff; } #live { width: 200px; height: 200px; display: block; }</style>
</head><body><canvas id="live"></canvas>
<script type="module">
import * as V from '/web/viewer.js';

// Writes a mesh reply as the server does (game axes, z up).
function encodeMesh(geoms) {
  let size = 32;
  for (const g of geoms) size += 12 + 32 * (g.pos.length / 3) + 4 * g.idx.length;
  const dv = new DataView(new ArrayBuffer(size));
  [86, 75, 77, 49].forEach((c, i) => dv.setUint8(i, c));
  dv.setUint32(4, geoms.length, true);
  let at = 32;
  const f32 = (l) => { for (const x of l) { dv.setFloat32(at, x, true); at += 4; } };
  const u32 = (l) => { for (const x of l) { dv.setUint32(at, x, true); at += 4; } };
  for (const g of geoms) {
    const v = g.pos.length / 3;
    u32([v, g.idx.length, 0]);
    f32(g.pos);
    f32(g.nrm || new Array(v * 3).fill(0));
    f32(g.uv || new Array(v * 2).fill(0));
    u32(g.idx);
  }
  return dv.buffer;
}

// A 1 × 2 quad standing upright (x/z plane of the game), normals towards -y,
// texture coordinates spanning the whole image.
const QUAD = {
  pos: [0, 0, 0, 1, 0, 0, 1, 0, 2, 0, 0, 2],
  nrm: [0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0],
  uv: [0, 1, 1, 1, 1, 0, 0, 0],
  idx: [0, 1, 2, 0, 2, 3],
};

function solidBitmap(r, g, b, a = 255, size = 4) {
  const d = new ImageData(size, size);
  for (let i = 0; i < d.data.length; i += 4) d.data.set([r, g, b, a], i);
  return createImageBitmap(d);
}

// Reads the whole drawing buffer (rows bottom-up) of a canvas's WebGL2 context.
function readAll(canvas) {
  const gl = canvas.getContext('webgl2');
  const px = new Uint8Array(canvas.width * canvas.height * 4);
  gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
  return { px, err: gl.getError(), w: canvas.width, h: canvas.height };
}

function pixelAt({ px, w }, x, y) {
  const i = (y * w + x) * 4;
  return Array.from(px.subarray(i, i + 4));
}

// Renders a mesh off screen in still mode; setup(viewer) may change modes.
async function still(geoms, setup, size = 96) {
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  const viewer = new V.Viewer(canvas, { preserve: true, static: true, dpr: 1 });
  viewer.setMesh(geoms ? V.parseMesh(encodeMesh(geoms)) : null);
  if (setup) await setup(viewer);
  const blob = await viewer.snapshot();
  const shot = readAll(canvas);
  viewer.destroy();
  return { blob, shot };
}

window.vk = { ...V, encodeMesh, QUAD, solidBitmap, readAll, pixelAt, still };
</script></body></html>`;

function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(PAGE);
      return;
    }
    // Only plain file names below /web/ are served.
    const m = /^\/web\/([A-Za-z0-9_.-]+\.js)$/.exec(url.pathname);
    const file = m && path.join(WEB_DIR, m[1]);
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

let server;
let browser;
let base;
let profile;
const pageErrors = [];

async function openPage() {
  const page = await browser.newPage();
  page.on('pageerror', (e) => pageErrors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
  await page.goto(base);
  await page.waitForFunction(() => window.vk !== undefined);
  return page;
}

before(async () => {
  server = await serve();
  base = `http://127.0.0.1:${server.address().port}/`;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-chromium-'));
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    ignoreDefaultArgs: true,
    args: [
      '--headless', '--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-gpu', '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader', `--user-data-dir=${profile}`, '--remote-debugging-pipe',
    ],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await new Promise((r) => server.close(r));
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  assert.deepEqual(pageErrors, [], 'page errors');
});

// Mean colour of the opaque pixels and their count.
function opaqueStats(shot) {
  let n = 0;
  const sum = [0, 0, 0];
  for (let i = 0; i < shot.px.length; i += 4) {
    if (shot.px[i + 3] !== 255) continue;
    n++;
    for (let k = 0; k < 3; k++) sum[k] += shot.px[i + k];
  }
  return { n, mean: sum.map((s) => (n ? s / n : 0)) };
}

describe('still rendering', () => {
  test('clay quad: opaque model in the middle, transparent corners, PNG at the canvas size', async () => {
    const page = await openPage();
    const r = await page.evaluate(async () => {
      const { blob, shot } = await vk.still([vk.QUAD]);
      const bmp = await createImageBitmap(blob);
      return {
        type: blob.type, bytes: blob.size, png: [bmp.width, bmp.height], err: shot.err,
        centre: vk.pixelAt(shot, 48, 48), corner: vk.pixelAt(shot, 2, 2),
        px: Array.from(shot.px), w: shot.w,
      };
    });
    await page.close();
    assert.equal(r.err, 0, 'GL error');
    assert.equal(r.type, 'image/png');
    assert.ok(r.bytes > 100);
    // An unattached canvas keeps the size it was given.
    assert.deepEqual(r.png, [96, 96]);
    assert.deepEqual(r.corner, [0, 0, 0, 0]);
    assert.equal(r.centre[3], 255);
    // Clay is blue-grey: blue above red, and clearly lit.
    assert.ok(r.centre[2] > r.centre[0] && r.centre[2] > 80, `centre ${r.centre}`);
    // The quad is twice as high as wide: count covered pixels per row and column.
    const covered = (x, y) => r.px[(y * r.w + x) * 4 + 3] === 255;
    let wide = 0, high = 0;
    for (let i = 0; i < 96; i++) { if (covered(i, 48)) wide++; if (covered(48, i)) high++; }
    assert.ok(high > 1.7 * wide && high < 2.3 * wide, `height ${high}, width ${wide}`);
  });

  test('an empty mesh and no mesh leave the canvas transparent', async () => {
    const page = await openPage();
    const r = await page.evaluate(async () => {
      const out = [];
      for (const geoms of [[], null]) {
        const { shot } = await vk.still(geoms);
        out.push({ err: shot.err, nonZero: shot.px.some((b) => b !== 0) });
      }
      return out;
    });
    await page.close();
    assert.deepEqual(r, [{ err: 0, nonZero: false }, { err: 0, nonZero: false }]);
  });

  test('texture, clay, night and glow change the colour as expected', async () => {
    const page = await openPage();
    const r = await page.evaluate(async () => {
      const red = await vk.solidBitmap(230, 20, 20);
      const green = await vk.solidBitmap(0, 255, 0, 255);
      const centre = async (setup) => {
        const { shot } = await vk.still([vk.QUAD], setup);
        return [...vk.pixelAt(shot, 48, 48), shot.err];
      };
      return {
        textured: await centre((v) => v.setTexture(red)),
        clay: await centre((v) => { v.setTexture(red); v.useTex = false; }),
        night: await centre((v) => { v.setTexture(red); v.night = true; }),
        glow: await centre((v) => { v.setTexture(red); v.night = true; v.setEmissive(green); v.emisK = 1; }),
        glowOff: await centre((v) => { v.setTexture(red); v.night = true; v.setEmissive(green); v.emisK = 0; }),
        updated: await centre((v) => { v.setTexture(red); v.updateTexture(green); }),
      };
    });
    await page.close();
    for (const [name, px] of Object.entries(r)) assert.equal(px[4], 0, `${name}: GL error`);
    assert.ok(r.textured[0] > 2 * r.textured[1] && r.textured[0] > 2 * r.textured[2], `textured ${r.textured}`);
    assert.ok(r.clay[2] > r.clay[0], `clay ${r.clay}`);
    // Night keeps 16 % of the lit colour.
    const ratio = r.night[0] / r.textured[0];
    assert.ok(ratio > 0.1 && ratio < 0.22, `night ratio ${ratio}`);
    assert.ok(r.glow[1] > 200, `glow ${r.glow}`);
    assert.deepEqual(r.glowOff, r.night);
    assert.ok(r.updated[1] > r.updated[0], `updated ${r.updated}`);
  });

  test('a mesh without normals is lit by its face normals', async () => {
    const page = await openPage();
    const r = await page.evaluate(async () => {
      const bare = { ...vk.QUAD, nrm: undefined };
      const a = await vk.still([bare]);
      const b = await vk.still([vk.QUAD]);
      return { bare: vk.pixelAt(a.shot, 48, 48), lit: vk.pixelAt(b.shot, 48, 48), err: a.shot.err };
    });
    await page.close();
    assert.equal(r.err, 0);
    assert.equal(r.bare[3], 255);
    // Same flat face, same light: the face normal must give the same shade.
    for (let k = 0; k < 3; k++) assert.ok(Math.abs(r.bare[k] - r.lit[k]) <= 3, `bare ${r.bare} vs ${r.lit}`);
  });

  test('wireframe draws edges in the wire colour over the model', async () => {
    const page = await openPage();
    const r = await page.evaluate(async () => {
      const count = async (wire) => {
        const { shot } = await vk.still([vk.QUAD], (v) => { v.wire = wire; });
        let n = 0;
        for (let i = 0; i < shot.px.length; i += 4) {
          const [R, G, B] = shot.px.subarray(i, i + 3);
          if (Math.abs(R - 115) < 12 && Math.abs(G - 235) < 12 && Math.abs(B - 230) < 12) n++;
        }
        return { n, err: shot.err };
      };
      return { on: await count(true), off: await count(false) };
    });
    await page.close();
    assert.equal(r.on.err, 0);
    assert.equal(r.off.n, 0);
    // Five edges (four sides and the diagonal), each tens of pixels long.
    assert.ok(r.on.n > 100, `wire pixels ${r.on.n}`);
  });

  test('a still viewer never asks for animation frames', async () => {
    const page = await openPage();
    const r = await page.evaluate(async () => {
      let frames = 0;
      const raf = window.requestAnimationFrame;
      window.requestAnimationFrame = (f) => { frames++; return raf(f); };
      const { shot } = await vk.still([vk.QUAD], (v) => {
        v.autoRotate = true;
        v.wire = true;
        v.invalidate();
        v.resetView();
      });
      window.requestAnimationFrame = raf;
      return { frames, drawn: vk.pixelAt(shot, 48, 48)[3] };
    });
    await page.close();
    assert.deepEqual(r, { frames: 0, drawn: 255 });
  });
});

describe('interactive viewer', () => {
  test('draws on its own, follows drag, wheel and double-click within the limits', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      const canvas = document.getElementById('live');
      window.live = new vk.Viewer(canvas, { preserve: true, dpr: 1 });
      live.setMesh(vk.parseMesh(vk.encodeMesh([vk.QUAD])));
    });
    await page.waitForFunction(() => live.canvas.width === 200 && vk.readAll(live.canvas).px[(100 * 200 + 100) * 4 + 3] === 255);

    const centreUV = await page.evaluate(() => live.pickUV(100, 100));
    assert.ok(Math.abs(centreUV.u - 0.5) < 0.02 && Math.abs(centreUV.v - 0.5) < 0.02, JSON.stringify(centreUV));
    assert.equal(await page.evaluate(() => live.pickUV(3, 3)), null);

    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.move(100, 1000, { steps: 4 });
    await page.mouse.up();
    let s = await page.evaluate(() => ({ pitch: live.pitch, touched: live.userTouched }));
    assert.deepEqual(s, { pitch: 1.45, touched: true });

    await page.mouse.move(100, 100);
    await page.mouse.wheel(0, 100000);
    await page.waitForFunction(() => Math.abs(live.dist - live.radius * 10) < 1e-9);
    await page.mouse.wheel(0, -100000);
    await page.waitForFunction(() => Math.abs(live.dist - live.radius * 0.6) < 1e-9);

    await page.mouse.dblclick(100, 100);
    s = await page.evaluate(() => ({ pitch: live.pitch, yaw: live.yaw }));
    assert.deepEqual(s, { pitch: 0.12, yaw: Math.PI });

    // An interceptor that claims the press keeps the camera still.
    await page.evaluate(() => { live.interceptor = (e) => e.button === 0; });
    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.move(180, 150, { steps: 3 });
    await page.mouse.up();
    s = await page.evaluate(() => ({ pitch: live.pitch, yaw: live.yaw }));
    assert.deepEqual(s, { pitch: 0.12, yaw: Math.PI });

    // Auto-rotation turns the model frame by frame; switching it off stops the loop.
    const turned = await page.evaluate(async () => {
      const y0 = live.yaw;
      const t0 = performance.now();
      live.autoRotate = true;
      // Frames come as fast as the machine draws them: wait for a visible turn
      // (given up after 20 s, which the check below then reports).
      await new Promise((r) => {
        const f = () => (live.yaw - y0 > 0.02 || performance.now() - t0 > 20000 ? r() : requestAnimationFrame(f));
        requestAnimationFrame(f);
      });
      live.autoRotate = false;
      const y1 = live.yaw;
      const seconds = (performance.now() - t0) / 1000;
      // A few more frames: none of them turns the model any more.
      await new Promise((r) => { let n = 0; const f = () => (++n >= 5 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); });
      return { step: y1 - y0, seconds, after: live.yaw - y1 };
    });
    // 0.5 radians per second, never faster than the clock.
    assert.ok(turned.step > 0.02 && turned.step <= 0.5 * turned.seconds + 1e-9, JSON.stringify(turned));
    assert.equal(turned.after, 0);

    const lost = await page.evaluate(() => {
      const gl = live.canvas.getContext('webgl2');
      live.destroy();
      return gl.isContextLost();
    });
    assert.equal(lost, true);
    await page.close();
  });
});
