// Extruded plates for 3D text and logo pictures: the picture is drawn on a
// canvas, its alpha forms a mask, marching squares over the mask give the
// side walls, and front and back are quads textured with the canvas.
import { MB, G, m4 } from './studio-geo.js';

const FONT_PX = 220;
const MARGIN = 14;
const MASK_MAX = 340;

/** Draws text (up to 6 lines, centred) white on a transparent canvas; returns { canvas, lines }. */
function textCanvas(p) {
  const lines = String(p.text || ' ').split('\n').slice(0, 6);
  const font = `${p.bold ? 'bold ' : ''}${FONT_PX}px "${p.font || 'Impact'}", sans-serif`;
  const probe = document.createElement('canvas').getContext('2d');
  probe.font = font;
  const w = Math.max(1, ...lines.map((l) => Math.ceil(probe.measureText(l).width)));
  const cv = document.createElement('canvas');
  cv.width = w + 2 * MARGIN;
  cv.height = Math.round(lines.length * 1.2 * FONT_PX) + 2 * MARGIN;
  const g = cv.getContext('2d');
  g.font = font;
  g.fillStyle = '#fff';
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  lines.forEach((l, i) => g.fillText(l, cv.width / 2, MARGIN + (i + 0.5) * 1.2 * FONT_PX));
  return { canvas: cv, lines: lines.length };
}

/** Draws an image at most 1024 px on its longer side. */
function imageCanvas(img) {
  // At most 1024 px; small pictures (the built-in shapes are 100-unit SVGs)
  // are drawn at 512, so their outline is not made of large steps.
  const side = Math.max(img.width, img.height, 1);
  const k = Math.min(1024, Math.max(512, side)) / side;
  const cv = document.createElement('canvas');
  cv.width = Math.max(1, Math.round(img.width * k));
  cv.height = Math.max(1, Math.round(img.height * k));
  cv.getContext('2d').drawImage(img, 0, 0, cv.width, cv.height);
  return cv;
}

// Segments of a marching-squares cell by case (corners tl 8, tr 4, br 2, bl 1;
// edge midpoints T, R, B, L).
const CASES = [[], [['L', 'B']], [['B', 'R']], [['L', 'R']], [['T', 'R']], [['L', 'T'], ['B', 'R']], [['T', 'B']], [['L', 'T']],
  [['L', 'T']], [['T', 'B']], [['T', 'R'], ['L', 'B']], [['T', 'R']], [['L', 'R']], [['B', 'R']], [['L', 'B']], []];

/**
 * The outline of a mask (w × h bytes, 1 inside) as segments in pixel
 * coordinates, with a one-pixel empty border around it.
 */
function outline(mask, w, h) {
  const at = (x, y) => (x < 0 || y < 0 || x >= w || y >= h ? 0 : mask[y * w + x]);
  const segs = [];
  for (let y = -1; y < h; y++) {
    for (let x = -1; x < w; x++) {
      const c = (at(x, y) << 3) | (at(x + 1, y) << 2) | (at(x + 1, y + 1) << 1) | at(x, y + 1);
      for (const [a, b] of CASES[c]) {
        const pt = (e) => (e === 'T' ? [x + 1, y + 0.5] : e === 'B' ? [x + 1, y + 1.5] : e === 'L' ? [x + 0.5, y + 1] : [x + 1.5, y + 1]);
        segs.push([pt(a), pt(b)]);
      }
    }
  }
  return { segs, at };
}

/**
 * Builds the plate of a canvas: height H metres, width by aspect, depth,
 * standing on its lower edge, centred in x and z. Returns { sides, faces,
 * w, h } where sides is a mesh in the side colour and faces a textured mesh.
 */
function buildPlate(cv, H, depth, side, o = {}) {
  const k = Math.min(1, MASK_MAX / Math.max(cv.width, cv.height));
  const mw = Math.max(1, Math.round(cv.width * k)), mh = Math.max(1, Math.round(cv.height * k));
  const small = document.createElement('canvas');
  small.width = mw;
  small.height = mh;
  const g = small.getContext('2d');
  g.drawImage(cv, 0, 0, mw, mh);
  const px = g.getImageData(0, 0, mw, mh).data;
  const mask = new Uint8Array(mw * mh);
  for (let i = 0; i < mask.length; i++) mask[i] = px[i * 4 + 3] > 120 ? 1 : 0;
  const W = (H * cv.width) / cv.height;
  const sx = W / mw, sy = H / mh;
  const { segs, at } = outline(mask, mw, mh);
  const pos = [], nrm = [], idx = [];
  const z0 = -depth / 2, z1 = depth / 2;
  for (const [a, b] of segs) {
    let nx = b[1] - a[1], ny = -(b[0] - a[0]);
    const l = Math.hypot(nx, ny) || 1;
    nx /= l;
    ny /= l;
    // Point the normal to the empty side of the mask.
    const mx = (a[0] + b[0]) / 2 - 0.5, my = (a[1] + b[1]) / 2 - 0.5;
    if (at(Math.floor(mx + nx * 0.6), Math.floor(my + ny * 0.6))) { nx = -nx; ny = -ny; }
    const toW = (p) => [(p[0] - 0.5) * sx - W / 2, H - (p[1] - 0.5) * sy];
    const A = toW(a), B = toW(b);
    const base = pos.length / 3;
    pos.push(A[0], A[1], z0, B[0], B[1], z0, B[0], B[1], z1, A[0], A[1], z1);
    for (let i = 0; i < 4; i++) nrm.push(nx, -ny, 0);
    idx.push(base, base + 1, base + 2, base, base + 2, base + 3);
  }
  const sides = new MB();
  if (pos.length) sides.add({ pos, nrm, uv: null, idx }, m4.identity(), side, { m: o.metal || 0, r: 0.4 });
  const faces = new MB();
  faces.add(G.quad(), m4.trs(0, H / 2, z1, 0, 0, 0, W, H, 1), '#ffffff', { em: o.glow || 0, m: o.metal || 0, r: 0.35 });
  faces.add(G.quad(), m4.trs(0, H / 2, z0, 0, 180, 0, W, H, 1), '#ffffff', { em: o.glow || 0, m: o.metal || 0, r: 0.35 });
  return { sides: sides.done(), faces: faces.done(), w: W, h: H };
}

export { textCanvas, imageCanvas, buildPlate, outline };
