// Layers of the texture editor and how they are drawn: the record of each
// kind, text measuring, the shapes, tinted designs and the composite of all
// visible layers. Canvases come from `makeCanvas`, so the pure parts (records,
// shape outlines, text boxes) also run under Node.

/** Blend modes offered, canvas composite operation → German label. */
const BLENDS = [
  ['source-over', 'Normal'], ['multiply', 'Multiplizieren'], ['screen', 'Aufhellen (Screen)'],
  ['overlay', 'Überlagern'], ['soft-light', 'Weiches Licht'], ['lighter', 'Addieren'],
];

/** Shapes: key → German label. */
const SHAPES = [
  ['rect', 'Rechteck'], ['round', 'Abgerundet'], ['ellipse', 'Ellipse'], ['line', 'Linie'],
  ['tri', 'Dreieck'], ['diamond', 'Raute'], ['hex', 'Sechseck'], ['star', 'Stern'],
  ['star8', 'Stern (8)'], ['burst', 'Zacken'],
];

const FONTS = [
  'Impact', 'Arial Black', 'Bahnschrift', 'Segoe UI', 'Segoe Script', 'Georgia', 'Times New Roman',
  'Courier New', 'Trebuchet MS', 'Verdana', 'Comic Sans MS', 'Brush Script MT', 'Old English Text MT',
  'Lucida Handwriting',
];

// Regular outlines: corners, inner radius (0: plain polygon), turned to start at the top.
const POLYGONS = {
  tri: { n: 3, inner: 0, top: true },
  diamond: { n: 4, inner: 0, top: false },
  hex: { n: 6, inner: 0, top: true },
  star: { n: 5, inner: 0.42, top: true },
  star8: { n: 8, inner: 0.62, top: true },
  burst: { n: 16, inner: 0.8, top: true },
};

const OBJECT_KINDS = new Set(['image', 'text', 'shape']);
const isObject = (l) => !!l && OBJECT_KINDS.has(l.kind);
const isDrawing = (l) => !!l && l.kind === 'raster';

// Page canvases, so drawings can become data URLs without a round trip.
let canvasFactory = (w, h) => {
  if (typeof document === 'undefined') return new OffscreenCanvas(w, h);
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
};

/** A W × H canvas. */
function makeCanvas(w, h) {
  return canvasFactory(Math.max(1, Math.round(w)), Math.max(1, Math.round(h)));
}

/**
 * Whether the browser holds the pixels of canvas `c`: a pixel written at its
 * far corner reads back. A canvas the browser has no memory for stays blank,
 * and painting on it would write a blank texture back.
 */
function holdsPixels(c) {
  const g = c.getContext('2d');
  if (!g) return false;
  g.fillStyle = '#ff0000';
  g.fillRect(c.width - 1, c.height - 1, 1, 1);
  const px = g.getImageData(c.width - 1, c.height - 1, 1, 1).data;
  g.clearRect(c.width - 1, c.height - 1, 1, 1);
  return px[0] === 255 && px[3] === 255;
}

/** Replaces the canvas maker (the Node tests use a stand-in). */
function setCanvasFactory(fn) { canvasFactory = fn; }

/** Fields every layer has. */
function baseFields(id, kind, name) {
  return { id, kind, name, vis: true, op: 1, blend: 'source-over', glow: false };
}

/**
 * A new layer record of `kind` with id "L" + n. Object layers are centred at
 * (x, y) and sized for a W-wide texture as the placing tools want them.
 */
