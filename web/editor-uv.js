// The flat texture pane of the editor: fitting the texture into the pane,
// zoom and pan, mapping pointer positions to texture pixels, and drawing the
// composite on a checkerboard with an overlay for handles, the brush ring and
// the UV wireframe. The view maths is pure; drawing takes 2D contexts.
import { uniqueEdges } from './viewer.js';
import { handlesOf } from './editor-tools.js';

const MARGIN = 28;
const MIN_ZOOM = 0.2;
const MAX_ZOOM = 12;
const WIRE_MAX = 2048;

/** A view: texture pixel (x, y) shows at screen (ox + x·scale, oy + y·scale) in the pane. */
function fitView(paneW, paneH, W, H) {
  const scale = Math.max(1e-4, Math.min((paneW - 2 * MARGIN) / W, (paneH - 2 * MARGIN) / H));
  return { scale, fit: scale, ox: (paneW - W * scale) / 2, oy: (paneH - H * scale) / 2 };
}

/** Zooms by e^(−deltaY·0.0015) around pane point (px, py), within 0.2-12 times the fitted scale. */
function zoomView(view, px, py, deltaY) {
  const next = Math.max(view.fit * MIN_ZOOM, Math.min(view.fit * MAX_ZOOM, view.scale * Math.exp(-deltaY * 0.0015)));
  const k = next / view.scale;
  return { ...view, scale: next, ox: px - (px - view.ox) * k, oy: py - (py - view.oy) * k };
}

const panView = (view, dx, dy) => ({ ...view, ox: view.ox + dx, oy: view.oy + dy });
const toTexture = (view, px, py) => [(px - view.ox) / view.scale, (py - view.oy) / view.scale];
const toPane = (view, x, y) => [view.ox + x * view.scale, view.oy + y * view.scale];

let checker = null;
function checkerPattern(ctx) {
  if (checker) return ctx.createPattern(checker, 'repeat');
  const c = document.createElement('canvas');
  c.width = c.height = 16;
  const g = c.getContext('2d');
  g.fillStyle = '#2a2f3a';
  g.fillRect(0, 0, 16, 16);
  g.fillStyle = '#363c49';
  g.fillRect(0, 0, 8, 8);
  g.fillRect(8, 8, 8, 8);
  checker = c;
  return ctx.createPattern(c, 'repeat');
}

/**
 * Draws the composite into the pane's main canvas (size in device pixels,
 * view in CSS pixels). With rect ([x, y, w, h] in texture pixels) only that
 * part of the texture is drawn again.
 */
function drawPane(ctx, view, image, W, H, dpr, rect = null) {
  const { width, height } = ctx.canvas;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  if (!rect) ctx.clearRect(0, 0, width, height);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  const [x, y, w, h] = rect || [0, 0, W, H];
  // Screen edges rounded outwards to whole device pixels, so no seam is left.
  const sx0 = Math.floor((view.ox + x * view.scale) * dpr) / dpr;
  const sy0 = Math.floor((view.oy + y * view.scale) * dpr) / dpr;
  const sx1 = Math.ceil((view.ox + (x + w) * view.scale) * dpr) / dpr;
  const sy1 = Math.ceil((view.oy + (y + h) * view.scale) * dpr) / dpr;
  ctx.save();
  ctx.beginPath();
  ctx.rect(sx0, sy0, sx1 - sx0, sy1 - sy0);
  ctx.clip();
  ctx.clearRect(sx0, sy0, sx1 - sx0, sy1 - sy0);
  ctx.fillStyle = checkerPattern(ctx);
  ctx.fillRect(view.ox, view.oy, W * view.scale, H * view.scale);
  ctx.imageSmoothingEnabled = view.scale < 1;
  if (image) {
    // The source part that covers the clipped screen part, one pixel wider for smoothing.
    const tx0 = Math.max(0, Math.floor((sx0 - view.ox) / view.scale) - 1);
    const ty0 = Math.max(0, Math.floor((sy0 - view.oy) / view.scale) - 1);
    const tx1 = Math.min(W, Math.ceil((sx1 - view.ox) / view.scale) + 1);
    const ty1 = Math.min(H, Math.ceil((sy1 - view.oy) / view.scale) + 1);
    if (tx1 > tx0 && ty1 > ty0) {
      ctx.drawImage(image, tx0, ty0, tx1 - tx0, ty1 - ty0, view.ox + tx0 * view.scale, view.oy + ty0 * view.scale,
        (tx1 - tx0) * view.scale, (ty1 - ty0) * view.scale);
    }
  }
  ctx.restore();
}

