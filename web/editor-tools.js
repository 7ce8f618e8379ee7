// The texture editor's tools as geometry: the tool table, the brush stamp and
// how stamps follow a stroke, hitting and transforming placed objects, and the
// seam rule for painting on the model. Pure functions over plain records
// (canvas contexts only where a stamp is drawn), tested under Node.

/** Tools: key, German label, shortcut key. */
const TOOLS = [
  ['select', 'Auswählen & verschieben', 'V'],
  ['brush', 'Pinsel', 'B'],
  ['eraser', 'Radierer', 'E'],
  ['text', 'Text', 'T'],
  ['shape', 'Form', 'S'],
  ['image', 'Design/Bild stempeln', 'I'],
  ['pick', 'Farbpipette', 'P'],
  ['orbit', 'Ansicht drehen (3D)', 'H'],
];

const HINTS = {
  select: 'Objekt anklicken und ziehen. Ecken skalieren, der runde Griff dreht (Umschalt: 15°-Schritte).',
  brush: 'Malen auf der Textur oder direkt auf dem Modell. [ und ] ändern die Größe.',
  eraser: 'Radiert auf der gewählten Zeichen-Ebene.',
  text: 'Klicke, wo der Text stehen soll.',
  shape: 'Klicke, wo die Form stehen soll.',
  image: 'Wähle rechts ein Design und klicke auf die Textur oder das Modell.',
  pick: 'Klicke auf eine Farbe der Textur.',
  orbit: 'Ziehen dreht das Modell, Mausrad zoomt.',
};

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

/** Distance between stamps along a stroke for a brush of `size` px. */
const stampSpacing = (size) => Math.max(1, size * 0.12);

/**
 * The stamp centres from (x0, y0) to (x1, y1), continuing a stroke whose last
 * stamp left `carry` px of distance unused. Returns { points, carry }.
 */
function strokePoints(x0, y0, x1, y1, size, carry = 0) {
  const step = stampSpacing(size);
  const len = Math.hypot(x1 - x0, y1 - y0);
  const points = [];
  let d = step - carry;
  if (len === 0) return { points, carry };
  while (d <= len) {
    const t = d / len;
    points.push([x0 + (x1 - x0) * t, y0 + (y1 - y0) * t]);
    d += step;
  }
  return { points, carry: len - (d - step) };
}

// "#rrggbb" as the same colour with alpha 0 (other texts fade through black).
function transparentOf(color) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color || '');
  if (!m) return 'rgba(0,0,0,0)';
  return `rgba(${parseInt(m[1], 16)},${parseInt(m[2], 16)},${parseInt(m[3], 16)},0)`;
}

/**
 * A round stamp of the brush diameter `size` in colour `color`: solid up to
 * `hardness` (at most 0.97) of the radius, fading to transparent at the rim.
 */
function makeStamp(makeCanvas, size, hardness, color) {
  const d = Math.max(1, Math.ceil(size));
  const c = makeCanvas(d, d);
  const g = c.getContext('2d');
  const r = d / 2;
  const h = clamp(hardness, 0, 0.97);
  const grad = g.createRadialGradient(r, r, 0, r, r, r);
  grad.addColorStop(0, color);
  grad.addColorStop(h, color);
  // The transparent rim keeps the colour's own hue, so the fade does not darken.
  grad.addColorStop(1, transparentOf(color));
  g.fillStyle = grad;
  g.beginPath();
  g.arc(r, r, r, 0, Math.PI * 2);
  g.fill();
  return c;
}

/** Draws stamps at points; the eraser removes with the same shape. */
function drawStamps(ctx, stamp, points, erase) {
  ctx.save();
  ctx.globalCompositeOperation = erase ? 'destination-out' : 'source-over';
  const r = stamp.width / 2;
  for (const [x, y] of points) ctx.drawImage(stamp, x - r, y - r);
  ctx.restore();
}

/** A point in an object's own frame (centre at 0, unrotated, unmirrored). */
function toLocal(o, x, y) {
  const a = (-(o.rot || 0) * Math.PI) / 180;
  const dx = x - o.x;
  const dy = y - o.y;
  let lx = dx * Math.cos(a) - dy * Math.sin(a);
  const ly = dx * Math.sin(a) + dy * Math.cos(a);
  if (o.flip) lx = -lx;
  return [lx, ly];
}

/** A point of an object's own frame back in texture pixels. */
function toWorld(o, lx, ly) {
  const a = ((o.rot || 0) * Math.PI) / 180;
  const fx = o.flip ? -lx : lx;
  return [o.x + fx * Math.cos(a) - ly * Math.sin(a), o.y + fx * Math.sin(a) + ly * Math.cos(a)];
}

/**
 * Whether (x, y) lies in the object's rotated box, widened for small objects
 * by up to 14 px (`scale` converts screen pixels to texture pixels).
 */