function newLayer(kind, n, opts = {}) {
  const id = `L${n}`;
  const W = opts.W || 1024;
  const x = opts.x ?? W / 2;
  const y = opts.y ?? W / 2;
  switch (kind) {
    case 'base': return { ...baseFields(id, 'base', 'Original-Textur') };
    case 'raster': return { ...baseFields(id, 'raster', opts.name || 'Zeichnung') };
    case 'text': {
      const l = {
        ...baseFields(id, 'text', 'Text'), text: opts.text || 'Text', font: opts.font || 'Impact',
        size: Math.max(4, Math.round(0.07 * W)), bold: false, italic: false, color: opts.color || '#ffffff',
        stroke: 'none', strokeW: 0, align: 'center', letter: 0, x, y, rot: 0, flip: false, w: 8, h: 8,
      };
      return l;
    }
    case 'shape': {
      const shape = opts.shape || 'rect';
      const label = (SHAPES.find(([k]) => k === shape) || [shape, 'Form'])[1];
      const w = 0.22 * W;
      const line = shape === 'line';
      return {
        ...baseFields(id, 'shape', label), shape, fill: line ? 'none' : (opts.color || '#ffffff'),
        stroke: line ? (opts.color || '#ffffff') : 'none', strokeW: line ? Math.max(6, 0.012 * W) : 0,
        radius: Math.round(w * 0.12), x, y, rot: 0, flip: false, w, h: line ? Math.max(6, 0.012 * W) : w,
      };
    }
    case 'image': {
      const aspect = opts.aspect > 0 ? opts.aspect : 1;
      const w = 0.22 * W * 1.2;
      return {
        ...baseFields(id, 'image', opts.name || 'Design'), src: opts.src || '', x, y, w, h: w / aspect,
        rot: 0, flip: false, tint: opts.tint || 'none',
      };
    }
    default: throw new Error(`unbekannte Ebenenart ${kind}`);
  }
}

/** The canvas font text of a text layer. */
function textFont(l) {
  const parts = [];
  if (l.italic) parts.push('italic');
  if (l.bold) parts.push('bold');
  parts.push(`${Math.max(4, l.size)}px`);
  parts.push(`"${l.font}", sans-serif`);
  return parts.join(' ');
}

/**
 * Measures a text layer with a 2D context and sets its `w` and `h`: the
 * widest line plus the letter spacing between its characters plus the stroke
 * width, by lines × size × 1.18 plus the stroke width, each at least 8.
 */
function measureText(ctx, l) {
  ctx.font = textFont(l);
  const lines = String(l.text).split('\n');
  let widest = 0;
  for (const line of lines) {
    const chars = [...line].length;
    widest = Math.max(widest, ctx.measureText(line).width + (l.letter || 0) * Math.max(0, chars - 1));
  }
  const sw = l.stroke && l.stroke !== 'none' ? l.strokeW || 0 : 0;
  l.w = Math.max(8, widest + sw);
  l.h = Math.max(8, lines.length * Math.max(4, l.size) * 1.18 + sw);
  return l;
}

/** Corner points of a regular outline of `shape` in a w × h box around 0, 0. */
function polygonPoints(shape, w, h) {
  const p = POLYGONS[shape];
  if (!p) return [];
  const count = p.inner ? p.n * 2 : p.n;
  const start = p.top ? -Math.PI / 2 : 0;
  const pts = [];
  for (let i = 0; i < count; i++) {
    const r = p.inner && i % 2 === 1 ? p.inner : 1;
    const a = start + (i * 2 * Math.PI) / count;
    pts.push([(Math.cos(a) * r * w) / 2, (Math.sin(a) * r * h) / 2]);
  }
  return pts;
}

// The outline of a shape layer as a path around 0, 0.
function shapePath(ctx, l) {
  const { w, h } = l;
  ctx.beginPath();
  switch (l.shape) {
    case 'rect': ctx.rect(-w / 2, -h / 2, w, h); break;
    case 'round': {
      const r = Math.max(0, Math.min(l.radius || 0, w / 2, h / 2));
      if (ctx.roundRect) ctx.roundRect(-w / 2, -h / 2, w, h, r);
      else ctx.rect(-w / 2, -h / 2, w, h);
      break;
    }
    case 'ellipse': ctx.ellipse(0, 0, w / 2, h / 2, 0, 0, Math.PI * 2); break;
    case 'line': ctx.moveTo(-w / 2, 0); ctx.lineTo(w / 2, 0); break;
    default: {
      const pts = polygonPoints(l.shape, w, h);
      pts.forEach(([px, py], i) => (i ? ctx.lineTo(px, py) : ctx.moveTo(px, py)));
      ctx.closePath();
    }
  }
}