/**
 * Draws the overlay: the wireframe canvas (or null), the selected object's box
 * and handles, and the brush ring at the pointer (ring: { x, y, size } in texture pixels).
 */
function drawOverlay(ctx, view, opts, dpr) {
  const { width, height } = ctx.canvas;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  if (opts.wire) ctx.drawImage(opts.wire, view.ox, view.oy, opts.W * view.scale, opts.H * view.scale);
  const o = opts.sel;
  if (o) {
    const scale = 1 / view.scale;
    const h = handlesOf(o, scale);
    const pts = h.corners.map(([x, y]) => toPane(view, x, y));
    ctx.strokeStyle = '#6fe3da';
    ctx.lineWidth = 1.5;
    ctx.setLineDash([5, 4]);
    ctx.beginPath();
    pts.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    ctx.closePath();
    ctx.stroke();
    ctx.setLineDash([]);
    const top = toPane(view, ...h.rotate);
    const mid = [(pts[0][0] + pts[1][0]) / 2, (pts[0][1] + pts[1][1]) / 2];
    ctx.beginPath();
    ctx.moveTo(mid[0], mid[1]);
    ctx.lineTo(top[0], top[1]);
    ctx.stroke();
    ctx.fillStyle = '#10151f';
    for (const [x, y] of pts) {
      ctx.fillRect(x - 5, y - 5, 10, 10);
      ctx.strokeRect(x - 5, y - 5, 10, 10);
    }
    ctx.beginPath();
    ctx.arc(top[0], top[1], 6, 0, Math.PI * 2);
    ctx.fill();
    ctx.stroke();
  }
  if (opts.ring) {
    const [x, y] = toPane(view, opts.ring.x, opts.ring.y);
    ctx.strokeStyle = 'rgba(255,255,255,0.85)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.arc(x, y, Math.max(1, (opts.ring.size / 2) * view.scale), 0, Math.PI * 2);
    ctx.stroke();
  }
}

/**
 * The UV wireframe of a mesh on a canvas of at most 2048 × 2048 (the
 * texture's aspect), skipping edges longer than 0.5 in u or v (seams that
 * wrap around). Null without a mesh.
 */
function buildWireframe(mesh, W, H) {
  if (!mesh || !mesh.geoms.length) return null;
  const k = Math.min(1, WIRE_MAX / Math.max(W, H));
  const c = document.createElement('canvas');
  c.width = Math.max(1, Math.round(W * k));
  c.height = Math.max(1, Math.round(H * k));
  const g = c.getContext('2d');
  g.strokeStyle = 'rgba(111,227,218,0.55)';
  g.lineWidth = 1;
  g.beginPath();
  for (const geom of mesh.geoms) {
    const edges = uniqueEdges(geom.idx);
    const uv = geom.uv;
    for (let i = 0; i < edges.length; i += 2) {
      const a = edges[i] * 2;
      const b = edges[i + 1] * 2;
      const u0 = uv[a], v0 = uv[a + 1], u1 = uv[b], v1 = uv[b + 1];
      if (Math.abs(u0 - u1) > 0.5 || Math.abs(v0 - v1) > 0.5) continue;
      const fu = (u) => (u - Math.floor(u)) * c.width;
      const fv = (v) => (v - Math.floor(v)) * c.height;
      g.moveTo(fu(u0), fv(v0));
      g.lineTo(fu(u1), fv(v1));
    }
  }
  g.stroke();
  return c;
}

export { fitView, zoomView, panView, toTexture, toPane, drawPane, drawOverlay, buildWireframe, MARGIN };