function hitObject(o, x, y, scale = 1) {
  const [lx, ly] = toLocal(o, x, y);
  const pad = 14 * scale;
  const wPad = Math.max(0, Math.min(pad, (pad * 2 - o.w) / 2));
  const hPad = Math.max(0, Math.min(pad, (pad * 2 - o.h) / 2));
  return Math.abs(lx) <= o.w / 2 + wPad && Math.abs(ly) <= o.h / 2 + hPad;
}

/** The topmost visible object layer under (x, y), or null. */
function topObjectAt(layers, x, y, scale = 1) {
  for (let i = layers.length - 1; i >= 0; i--) {
    const l = layers[i];
    if (l.vis && (l.kind === 'image' || l.kind === 'text' || l.kind === 'shape') && hitObject(l, x, y, scale)) return l;
  }
  return null;
}

/** Handle positions of an object in texture pixels: four corners and the rotation knob. */
function handlesOf(o, scale = 1) {
  const hw = o.w / 2;
  const hh = o.h / 2;
  return {
    corners: [[-hw, -hh], [hw, -hh], [hw, hh], [-hw, hh]].map(([lx, ly]) => toWorld(o, lx, ly)),
    rotate: toWorld(o, 0, -hh - 26 * scale),
  };
}

/**
 * Which handle lies under (x, y): { kind: 'corner', index } within 11 screen
 * pixels, { kind: 'rotate' } within 12, or null. `scale`: texture px per screen px.
 */
function handleAt(o, x, y, scale = 1) {
  const h = handlesOf(o, scale);
  if (Math.hypot(h.rotate[0] - x, h.rotate[1] - y) <= 12 * scale) return { kind: 'rotate' };
  for (let i = 0; i < 4; i++) {
    if (Math.hypot(h.corners[i][0] - x, h.corners[i][1] - y) <= 11 * scale) return { kind: 'corner', index: i };
  }
  return null;
}

/** The rotation for a pointer at (x, y): its angle around the centre plus 90°, 15° steps with snap, 0.1° otherwise. */
function rotationFor(o, x, y, snap) {
  let deg = (Math.atan2(y - o.y, x - o.x) * 180) / Math.PI + 90;
  deg = ((deg % 360) + 360) % 360;
  if (deg > 180) deg -= 360;
  return snap ? Math.round(deg / 15) * 15 : Math.round(deg * 10) / 10;
}

/**
 * The object's new size for a corner dragged to (x, y), the opposite corner
 * staying where it was. Text changes its font size (6-2000); `free` scales a
 * shape's sides independently; otherwise proportional; sides at least 4 (a
 * line's height at least its stroke width). Returns the changed fields.
 */
function scaleFor(o, x, y, free) {
  const [lx, ly] = toLocal(o, x, y);
  const nw = Math.max(4, Math.abs(lx) * 2);
  const nh = Math.max(4, Math.abs(ly) * 2);
  if (o.kind === 'text') {
    const k = Math.max(nw / o.w, nh / o.h);
    return { size: clamp(Math.round(o.size * k), 6, 2000) };
  }
  if (o.kind === 'shape' && free) {
    return { w: nw, h: o.shape === 'line' ? Math.max(o.strokeW || 4, nh) : nh };
  }
  const k = Math.max(nw / o.w, nh / o.h);
  const out = { w: Math.max(4, o.w * k), h: Math.max(4, o.h * k) };
  if (o.kind === 'shape' && o.shape === 'line') out.h = Math.max(o.strokeW || 4, out.h);
  return out;
}

/**
 * u, v from the model into texture pixels: the fractional part (wrapping
 * repeated coordinates into 0-1) scaled by W and H.
 */
function uvToPixel(u, v, W, H) {
  const fu = u - Math.floor(u);
  const fv = v - Math.floor(v);
  return [fu * W, fv * H];
}

/** Whether painting from uv a to uv b jumps a seam (more than 0.08 in u or v). */
const seamJump = (a, b) => Math.abs(a[0] - b[0]) > 0.08 || Math.abs(a[1] - b[1]) > 0.08;

/** Whether moving an object on the model jumps too far (more than 0.2 of W or H) and is ignored. */
const moveJump = (dx, dy, W, H) => Math.abs(dx) > 0.2 * W || Math.abs(dy) > 0.2 * H;

/** Brush size after "[" (smaller) or "]" (larger), within 2-400. */
function nextBrushSize(size, larger) {
  return clamp(Math.round(larger ? size * 1.15 + 1 : size * 0.87 - 1), 2, 400);
}

export {
  TOOLS, HINTS, stampSpacing, strokePoints, makeStamp, drawStamps, toLocal, toWorld, hitObject, topObjectAt,
  handlesOf, handleAt, rotationFor, scaleFor, uvToPixel, seamJump, moveJump, nextBrushSize,
};