// Recoloured designs, newest last; at most TINT_CACHE entries.
const TINT_CACHE = 24;
const tintCache = new Map();

function tinted(img, tint) {
  const key = `${img.src || img.__id || ''}|${tint}|${img.width}x${img.height}`;
  if (tintCache.has(key)) return tintCache.get(key);
  const c = makeCanvas(img.width || 1, img.height || 1);
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  g.globalCompositeOperation = 'source-in';
  g.fillStyle = tint;
  g.fillRect(0, 0, c.width, c.height);
  tintCache.set(key, c);
  if (tintCache.size > TINT_CACHE) tintCache.delete(tintCache.keys().next().value);
  return c;
}

/**
 * Draws one layer into ctx (the caller sets opacity and blend). `res` gives
 * the layer's pixels: res.base (the texture), res.canvas(id) for drawings,
 * res.image(src) for designs (null while loading).
 */
function drawLayer(ctx, l, res, rect = null) {
  if (l.kind === 'base' || l.kind === 'raster') {
    const c = l.kind === 'base' ? res.base : res.canvas(l.id);
    if (!c) return;
    // Within a dirty rectangle only its pixels are copied.
    if (rect) ctx.drawImage(c, rect[0], rect[1], rect[2], rect[3], rect[0], rect[1], rect[2], rect[3]);
    else ctx.drawImage(c, 0, 0);
    return;
  }
  ctx.save();
  ctx.translate(l.x, l.y);
  ctx.rotate(((l.rot || 0) * Math.PI) / 180);
  if (l.flip) ctx.scale(-1, 1);
  if (l.kind === 'image') {
    const img = res.image(l.src);
    if (img && (img.width || img.naturalWidth)) {
      const src = l.tint && l.tint !== 'none' ? tinted(img, l.tint) : img;
      ctx.drawImage(src, -l.w / 2, -l.h / 2, l.w, l.h);
    }
  } else if (l.kind === 'text') {
    ctx.font = textFont(l);
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'left';
    const lines = String(l.text).split('\n');
    const lh = Math.max(4, l.size) * 1.18;
    const sw = l.stroke && l.stroke !== 'none' ? l.strokeW || 0 : 0;
    if ('letterSpacing' in ctx) ctx.letterSpacing = `${l.letter || 0}px`;
    lines.forEach((line, i) => {
      const chars = [...line].length;
      // With letterSpacing the measured width already holds the spacing.
      const lw = ctx.measureText(line).width + ('letterSpacing' in ctx ? 0 : (l.letter || 0) * Math.max(0, chars - 1));
      const inner = l.w - sw;
      let x = -inner / 2;
      if (l.align === 'center') x = -lw / 2;
      else if (l.align === 'right') x = inner / 2 - lw;
      const y = -l.h / 2 + sw / 2 + lh * (i + 0.5);
      if (sw > 0) { // the outline goes under the fill
        ctx.lineJoin = 'round';
        ctx.lineWidth = sw;
        ctx.strokeStyle = l.stroke;
        ctx.strokeText(line, x, y);
      }
      ctx.fillStyle = l.color;
      ctx.fillText(line, x, y);
    });
    if ('letterSpacing' in ctx) ctx.letterSpacing = '0px';
  } else if (l.kind === 'shape') {
    shapePath(ctx, l);
    if (l.fill && l.fill !== 'none' && l.shape !== 'line') {
      ctx.fillStyle = l.fill;
      ctx.fill();
    }
    if (l.stroke && l.stroke !== 'none' && l.strokeW > 0) {
      ctx.lineWidth = l.strokeW;
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      ctx.strokeStyle = l.stroke;
      ctx.stroke();
    }
  }
  ctx.restore();
}

/**
 * Clears ctx and draws the visible layers bottom to top with opacity and
 * blend. With rect ([x, y, w, h], whole pixels inside the canvas) only that
 * part is redrawn: a brush stroke touches a few hundred pixels of a texture
 * of millions, so this is the editor's fast path.
 */
