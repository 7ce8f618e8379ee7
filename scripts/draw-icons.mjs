#!/usr/bin/env node
// Draws the product's two pictures into web/: logo.png (the rail and the
// sign-in card) and favicon.png (the page icon and the avatar of a user
// without one). Both are the same mark: a rounded tile in the page's accent
// blue running into its turquoise, lit from the top, with the white "V" of
// the brand. Run it after changing the design: node scripts/draw-icons.mjs
// (the PNGs are committed; the build only embeds them).
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../web');

const BLUE = [0x2f, 0x7b, 0xff];
const TURQ = [0x6f, 0xe3, 0xda];
const WHITE = [0xff, 0xff, 0xff];
// The brand's "V" on a 32 × 32 grid, the same outline the page used as SVG.
const V = [[5, 6], [10.5, 6], [16, 21.5], [21.5, 6], [27, 6], [18.6, 27], [13.4, 27]];
const SAMPLES = 6; // per axis and pixel: smooth edges at 16 px as at 256 px

function insidePolygon(poly, x, y) {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const [xi, yi] = poly[i];
    const [xj, yj] = poly[j];
    if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

function insideRoundedSquare(x, y, size, r) {
  const cx = Math.min(Math.max(x, r), size - r);
  const cy = Math.min(Math.max(y, r), size - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

/** The mark at size × size pixels as RGBA bytes, not premultiplied. */
function drawMark(size) {
  const px = Buffer.alloc(size * size * 4);
  const radius = size * 0.23;
  // The V fills about two thirds of the tile, centred on its own box.
  const scale = (size / 32) * 0.84;
  const off = [size / 2 - 16 * scale, size / 2 - 16.5 * scale];
  const toGrid = (x, y) => [(x - off[0]) / scale, (y - off[1]) / scale];
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let tile = 0;
      let mark = 0;
      let shade = [0, 0, 0];
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const fx = x + (sx + 0.5) / SAMPLES;
          const fy = y + (sy + 0.5) / SAMPLES;
          if (!insideRoundedSquare(fx, fy, size, radius)) continue;
          tile++;
          // Blue at the top left into turquoise at the bottom right, and a
          // soft light from above that fades out by the middle.
          let c = mix(BLUE, TURQ, Math.min(1, Math.max(0, (fx + fy) / (2 * size) * 1.15 - 0.05)));
          c = mix(c, WHITE, 0.18 * Math.max(0, 1 - fy / (size * 0.55)));
          const [gx, gy] = toGrid(fx, fy);
          if (insidePolygon(V, gx, gy)) {
            mark++;
            c = WHITE;
          }
          shade = shade.map((v, i) => v + c[i]);
        }
      }
      const o = (y * size + x) * 4;
      if (!tile) continue;
      px[o] = Math.round(shade[0] / tile);
      px[o + 1] = Math.round(shade[1] / tile);
      px[o + 2] = Math.round(shade[2] / tile);
      px[o + 3] = Math.round((255 * tile) / (SAMPLES * SAMPLES));
    }
  }
  return px;
}

const CRC = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

/** An 8-bit RGBA PNG of the pixels. */
function encodePNG(px, size) {
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) px.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter method choice, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

for (const [name, size] of [['logo.png', 128], ['favicon.png', 64]]) {
  fs.writeFileSync(path.join(WEB, name), encodePNG(drawMark(size), size));
  console.log(`${name}: ${size} × ${size}`);
}