function composite(ctx, layers, res, filter = null, rect = null) {
  const { width, height } = ctx.canvas;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'source-over';
  if (rect) {
    ctx.beginPath();
    ctx.rect(rect[0], rect[1], rect[2], rect[3]);
    ctx.clip();
    ctx.clearRect(rect[0], rect[1], rect[2], rect[3]);
  } else {
    ctx.clearRect(0, 0, width, height);
  }
  for (const l of layers) {
    if (!l.vis || (filter && !filter(l))) continue;
    ctx.save();
    ctx.globalAlpha = Math.max(0, Math.min(1, l.op));
    ctx.globalCompositeOperation = l.blend || 'source-over';
    drawLayer(ctx, l, res, rect);
    ctx.restore();
  }
  ctx.restore();
}

/** The union of two [x0, y0, x1, y1] boxes (either may be null). */
function unionBox(a, b) {
  if (!a) return b;
  if (!b) return a;
  return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];
}

/** A box [x0, y0, x1, y1] as a whole-pixel rectangle [x, y, w, h] inside W × H; null when empty. */
function boxRect(box, W, H) {
  const x0 = Math.max(0, Math.floor(box[0]));
  const y0 = Math.max(0, Math.floor(box[1]));
  const x1 = Math.min(W, Math.ceil(box[2]));
  const y1 = Math.min(H, Math.ceil(box[3]));
  return x1 > x0 && y1 > y0 ? [x0, y0, x1 - x0, y1 - y0] : null;
}

/** Whether a layer glows: its own flag, or "all layers" for every layer but the base. */
const glows = (l, glowAll) => !!l.glow || (glowAll && l.kind !== 'base');

/**
 * The glow preview: the glowing layers at half size plus two blurred copies
 * (5 px at 0.9, 16 px at 0.8, added). Returns the canvas, or null when no
 * layer glows.
 */
function renderGlow(layers, res, W, H, glowAll, target = null) {
  const list = layers.filter((l) => l.vis && glows(l, glowAll));
  if (!list.length) return null;
  const w = Math.max(1, Math.round(W / 2));
  const h = Math.max(1, Math.round(H / 2));
  const src = makeCanvas(w, h);
  const sg = src.getContext('2d');
  sg.scale(w / W, h / H);
  for (const l of list) {
    sg.save();
    sg.globalAlpha = l.op;
    drawLayer(sg, l, res);
    sg.restore();
  }
  const out = target && target.width === w && target.height === h ? target : makeCanvas(w, h);
  const g = out.getContext('2d');
  g.clearRect(0, 0, w, h);
  g.drawImage(src, 0, 0);
  g.globalCompositeOperation = 'lighter';
  for (const [blur, alpha] of [[5, 0.9], [16, 0.8]]) {
    g.filter = `blur(${blur / 2}px)`; // the half-size canvas halves the radius too
    g.globalAlpha = alpha;
    g.drawImage(src, 0, 0);
  }
  g.filter = 'none';
  g.globalAlpha = 1;
  g.globalCompositeOperation = 'source-over';
  return out;
}

/** The glow mask at full size: the glowing layers over black; null when none glows. */
function renderGlowMask(layers, res, W, H, glowAll) {
  const list = layers.filter((l) => l.vis && glows(l, glowAll));
  if (!list.length) return null;
  const c = makeCanvas(W, H);
  const g = c.getContext('2d');
  g.fillStyle = '#000';
  g.fillRect(0, 0, W, H);
  for (const l of list) {
    g.save();
    g.globalAlpha = l.op;
    g.globalCompositeOperation = l.blend || 'source-over';
    drawLayer(g, l, res);
    g.restore();
  }
  return c;
}

/** The layer fields that go into projects and undo steps (no canvases). */
function layerFields(l) {
  const out = {};
  for (const [k, v] of Object.entries(l)) if (typeof v !== 'object' || v === null) out[k] = v;
  return out;
}

export {
  holdsPixels,
  BLENDS, SHAPES, FONTS, POLYGONS, isObject, isDrawing, makeCanvas, setCanvasFactory, newLayer, textFont,
  measureText, unionBox, boxRect, polygonPoints, drawLayer, composite, glows, renderGlow, renderGlowMask, layerFields,
};
