// The texture editor: a full-window overlay for one texture of one item.
// Layers over the texture (drawings, designs, text, shapes), painted on the
// flat texture or on the 3D model, written back into the game file, exported
// as PNG or restored from the backup; the work is kept as a project on the
// server. Drawing and geometry live in editor-layers.js and editor-tools.js,
// the flat pane in editor-uv.js, packs in editor-packs.js, undo in
// editor-history.js; this file holds the state, the DOM and the server calls.
import { api, esc, keyTaken, dialogOpen } from './client.js';
import { Viewer, parseMesh } from './viewer.js';
import { createHistory, paintSteps, MAX_STEPS } from './editor-history.js';
import {
  BLENDS, SHAPES, FONTS, isObject, isDrawing, makeCanvas, newLayer, measureText, composite, renderGlow,
  renderGlowMask, layerFields, unionBox, boxRect, holdsPixels,
} from './editor-layers.js';
import {
  TOOLS, HINTS, strokePoints, makeStamp, drawStamps, topObjectAt, handleAt, rotationFor, scaleFor, uvToPixel,
  seamJump, moveJump, nextBrushSize,
} from './editor-tools.js';
import { fitView, zoomView, panView, toTexture, drawPane, drawOverlay, buildWireframe } from './editor-uv.js';
import { createPackBar, openPacksDialog as packsDialog, loadPack } from './editor-packs.js';

const WRITABLE = new Set(['A8B8G8R8', 'A8R8G8B8', 'X8R8G8B8', 'DXT1', 'DXT5']);
const RECENT = ['#ffffff', '#000000', '#2f7bff', '#6fe3da', '#ff4d6d', '#ffd24d'];
const AUTOSAVE_MS = 45000;
const GLOW_DRAG_MS = 90;
// While painting, the model's texture (a full upload of the composite) is
// refreshed at most this often; the flat pane follows every move.
const MODEL_DRAG_MS = 100;

let S = null; // the open editor's state; null while closed

// ---------------------------------------------------------------------------
// Small helpers

const $e = (sel) => S.root.querySelector(sel);
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
const fileSafe = (s) => String(s || 'textur').replace(/[^A-Za-z0-9_.-]+/g, '_');

function toast(msg, isErr = false) {
  if (S && S.host && S.host.toast) S.host.toast(msg, isErr);
}

function loadImg(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('Bild nicht ladbar'));
    img.src = url;
  });
}

function canvasBlob(c) {
  return new Promise((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error('Bild konnte nicht erstellt werden'))), 'image/png'));
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 2000);
}

function texInfo() {
  const file = S.item.tex && S.item.tex[S.f];
  return (file && file.textures && file.textures[S.t]) || null;
}

function downloadBase() {
  const t = texInfo();
  return fileSafe((t && t.name) || S.item.name);
}

// The design module belongs to the designs view; until it is there the
// Designs tab shows an empty state and stored design sources load directly.
let designsMod;
async function designs() {
  if (designsMod !== undefined) return designsMod;
  try {
    designsMod = await import('./designs.js');
  } catch {
    designsMod = null;
  }
  return designsMod;
}

function srcUrl(src) {
  if (designsMod && designsMod.srcToUrl) return designsMod.srcToUrl(src);
  return src && src.startsWith('/api/asset/') ? src : '';
}

// ---------------------------------------------------------------------------
// Layer resources: drawing canvases by layer id, design images by source

const res = {
  get base() { return S && S.base; },
  canvas: (id) => S.canvases.get(id) || null,
  image: (src) => {
    if (!src) return null;
    const hit = S.images.get(src);
    if (hit !== undefined) return hit;
    S.images.set(src, null);
    const url = srcUrl(src);
    const load = designsMod && designsMod.loadImage ? designsMod.loadImage(src) : (url ? loadImg(url) : Promise.reject());
    load.then((img) => {
      if (!S) return;
      S.images.set(src, img);
      changed();
    }).catch(() => {});
    return null;
  },
};

function drawingCanvas(id) {
  let c = S.canvases.get(id);
  if (!c) {
    c = makeCanvas(S.W, S.H);
    S.canvases.set(id, c);
  }
  return c;
}

function copyCanvas(c) {
  const out = makeCanvas(c.width, c.height);
  out.getContext('2d').drawImage(c, 0, 0);
  return out;
}

const layerById = (id) => S.layers.find((l) => l.id === id) || null;
const selected = () => layerById(S.sel);

// ---------------------------------------------------------------------------
// Changes and frames

/**
 * Marks composite, glow and overlay for the next frame; `dirty` unless a pure
 * view change. opts.box ([x0, y0, x1, y1] in texture pixels) limits the
 * composite to that part; any change without one redraws everything.
 */
function changed(opts = {}) {
  if (!S) return;
  if (opts.dirty !== false) S.dirty = true;
  if (opts.comp !== false) {
    if (opts.box && !S.need.full) S.need.box = unionBox(S.need.box, opts.box);
    else S.need.full = true;
  }
  S.need.comp = S.need.comp || opts.comp !== false;
  S.need.glow = S.need.glow || opts.comp !== false;
  S.need.overlay = true;
  if (opts.panel) S.need.panel = true;
  if (!S.raf) S.raf = requestAnimationFrame(frame);
}

function viewChanged() { changed({ dirty: false, comp: false }); S.need.pane = true; }

function frame() {
  const started = performance.now();
  S.raf = 0;
  const n = S.need;
  S.need = {};
  const rect = n.comp && !n.full && n.box ? boxRect(n.box, S.W, S.H) : null;
  if (n.comp && (n.full || rect)) composite(S.compCtx, S.layers, res, null, rect);
  if (n.comp) refreshModelTexture(rect);
  if (n.pane || (n.comp && !rect)) paintPane();
  else if (rect) paintPane(rect);
  if (n.glow) refreshGlow();
  if (n.overlay || n.comp || n.pane) paintOverlay();
  if (n.panel) renderSide();
  drawTopState();
  if (S.onFrame) S.onFrame(performance.now() - started);
}

function refreshGlow(force = false) {
  const now = performance.now();
  if (!force && S.drag && now - S.glowAt < GLOW_DRAG_MS) {
    clearTimeout(S.glowTimer);
    S.glowTimer = setTimeout(() => S && refreshGlow(true), GLOW_DRAG_MS);
    return;
  }
  S.glowAt = now;
  if (!S.viewer) return;
  const g = renderGlow(S.layers, res, S.W, S.H, S.glowAll, S.glowCanvas);
  S.glowCanvas = g || S.glowCanvas;
  S.viewer.setEmissive(g);
  S.viewer.emisK = g ? S.glowK : 0;
  S.viewer.night = S.night;
}

// The model's texture follows the composite: only the changed block while
// painting (and then at most every MODEL_DRAG_MS, outside the pane's frame),
// the whole texture otherwise.
function refreshModelTexture(rect) {
  if (!S.viewer || !S.modelTexture) return;
  if (rect) S.modelBox = unionBox(S.modelBox, [rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]]);
  else S.modelFull = true;
  if (!S.drag) { flushModelTexture(); return; }
  if (!S.texTimer) S.texTimer = setTimeout(() => S && flushModelTexture(), MODEL_DRAG_MS);
}

function flushModelTexture() {
  clearTimeout(S.texTimer);
  S.texTimer = 0;
  const r = !S.modelFull && S.modelBox ? boxRect(S.modelBox, S.W, S.H) : null;
  if (S.modelFull) S.viewer.updateTexture(S.comp);
  else if (r) S.viewer.updateTextureRect(S.compCtx.getImageData(r[0], r[1], r[2], r[3]).data, r[0], r[1], r[2], r[3]);
  S.modelFull = false;
  S.modelBox = null;
}

function paintPane(rect = null) {
  const c = $e('.ed-uv canvas.main');
  if (!c || !S.uvVisible) return;
  drawPane(c.getContext('2d'), S.view, S.comp, S.W, S.H, S.dpr, rect);
}

function paintOverlay() {
  const c = $e('.ed-uv canvas.over');
  if (!c || !S.uvVisible) return;
  const sel = selected();
  drawOverlay(c.getContext('2d'), S.view, {
    W: S.W, H: S.H, wire: S.showWire ? S.wire : null,
    sel: sel && isObject(sel) && S.tool === 'select' ? sel : null,
    ring: (S.tool === 'brush' || S.tool === 'eraser') && S.ring ? { ...S.ring, size: S.size } : null,
  }, S.dpr);
}

function resizePane() {
  const pane = $e('.ed-uv');
  if (!pane) return;
  const r = pane.getBoundingClientRect();
  S.uvVisible = r.width > 0 && r.height > 0;
  if (!S.uvVisible) return;
  for (const c of pane.querySelectorAll('canvas')) {
    c.width = Math.round(r.width * S.dpr);
    c.height = Math.round(r.height * S.dpr);
  }
  const fresh = fitView(r.width, r.height, S.W, S.H);
  if (!S.view || !S.viewFitted) S.view = fresh;
  else S.view = { ...S.view, fit: fresh.fit };
  S.viewFitted = true;
  S.paneSize = [r.width, r.height];
  viewChanged();
}

function refit() {
  if (!S.paneSize) return;
  S.view = fitView(S.paneSize[0], S.paneSize[1], S.W, S.H);
  viewChanged();
}

// ---------------------------------------------------------------------------
// Undo

function snapshot(cid = '') {
  const c = cid ? S.canvases.get(cid) : null;
  return { layers: S.layers.map(layerFields), sel: S.sel, cid, pixels: c ? copyCanvas(c) : null };
}

function record(kind = '', layerId = '', cid = '') {
  S.hist.push(snapshot(cid), kind, layerId);
}

function restore(step) {
  S.layers = step.layers.map((l) => ({ ...l }));
  S.sel = step.sel;
  if (step.cid && step.pixels) {
    const c = drawingCanvas(step.cid);
    const g = c.getContext('2d');
    g.clearRect(0, 0, c.width, c.height);
    g.drawImage(step.pixels, 0, 0);
  }
  changed({ panel: true });
}

function undo() {
  const top = S.hist.peekUndo();
  if (!top) return;
  restore(S.hist.undo(snapshot(top.cid)));
}

function redo() {
  const top = S.hist.peekRedo();
  if (!top) return;
  restore(S.hist.redo(snapshot(top.cid)));
}

// ---------------------------------------------------------------------------
// Layer operations

function addLayer(l, above = null) {
  const i = above ? S.layers.indexOf(above) + 1 : S.layers.length;
  S.layers.splice(Math.max(1, i), 0, l);
  S.sel = l.id;
}

function newDrawing() {
  record();
  const n = S.layers.filter(isDrawing).length + 1;
  const l = newLayer('raster', S.nextId++, { name: n > 1 ? `Zeichnung ${n}` : 'Zeichnung' });
  drawingCanvas(l.id);
  addLayer(l, selected());
  changed({ panel: true });
  return l;
}

function moveLayer(dir) {
  const l = selected();
  if (!l || l.kind === 'base') return;
  const i = S.layers.indexOf(l);
  const j = i + dir;
  if (j < 1 || j >= S.layers.length) return; // never below the base
  record();
  S.layers.splice(i, 1);
  S.layers.splice(j, 0, l);
  changed({ panel: true });
}

function duplicateLayer() {
  const l = selected();
  if (!l || l.kind === 'base') return;
  record();
  const copy = { ...layerFields(l), id: `L${S.nextId++}`, name: `${l.name} Kopie`.slice(0, 40) };
  if (isObject(copy)) { copy.x += 30; copy.y += 30; }
  if (isDrawing(l)) S.canvases.set(copy.id, copyCanvas(drawingCanvas(l.id)));
  addLayer(copy, l);
  changed({ panel: true });
}

function deleteLayer() {
  const l = selected();
  if (!l || l.kind === 'base') return;
  record();
  const i = S.layers.indexOf(l);
  S.layers.splice(i, 1);
  S.sel = S.layers[Math.min(i, S.layers.length - 1)].id;
  changed({ panel: true });
}

function setField(l, field, value, kind = 'edit') {
  if (l[field] === value) return;
  record(`${kind}:${field}`, l.id);
  l[field] = value;
  if (l.kind === 'text') measureText(S.compCtx, l);
  changed();
}

// ---------------------------------------------------------------------------
// Placing objects

function placeAt(kind, x, y, extra = {}) {
  record();
  const l = newLayer(kind, S.nextId++, { W: S.W, x, y, color: S.color, font: S.font, shape: S.shape, ...extra });
  if (kind === 'text') {
    l.text = extra.text || 'Text';
    measureText(S.compCtx, l);
  }
  addLayer(l);
  S.tool = 'select';
  changed({ panel: true });
  return l;
}

async function stampDesign(x, y) {
  const d = S.armed;
  if (!d) {
    toast('Wähle zuerst rechts unter „Designs“ ein Design.');
    return;
  }
  let aspect = 1;
  try {
    const img = designsMod && designsMod.loadImage ? await designsMod.loadImage(d.src) : await loadImg(srcUrl(d.src));
    aspect = (img.naturalWidth || img.width || 1) / (img.naturalHeight || img.height || 1);
    S.images.set(d.src, img);
  } catch { /* placed anyway; drawn once it loads */ }
  placeAt('image', x, y, { src: d.src, name: d.name || 'Design', aspect, tint: d.builtin ? S.color : 'none' });
}

// ---------------------------------------------------------------------------
// Pointer logic shared by the UV pane and the model

function paintTarget() {
  const l = selected();
  if (l && isDrawing(l)) {
    if (!l.vis) {
      toast('Diese Ebene ist ausgeblendet.');
      return null;
    }
    return l;
  }
  if (S.tool === 'eraser') {
    toast('Der Radierer arbeitet auf Zeichen-Ebenen. Wähle eine Zeichnung aus oder male zuerst etwas.');
    return null;
  }
  // A new drawing layer and the stroke form one undo step.
  const before = snapshot();
  const n = S.layers.filter(isDrawing).length + 1;
  const nl = newLayer('raster', S.nextId++, { name: n > 1 ? `Zeichnung ${n}` : 'Zeichnung' });
  drawingCanvas(nl.id);
  addLayer(nl, l);
  S.hist.push(before);
  S.skipRecord = true;
  S.need.panel = true;
  return nl;
}

function beginStroke(x, y, uv) {
  const l = paintTarget();
  if (!l) return false;
  if (!S.skipRecord) record('', '', l.id);
  S.skipRecord = false;
  const erase = S.tool === 'eraser';
  const c = drawingCanvas(l.id);
  const stroke = {
    layer: l, canvas: c, erase, last: [x, y], lastUV: uv, carry: 0,
    stamp: makeStamp(makeCanvas, S.size, S.hard, erase ? '#000000' : S.color),
  };
  if (S.bop < 1) { // stamps at full strength into a buffer, laid over the layer as it was
    stroke.start = copyCanvas(c);
    stroke.buffer = makeCanvas(S.W, S.H);
  }
  S.stroke = stroke;
  dab([[x, y]]);
  return true;
}

function dab(points) {
  const s = S.stroke;
  const r = s.stamp.width / 2 + 2;
  let box = null;
  for (const [x, y] of points) box = unionBox(box, [x - r, y - r, x + r, y + r]);
  if (!s.buffer) {
    drawStamps(s.canvas.getContext('2d'), s.stamp, points, s.erase);
  } else {
    drawStamps(s.buffer.getContext('2d'), s.stamp, points, false);
    const g = s.canvas.getContext('2d');
    g.save();
    g.beginPath();
    g.rect(box[0], box[1], box[2] - box[0], box[3] - box[1]);
    g.clip(); // only the part the new stamps touched
    g.globalCompositeOperation = 'copy';
    g.drawImage(s.start, 0, 0);
    g.globalCompositeOperation = s.erase ? 'destination-out' : 'source-over';
    g.globalAlpha = S.bop;
    g.drawImage(s.buffer, 0, 0);
    g.restore();
  }
  changed({ box });
}

function continueStroke(x, y, uv) {
  const s = S.stroke;
  if (uv && s.lastUV && seamJump(uv, s.lastUV)) { // across a seam: a new segment, no line over the texture
    s.last = [x, y];
    s.lastUV = uv;
    s.carry = 0;
    dab([[x, y]]);
    return;
  }
  const { points, carry } = strokePoints(s.last[0], s.last[1], x, y, S.size, s.carry);
  s.carry = carry;
  s.last = [x, y];
  s.lastUV = uv;
  if (points.length) dab(points);
}

function pickColour(x, y) {
  const px = S.compCtx.getImageData(clamp(Math.floor(x), 0, S.W - 1), clamp(Math.floor(y), 0, S.H - 1), 1, 1).data;
  const hex = `#${[px[0], px[1], px[2]].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  setColour(hex);
  S.tool = 'brush';
  changed({ dirty: false, comp: false, panel: true });
}

function setColour(hex) {
  S.color = hex;
  S.recent = [hex, ...S.recent.filter((c) => c !== hex)].slice(0, 8);
}

/**
 * A press at texture pixel (x, y). src: 'uv' or '3d'; uv: the model's
 * coordinates when on the model; scale: texture pixels per screen pixel.
 * Returns false when the press is not the editor's (the model turns instead).
 */
function pointerDown(x, y, src, e, uv = null, scale = 1) {
  const tool = S.tool;
  if (tool === 'brush' || tool === 'eraser') {
    if (!beginStroke(x, y, uv)) return true;
    S.drag = { kind: 'stroke' };
    return true;
  }
  if (tool === 'pick') { pickColour(x, y); return true; }
  if (tool === 'text') { placeAt('text', x, y, { text: 'Text' }); return true; }
  if (tool === 'shape') { placeAt('shape', x, y); return true; }
  if (tool === 'image') { stampDesign(x, y); return true; }
  if (tool === 'select') {
    const cur = selected();
    if (src === 'uv' && cur && isObject(cur) && cur.vis) {
      const h = handleAt(cur, x, y, scale);
      if (h) {
        record(`transform:${h.kind}`, cur.id);
        S.drag = { kind: h.kind, layer: cur };
        return true;
      }
    }
    const hit = topObjectAt(S.layers, x, y, scale);
    if (!hit) {
      if (src === '3d') return false;
      if (cur && isObject(cur)) { S.sel = S.layers[0].id; changed({ dirty: false, comp: false, panel: true }); }
      return true;
    }
    if (S.sel !== hit.id) { S.sel = hit.id; S.need.panel = true; }
    record('move', hit.id);
    S.drag = { kind: 'move', layer: hit, dx: x - hit.x, dy: y - hit.y, last: [x, y], src };
    changed({ dirty: false, comp: false, panel: true });
    return true;
  }
  return false; // orbit
}

function pointerMove(x, y, e, uv = null) {
  const d = S.drag;
  if (!d) return;
  if (d.kind === 'stroke') return continueStroke(x, y, uv);
  const l = d.layer;
  if (d.kind === 'move') {
    if (d.src === '3d' && moveJump(x - d.last[0], y - d.last[1], S.W, S.H)) return;
    d.last = [x, y];
    l.x = Math.round((x - d.dx) * 10) / 10;
    l.y = Math.round((y - d.dy) * 10) / 10;
  } else if (d.kind === 'rotate') {
    l.rot = rotationFor(l, x, y, e.shiftKey);
  } else if (d.kind === 'corner') {
    Object.assign(l, scaleFor(l, x, y, e.shiftKey));
    if (l.kind === 'text') measureText(S.compCtx, l);
  }
  changed();
}

function pointerUp() {
  if (!S || !S.drag) return;
  const wasStroke = S.drag.kind === 'stroke';
  S.drag = null;
  S.stroke = null;
  if (wasStroke) S.hist.cut();
  changed({ panel: true });
}

// ---------------------------------------------------------------------------
// UV pane input

function wireUVPane() {
  const pane = $e('.ed-uv');
  const over = pane.querySelector('canvas.over');
  let pan = null;
  const local = (e) => {
    const r = over.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  };
  over.addEventListener('pointerdown', (e) => {
    over.setPointerCapture(e.pointerId);
    const [px, py] = local(e);
    if (e.button === 1 || e.button === 2 || S.space || (S.tool === 'orbit' && e.button === 0)) {
      pan = { x: px, y: py };
      return;
    }
    if (e.button !== 0) return;
    const [x, y] = toTexture(S.view, px, py);
    pointerDown(x, y, 'uv', e, null, 1 / S.view.scale);
  });
  over.addEventListener('pointermove', (e) => {
    const [px, py] = local(e);
    if (pan) {
      S.view = panView(S.view, px - pan.x, py - pan.y);
      pan = { x: px, y: py };
      viewChanged();
      return;
    }
    const [x, y] = toTexture(S.view, px, py);
    S.ring = { x, y };
    if (S.drag) {
      pointerMove(x, y, e);
    } else if (S.tool === 'brush' || S.tool === 'eraser') {
      changed({ dirty: false, comp: false });
    }
  });
  const end = () => { pan = null; pointerUp(); };
  over.addEventListener('pointerup', end);
  over.addEventListener('pointercancel', end);
  over.addEventListener('pointerleave', () => { S.ring = null; changed({ dirty: false, comp: false }); });
  over.addEventListener('contextmenu', (e) => e.preventDefault());
  over.addEventListener('wheel', (e) => {
    e.preventDefault();
    const [px, py] = local(e);
    S.view = zoomView(S.view, px, py, e.deltaY);
    viewChanged();
  }, { passive: false });
}

// ---------------------------------------------------------------------------
// The model: painting through pickUV

function modelPoint(e) {
  const hit = S.viewer.pickUV(e.clientX, e.clientY);
  if (!hit) return null;
  const [x, y] = uvToPixel(hit.u, hit.v, S.W, S.H);
  return { x, y, uv: [hit.u - Math.floor(hit.u), hit.v - Math.floor(hit.v)] };
}

function wireModel() {
  const v = S.viewer;
  v.interceptor = (e) => {
    if (e.button !== 0 || e.altKey || e.shiftKey || S.tool === 'orbit') return false;
    const p = modelPoint(e);
    if (!p) return false; // beside the model the drag turns it
    const scale = S.W / Math.max(1, v.canvas.clientWidth);
    if (!pointerDown(p.x, p.y, '3d', e, p.uv, scale)) return false;
    if (!S.drag) return true;
    const move = (ev) => {
      const q = modelPoint(ev);
      if (!q) { if (S.stroke) S.stroke.lastUV = null; return; }
      if (S.stroke && !S.stroke.lastUV) { S.stroke.last = [q.x, q.y]; S.stroke.lastUV = q.uv; S.stroke.carry = 0; }
      pointerMove(q.x, q.y, ev, q.uv);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      pointerUp();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return true;
  };
}

// ---------------------------------------------------------------------------
// DOM

function buildDOM() {
  const t = texInfo();
  const root = document.createElement('div');
  root.className = 'ed';
  root.id = 'editor';
  // It covers the page: nothing behind it takes keys or opens over it.
  root.dataset.modal = '';
  root.innerHTML = `
    <div class="ed-top">
      <button data-act="back">‹ Zurück</button>
      <div class="ed-title"><b>Editor</b><span>${esc(S.item.name)} · ${esc(t ? t.name : '')}</span></div>
      <div class="seg ed-views" role="group" aria-label="Ansicht">
        <button data-view="3d">3D</button><button data-view="both">Beides</button><button data-view="uv">UV</button>
      </div>
      <label class="ed-check"><input type="checkbox" data-set="wire"> UV-Netz</label>
      <span class="grow"></span>
      <button data-act="undo">Rückgängig</button>
      <button data-act="redo">Wiederholen</button>
      <button data-act="save">Projekt speichern</button>
      <div class="ed-menu">
        <button data-act="menu" class="primary">Exportieren ▾</button>
        <div class="ed-menu-list" hidden>
          <button data-exp="write">In die .ytd schreiben</button>
          <button data-exp="png">Textur als PNG</button>
          <button data-exp="glow">Leucht-Maske als PNG</button>
          <button data-exp="restore">Original wiederherstellen</button>
        </div>
      </div>
    </div>
    <div class="ed-packs"></div>
    <div class="ed-body">
      <div class="ed-tools">${TOOLS.map(([k, label, key]) => `<button data-tool="${k}" title="${esc(`${label} (${key})`)}" aria-label="${esc(label)}">${esc(key)}</button>`).join('')}</div>
      <div class="ed-centre">
        <div class="ed-panes">
          <div class="ed-3d"><canvas></canvas><div class="ed-note muted" hidden>Kein 3D-Modell</div></div>
          <div class="ed-uv"><canvas class="main"></canvas><canvas class="over"></canvas><button data-act="fit" class="ed-fit">Einpassen</button></div>
        </div>
        <div class="ed-hint"></div>
      </div>
      <div class="ed-side">
        <div class="seg ed-tabs"><button data-tab="layers">Ebenen</button><button data-tab="designs">Designs</button></div>
        <div class="ed-panel"></div>
        <div class="ed-designs" hidden></div>
      </div>
    </div>
    <input type="file" class="ed-file" accept="image/*,.png,.jpg,.jpeg,.gif,.webp,.svg,.bmp" multiple hidden>`;
  document.body.appendChild(root);
  return root;
}

function drawTopState() {
  if (!S) return;
  for (const b of S.root.querySelectorAll('[data-tool]')) b.classList.toggle('on', b.dataset.tool === S.tool);
  for (const b of S.root.querySelectorAll('[data-view]')) b.classList.toggle('on', b.dataset.view === S.mode);
  for (const b of S.root.querySelectorAll('[data-tab]')) b.classList.toggle('on', b.dataset.tab === S.tab);
  $e('[data-act="undo"]').disabled = !S.hist.canUndo;
  $e('[data-act="redo"]').disabled = !S.hist.canRedo;
  const hint = HINTS[S.tool] || '';
  if ($e('.ed-hint').textContent !== hint) $e('.ed-hint').textContent = hint;
}

function setTool(tool) {
  if (!TOOLS.some(([k]) => k === tool)) return;
  S.tool = tool;
  changed({ dirty: false, comp: false, panel: true });
}

function setMode(mode) {
  S.mode = mode;
  S.root.classList.toggle('only-3d', mode === '3d');
  S.root.classList.toggle('only-uv', mode === 'uv');
  requestAnimationFrame(() => { if (S) { resizePane(); if (S.viewer) S.viewer.invalidate(); } });
}

// The side panel: drawing settings, the layer list and the selected layer's properties.
function renderSide() {
  if (!S) return;
  const panel = $e('.ed-panel');
  const sel = selected();
  const swatches = S.recent.map((c) => `<button class="ed-sw" data-colour="${esc(c)}" style="background:${esc(c)}" title="${esc(c)}"></button>`).join('');
  const rows = [...S.layers].reverse().map((l) => `
    <li class="ed-layer${l.id === S.sel ? ' on' : ''}" data-id="${esc(l.id)}">
      <button class="ed-eye${l.vis ? ' on' : ''}" data-lact="vis" title="Sichtbar">◉</button>
      <button class="ed-glow${l.glow ? ' on' : ''}" data-lact="glow" title="Leuchtet">✦</button>
      <span class="ed-lname">${esc(l.name)}</span><span class="muted">${esc(kindLabel(l))}</span>
    </li>`).join('');
  panel.innerHTML = `
    <section class="ed-settings">
      <div class="ed-row"><input type="color" data-set="color" value="${esc(S.color)}" aria-label="Farbe"><div class="ed-swatches">${swatches}</div></div>
      <label>Pinselgröße <input type="range" min="2" max="400" data-set="size" value="${S.size}"><span>${S.size}</span></label>
      <label>Härte <input type="range" min="0" max="1" step="0.05" data-set="hard" value="${S.hard}"></label>
      <label>Deckkraft <input type="range" min="0.05" max="1" step="0.05" data-set="bop" value="${S.bop}"></label>
      <label>Schrift <select data-set="font">${FONTS.map((f) => `<option${f === S.font ? ' selected' : ''}>${esc(f)}</option>`).join('')}</select></label>
      <label>Form <select data-set="shape">${SHAPES.map(([k, n]) => `<option value="${k}"${k === S.shape ? ' selected' : ''}>${esc(n)}</option>`).join('')}</select></label>
      <label class="ed-check"><input type="checkbox" data-set="glowAll"${S.glowAll ? ' checked' : ''}> Alle Ebenen leuchten</label>
      <label class="ed-check"><input type="checkbox" data-set="night"${S.night ? ' checked' : ''}> Nachtansicht</label>
      <label>Leuchtstärke <input type="range" min="0.2" max="3" step="0.1" data-set="glowK" value="${S.glowK}"></label>
    </section>
    <section>
      <div class="btn-row ed-lbtns">
        <button data-lop="new" title="Neue Zeichen-Ebene">+ Zeichnung</button>
        <button data-lop="up" title="Nach oben">▲</button>
        <button data-lop="down" title="Nach unten">▼</button>
        <button data-lop="dup" title="Duplizieren (Strg+D)">Kopie</button>
        <button data-lop="del" class="danger" title="Löschen">✕</button>
        <button data-lop="file">Bild einfügen …</button>
      </div>
      <ul class="ed-layers">${rows}</ul>
    </section>
    ${sel ? propsHTML(sel) : ''}`;
}

function kindLabel(l) {
  return { base: 'Textur', raster: 'Zeichnung', image: 'Design', text: 'Text', shape: 'Form' }[l.kind] || '';
}

function colourField(name, label, value, allowNone) {
  const none = !value || value === 'none';
  return `<label>${esc(label)} <input type="color" data-prop="${name}" value="${none ? '#ffffff' : esc(value)}"${none && allowNone ? ' class="none"' : ''}>${allowNone ? `<input type="checkbox" data-none="${name}"${none ? '' : ' checked'} title="an/aus">` : ''}</label>`;
}

function propsHTML(l) {
  const common = `
    <label>Name <input data-prop="name" maxlength="40" value="${esc(l.name)}"></label>
    <label>Deckkraft <input type="range" min="0" max="1" step="0.05" data-prop="op" value="${l.op}"></label>
    <label>Mischmodus <select data-prop="blend">${BLENDS.map(([k, n]) => `<option value="${k}"${k === l.blend ? ' selected' : ''}>${esc(n)}</option>`).join('')}</select></label>
    <label class="ed-check"><input type="checkbox" data-prop="glow"${l.glow ? ' checked' : ''}> Leuchtet</label>`;
  let own = '';
  if (l.kind === 'raster') own = '<button data-lop="clear">Zeichnung leeren</button>';
  if (l.kind === 'text') {
    own = `
      <label>Text <textarea data-prop="text" rows="2">${esc(l.text)}</textarea></label>
      <label>Schrift <select data-prop="font">${FONTS.map((f) => `<option${f === l.font ? ' selected' : ''}>${esc(f)}</option>`).join('')}</select></label>
      <label>Größe <input type="number" min="6" max="2000" data-prop="size" value="${l.size}"></label>
      <label class="ed-check"><input type="checkbox" data-prop="bold"${l.bold ? ' checked' : ''}> Fett</label>
      <label class="ed-check"><input type="checkbox" data-prop="italic"${l.italic ? ' checked' : ''}> Kursiv</label>
      ${colourField('color', 'Farbe', l.color, false)}
      ${colourField('stroke', 'Kontur', l.stroke, true)}
      <label>Konturbreite <input type="number" min="0" max="200" data-prop="strokeW" value="${l.strokeW}"></label>
      <label>Ausrichtung <select data-prop="align">${[['left', 'Links'], ['center', 'Mitte'], ['right', 'Rechts']].map(([k, n]) => `<option value="${k}"${k === l.align ? ' selected' : ''}>${n}</option>`).join('')}</select></label>
      <label>Zeichenabstand <input type="number" min="-50" max="200" data-prop="letter" value="${l.letter}"></label>`;
  }
  if (l.kind === 'shape') {
    own = `${colourField('fill', 'Füllung', l.fill, true)}${colourField('stroke', 'Kontur', l.stroke, true)}
      <label>Konturbreite <input type="number" min="0" max="400" data-prop="strokeW" value="${Math.round(l.strokeW)}"></label>
      <label>Eckenradius <input type="number" min="0" max="2000" data-prop="radius" value="${Math.round(l.radius)}"></label>`;
  }
  if (l.kind === 'image') own = colourField('tint', 'Einfärben', l.tint, true);
  if (isObject(l)) {
    own += `<label>Drehung <input type="number" step="0.1" data-prop="rot" value="${l.rot}"></label>
      <label class="ed-check"><input type="checkbox" data-prop="flip"${l.flip ? ' checked' : ''}> Spiegeln</label>`;
  }
  return `<section class="ed-props"><h3>${esc(kindLabel(l))}</h3>${common}${own}</section>`;
}

const NUMERIC = new Set(['op', 'size', 'strokeW', 'radius', 'letter', 'rot']);

function wireSide() {
  const panel = $e('.ed-panel');
  panel.addEventListener('click', (e) => {
    const sw = e.target.closest('[data-colour]');
    if (sw) { setColour(sw.dataset.colour); changed({ dirty: false, comp: false, panel: true }); return; }
    const lop = e.target.closest('[data-lop]');
    if (lop) return layerOp(lop.dataset.lop);
    const row = e.target.closest('.ed-layer');
    if (!row) return;
    const l = layerById(row.dataset.id);
    const act = e.target.closest('[data-lact]');
    if (act) {
      record(act.dataset.lact, l.id);
      l[act.dataset.lact] = !l[act.dataset.lact];
      changed({ panel: true });
      return;
    }
    S.sel = l.id;
    changed({ dirty: false, comp: false, panel: true });
  });
  const onField = (e, final) => {
    const el = e.target;
    if (el.dataset.set) {
      const k = el.dataset.set;
      let v = el.type === 'checkbox' ? el.checked : el.value;
      if (el.type === 'range') v = Number(v);
      if (k === 'color') { if (final) setColour(v); else S.color = v; } else S[k] = v;
      if (k === 'size' && el.nextElementSibling) el.nextElementSibling.textContent = v;
      if (k === 'glowAll' || k === 'night' || k === 'glowK') changed();
      else changed({ dirty: false, comp: false, panel: final && k === 'color' });
      return;
    }
    const l = selected();
    if (!l) return;
    if (el.dataset.none) {
      setField(l, el.dataset.none, el.checked ? panel.querySelector(`[data-prop="${el.dataset.none}"]`).value : 'none');
      if (final) S.need.panel = true;
      return;
    }
    const k = el.dataset.prop;
    if (!k) return;
    let v = el.type === 'checkbox' ? el.checked : el.value;
    if (NUMERIC.has(k)) { v = Number(v); if (!Number.isFinite(v)) return; }
    if (k === 'size') v = clamp(v, 6, 2000);
    if (k === 'name') v = String(v).slice(0, 40);
    if (el.type === 'color' && el.classList.contains('none')) return;
    setField(l, k, v);
    if (final && (k === 'name' || el.type === 'checkbox')) S.need.panel = true;
  };
  panel.addEventListener('input', (e) => onField(e, false));
  panel.addEventListener('change', (e) => onField(e, true));
}

function layerOp(op) {
  if (op === 'new') newDrawing();
  else if (op === 'up') moveLayer(1);
  else if (op === 'down') moveLayer(-1);
  else if (op === 'dup') duplicateLayer();
  else if (op === 'del') deleteLayer();
  else if (op === 'file') $e('.ed-file').click();
  else if (op === 'clear') {
    const l = selected();
    if (!l || !isDrawing(l)) return;
    record('', '', l.id);
    const c = drawingCanvas(l.id);
    c.getContext('2d').clearRect(0, 0, c.width, c.height);
    changed();
  }
}

// ---------------------------------------------------------------------------
// Designs tab

async function renderDesigns() {
  const box = $e('.ed-designs');
  const mod = await designs();
  if (!S) return;
  if (mod && mod.mountAssetBrowser && !S.browser) {
    try {
      if (mod.loadAssets) await mod.loadAssets();
      box.innerHTML = '';
      S.browser = mod.mountAssetBrowser(box, {
        onPick: (a) => {
          S.armed = { src: mod.assetSrc ? mod.assetSrc(a) : `/api/asset/${a.id}`, name: a.name, builtin: String(a.id).startsWith('b:') };
          S.tool = 'image';
          if (S.browser.setSelected) S.browser.setSelected(a.id);
          changed({ dirty: false, comp: false, panel: true });
        },
      });
      return;
    } catch { /* the store answered nothing usable: the empty state below */ }
  }
  if (S.browser) return;
  let list = [];
  try { list = await api('/api/assets'); } catch { list = []; }
  if (!S) return;
  if (!Array.isArray(list) || !list.length) {
    box.innerHTML = '<p class="muted ed-empty">Noch keine Designs.</p>';
    return;
  }
  box.innerHTML = `<div class="ed-dgrid">${list.map((a) => `<button class="ed-dtile" data-id="${esc(a.id)}" title="${esc(a.name)}"><img loading="lazy" alt="" src="/api/asset/${encodeURIComponent(a.id)}"><span>${esc(a.name)}</span></button>`).join('')}</div>`;
  box.onclick = (e) => {
    const b = e.target.closest('.ed-dtile');
    if (!b) return;
    const a = list.find((x) => x.id === b.dataset.id);
    S.armed = { src: `/api/asset/${a.id}`, name: a.name, builtin: false };
    for (const x of box.querySelectorAll('.ed-dtile')) x.classList.toggle('on', x === b);
    setTool('image');
  };
}

function setTab(tab) {
  S.tab = tab;
  $e('.ed-panel').hidden = tab !== 'layers';
  $e('.ed-designs').hidden = tab !== 'designs';
  if (tab === 'designs') renderDesigns();
  drawTopState();
}

// ---------------------------------------------------------------------------
// Files

async function addFiles(files, at) {
  let [x, y] = at || [S.W / 2, S.H / 2];
  for (const file of files) {
    const isImage = (file.type && file.type.startsWith('image/')) || /\.(png|jpe?g|gif|webp|svg|bmp)$/i.test(file.name);
    if (!isImage) { toast('Das ist keine Bilddatei.', true); continue; }
    try {
      const mod = await designs();
      let asset;
      if (mod && mod.uploadFile) {
        asset = await mod.uploadFile(file, 'Eigene');
      } else {
        const name = file.name.replace(/\.[^.]*$/, '');
        const r = await fetch(`/api/assets?name=${encodeURIComponent(name)}&cat=Eigene`, { method: 'POST', body: file });
        const data = await r.json().catch(() => null);
        if (!r.ok) throw new Error((data && data.error) || 'Hochladen fehlgeschlagen');
        asset = data;
      }
      S.armed = { src: `/api/asset/${asset.id}`, name: asset.name, builtin: false };
      await stampDesign(x, y);
      x += 40;
      y += 40;
    } catch (e) {
      toast(e.message || 'Hochladen fehlgeschlagen', true);
    }
  }
}

// ---------------------------------------------------------------------------
// Saving, write-back, export

async function dataURL(c) {
  return c.toDataURL('image/png');
}

async function projectDoc() {
  if (!S.baseURL) S.baseURL = await dataURL(S.base); // the base does not change while open
  const layers = [];
  for (const l of S.layers) {
    const f = layerFields(l);
    if (isDrawing(l)) f.data = await dataURL(drawingCanvas(l.id));
    layers.push(f);
  }
  return { v: 1, W: S.W, H: S.H, glowAll: S.glowAll, night: S.night, glowK: S.glowK, sel: S.sel, base: S.baseURL, layers };
}

async function saveProject(silent = false) {
  if (!S) return false;
  const st = S;
  try {
    const doc = await projectDoc();
    const r = await fetch(`/api/project/${encodeURIComponent(st.item.id)}/${st.f}/${st.t}`, {
      method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(doc),
    });
    if (!r.ok) {
      const data = await r.json().catch(() => null);
      throw new Error((data && data.error) || 'Speichern fehlgeschlagen');
    }
    st.dirty = false;
    if (!silent && S === st) toast('Projekt gespeichert.');
    return true;
  } catch (e) {
    if (S === st || !silent) toast(e.message || 'Speichern fehlgeschlagen', true);
    return false;
  }
}

async function writeBack() {
  const t = texInfo();
  if (!t || !WRITABLE.has(t.format)) {
    toast(`Das Format ${t ? t.format : ''} kann noch nicht zurückgeschrieben werden. Exportiere die Textur als PNG.`, true);
    return;
  }
  if (!window.confirm(`Die Textur „${t.name}“ in ${S.item.tex[S.f].name} überschreiben? Beim ersten Mal wird eine Sicherung angelegt.`)) return;
  const st = S;
  try {
    composite(st.compCtx, st.layers, res);
    const blob = await canvasBlob(st.comp);
    const r = await fetch(`/api/tex/${encodeURIComponent(st.item.id)}/${st.f}/${st.t}/write`, { method: 'POST', body: blob });
    const data = await r.json().catch(() => null);
    if (!r.ok) throw new Error((data && data.error) || `Fehler ${r.status}`);
    if (S === st) await saveProject(true);
    toast(`In die .ytd geschrieben.${data && data.newBackup ? ' Sicherung angelegt.' : ''}`);
    if (st.host.onWritten) st.host.onWritten();
  } catch (e) {
    toast(e.message, true);
  }
}

async function restoreOriginal() {
  if (!window.confirm('Die Sicherung der Datei zurückspielen? Alle zurückgeschriebenen Änderungen an dieser Datei gehen verloren.')) return;
  const st = S;
  try {
    await api(`/api/tex/${encodeURIComponent(st.item.id)}/${st.f}/restore`, {});
    toast('Original wiederhergestellt.');
    if (st.host.onWritten) st.host.onWritten();
  } catch (e) {
    toast(e.message, true);
  }
}

async function exportPNG() {
  composite(S.compCtx, S.layers, res);
  download(await canvasBlob(S.comp), `${downloadBase()}.png`);
}

async function exportGlow() {
  const c = renderGlowMask(S.layers, res, S.W, S.H, S.glowAll);
  if (!c) { toast('Keine Ebene leuchtet. Schalte „Leuchtet“ bei einer Ebene oder „Alle Ebenen leuchten“ ein.', true); return; }
  download(await canvasBlob(c), `${downloadBase()}_emissive.png`);
}

function wireTop() {
  const menu = $e('.ed-menu-list');
  S.root.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b) return;
    if (b.dataset.tool) return setTool(b.dataset.tool);
    if (b.dataset.view) return setMode(b.dataset.view);
    if (b.dataset.tab) return setTab(b.dataset.tab);
    if (b.dataset.exp) {
      menu.hidden = true;
      return { write: writeBack, png: exportPNG, glow: exportGlow, restore: restoreOriginal }[b.dataset.exp]();
    }
    switch (b.dataset.act) {
      case 'back': return closeEditor();
      case 'undo': return undo();
      case 'redo': return redo();
      case 'save': return saveProject();
      case 'menu': menu.hidden = !menu.hidden; return undefined;
      case 'fit': return refit();
      default: return undefined;
    }
  });
  $e('[data-set="wire"]').addEventListener('change', (e) => {
    S.showWire = e.target.checked;
    if (S.showWire && !S.wire && S.mesh) S.wire = buildWireframe(S.mesh, S.W, S.H);
    changed({ dirty: false, comp: false });
  });
  $e('.ed-file').addEventListener('change', (e) => {
    const files = [...e.target.files];
    e.target.value = '';
    addFiles(files);
  });
  S.root.addEventListener('dragover', (e) => e.preventDefault());
  S.root.addEventListener('drop', (e) => {
    e.preventDefault();
    const files = [...(e.dataTransfer ? e.dataTransfer.files : [])];
    if (!files.length) return;
    let at = null;
    const over = $e('.ed-uv canvas.over');
    const r = over.getBoundingClientRect();
    if (e.clientX >= r.left && e.clientX < r.right && e.clientY >= r.top && e.clientY < r.bottom) {
      at = toTexture(S.view, e.clientX - r.left, e.clientY - r.top);
    }
    addFiles(files, at);
  });
}

// ---------------------------------------------------------------------------
// Keyboard

// The editor's keys, unless the field with the focus uses the key itself or
// a dialog lies over the editor.
function onKey(e) {
  if (!S || keyTaken(e.target, e.key) || dialogOpen()) return;
  const k = e.key;
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl && (k === 'z' || k === 'Z')) { e.preventDefault(); return e.shiftKey ? redo() : undo(); }
  if (ctrl && (k === 'y' || k === 'Y')) { e.preventDefault(); return redo(); }
  if (ctrl && (k === 's' || k === 'S')) { e.preventDefault(); return saveProject(); }
  if (ctrl && (k === 'd' || k === 'D')) { e.preventDefault(); return duplicateLayer(); }
  if (ctrl || e.altKey) return undefined;
  if (k === ' ') { S.space = true; e.preventDefault(); return undefined; }
  if (k === 'Escape') {
    const menu = $e('.ed-menu-list');
    if (!menu.hidden) { menu.hidden = true; return undefined; }
    if (S.armed) { S.armed = null; if (S.tool === 'image') S.tool = 'select'; changed({ dirty: false, comp: false, panel: true }); return undefined; }
    S.sel = S.layers[0].id;
    return changed({ dirty: false, comp: false, panel: true });
  }
  if (k === 'Delete' || k === 'Backspace') { e.preventDefault(); return deleteLayer(); }
  if (k === '[' || k === ']') { S.size = nextBrushSize(S.size, k === ']'); return changed({ dirty: false, comp: false, panel: true }); }
  const l = selected();
  const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  if (arrows[k] && l && isObject(l)) {
    e.preventDefault();
    const step = e.shiftKey ? 10 : 1;
    record('nudge', l.id);
    l.x += arrows[k][0] * step;
    l.y += arrows[k][1] * step;
    return changed();
  }
  const tool = TOOLS.find(([, , key]) => key === k.toUpperCase());
  if (tool) {
    e.preventDefault(); // a focused list must not jump to an entry of that letter as well
    setTool(tool[0]);
  }
  return undefined;
}

function onKeyUp(e) {
  if (S && e.key === ' ') S.space = false;
}

// Closing or reloading the window cannot wait for the project to be saved:
// with unsaved changes the browser asks first.
function onBeforeUnload(e) {
  if (!S || !S.dirty) return;
  e.preventDefault();
  e.returnValue = '';
}

// ---------------------------------------------------------------------------
// Opening and closing

async function fetchBitmap(url) {
  const r = await fetch(url);
  if (!r.ok) {
    const data = await r.json().catch(() => null);
    throw new Error((data && data.error) || 'Textur nicht lesbar');
  }
  return createImageBitmap(await r.blob());
}

function baseCanvas(img) {
  const c = makeCanvas(img.width, img.height);
  c.getContext('2d').drawImage(img, 0, 0);
  return c;
}

// Takes a stored project when it fits this texture; false otherwise.
async function loadProject() {
  let doc;
  try {
    const r = await fetch(`/api/project/${encodeURIComponent(S.item.id)}/${S.f}/${S.t}`);
    if (!r.ok) return false;
    doc = await r.json();
  } catch {
    return false;
  }
  if (!doc || !Array.isArray(doc.layers) || !doc.layers.length || !doc.layers[0] || doc.layers[0].kind !== 'base') return false;
  let base = S.base;
  if (doc.base) {
    try { base = baseCanvas(await loadImg(doc.base)); } catch { return false; }
  }
  // A project of another size than the texture (or its own stored base) is left alone.
  if (doc.W !== S.W || doc.H !== S.H || base.width !== S.W || base.height !== S.H) return false;
  const canvases = new Map();
  let maxId = 0;
  for (const l of doc.layers) {
    const n = Number(String(l.id || '').replace(/^L/, ''));
    if (n > maxId) maxId = n;
    if (l.kind === 'raster') {
      const c = makeCanvas(doc.W, doc.H);
      if (l.data) {
        try { c.getContext('2d').drawImage(await loadImg(l.data), 0, 0); } catch { /* an empty drawing */ }
      }
      canvases.set(l.id, c);
    }
  }
  S.base = base;
  S.baseURL = doc.base || '';
  S.W = doc.W;
  S.H = doc.H;
  S.layers = doc.layers.map((l) => { const f = { ...l }; delete f.data; return f; });
  S.canvases = canvases;
  S.nextId = maxId + 1;
  S.sel = layerById(doc.sel) ? doc.sel : S.layers[0].id;
  S.glowAll = !!doc.glowAll;
  S.night = !!doc.night;
  S.glowK = Number(doc.glowK) || 1.2;
  return true;
}

/**
 * Opens the editor on texture t of texture file f of item. host: toast
 * (message, isError), onWritten () after a write-back or restore, onClose ().
 * opts.pack keeps a pack open (switching items).
 */
async function openEditor(item, f, t, host = {}, opts = {}) {
  if (S) await closeEditor(true);
  // Painting steps keep a copy of their drawing: they count with its pixels.
  const hist = createHistory({ costOf: (s) => (s && s.pixels ? s.pixels.width * s.pixels.height * 4 : 0) });
  S = {
    item, f, t, host, hist, W: 0, H: 0, layers: [], sel: '', tool: 'select', color: '#ffffff', recent: [...RECENT],
    size: 60, hard: 0.85, bop: 1, font: 'Impact', shape: 'rect', glowAll: false, night: false, glowK: 1.2,
    dirty: false, need: {}, raf: 0, canvases: new Map(), images: new Map(), nextId: 1, mode: 'both', tab: 'layers',
    dpr: Math.min(2, window.devicePixelRatio || 1), glowAt: 0, texTimer: 0, modelBox: null, modelFull: false, showWire: false, pack: opts.pack || null,
  };
  const st = S;
  st.root = buildDOM();
  st.root.classList.add('loading');
  let bmp;
  try {
    bmp = await fetchBitmap(`/api/tex/${encodeURIComponent(item.id)}/${f}/${t}?max=0`);
  } catch (e) {
    if (S === st) {
      toast(e.message || 'Textur nicht lesbar', true);
      await closeEditor(true);
    }
    return false;
  }
  if (S !== st) return false;
  st.base = baseCanvas(bmp);
  bmp.close();
  st.W = st.base.width;
  st.H = st.base.height;
  st.layers = [newLayer('base', st.nextId++)];
  st.sel = st.layers[0].id;
  designs(); // loads the design module in the background
  const notes = [];
  if (await loadProject()) notes.push('Gespeichertes Projekt geladen.');
  if (S !== st) return false;
  for (const l of st.layers) if (l.kind === 'text') measureText(makeCanvas(1, 1).getContext('2d'), l);
  st.comp = makeCanvas(st.W, st.H);
  // Said before anything is painted: a texture the browser cannot hold is not
  // opened, and a large one gets fewer undo steps.
  if (!holdsPixels(st.comp)) {
    toast(`Für diese Textur (${st.W}×${st.H}) reicht der Speicher des Browsers nicht. Exportiere sie als PNG.`, true);
    await closeEditor(true);
    return false;
  }
  const steps = paintSteps(st.W, st.H);
  if (steps < MAX_STEPS) notes.push(`Große Textur (${st.W}×${st.H}): „Rückgängig“ reicht hier für ${steps} Malschritte.`);
  st.compCtx = st.comp.getContext('2d', { willReadFrequently: false });

  // The model, when the item has one; without it the 3D pane says so.
  try {
    st.viewer = new Viewer($e('.ed-3d canvas'));
    st.modelTexture = Math.max(st.W, st.H) <= st.viewer.maxTextureSize;
    if (st.modelTexture) st.viewer.setTexture(st.comp);
    else notes.push(`Die 3D-Vorschau zeigt Texturen bis ${st.viewer.maxTextureSize} Pixel; das Modell bleibt hier ohne Textur.`);
    wireModel();
  } catch {
    st.viewer = null;
  }
  if (notes.length) toast(notes.join(' '));
  if (item.ydd && st.viewer) {
    fetch(`/api/mesh/${encodeURIComponent(item.id)}`).then(async (r) => {
      if (!r.ok || S !== st) return;
      st.mesh = parseMesh(await r.arrayBuffer());
      st.viewer.setMesh(st.mesh);
      st.root.dataset.model = 'ja'; // painting on the model is possible from now on
    }).catch(() => {});
  } else {
    $e('.ed-note').hidden = false;
  }
  wireTop();
  wireSide();
  wireUVPane();
  st.packBar = createPackBar({
    el: $e('.ed-packs'), item, f, t, pack: st.pack, toast,
    snapshot: () => (st.viewer ? st.viewer.snapshot() : null),
    switchTo: (it, ff, tt, pack) => switchItem(it, ff, tt, pack),
  });
  st.ro = new ResizeObserver(() => S === st && resizePane());
  st.ro.observe($e('.ed-uv'));
  document.addEventListener('keydown', onKey);
  document.addEventListener('keyup', onKeyUp);
  window.addEventListener('beforeunload', onBeforeUnload);
  st.timer = setInterval(() => { if (S === st && st.dirty && !st.drag) saveProject(true); }, AUTOSAVE_MS);
  st.root.classList.remove('loading');
  st.dirty = false;
  setMode('both');
  setTab('layers');
  changed({ dirty: false, panel: true });
  return true;
}

// Saves and closes the open editor, then opens it on another pack item.
// Nothing happens when the editor was closed or replaced meanwhile (a pack
// that finished loading after "‹ Zurück", a save that outlasted a close).
async function switchItem(item, f, t, pack) {
  const st = S;
  if (!st) return false;
  if (st.dirty) await saveProject(true);
  if (S !== st) return false;
  await closeEditor(true);
  return openEditor(item, f, t, st.host, { pack });
}

/** Closes the editor; saves first when changed, unless silent. */
async function closeEditor(silent = false) {
  if (!S) return;
  const st = S;
  if (!silent && st.dirty) await saveProject(true);
  if (S !== st) return;
  S = null;
  clearInterval(st.timer);
  clearTimeout(st.glowTimer);
  clearTimeout(st.texTimer);
  if (st.raf) cancelAnimationFrame(st.raf);
  if (st.ro) st.ro.disconnect();
  if (st.packBar) st.packBar.destroy();
  document.removeEventListener('keydown', onKey);
  document.removeEventListener('keyup', onKeyUp);
  window.removeEventListener('beforeunload', onBeforeUnload);
  if (st.viewer) st.viewer.destroy();
  st.root.remove();
  if (!silent && st.host.onClose) st.host.onClose();
}

const editorOpen = () => !!S;

/** The saved packs dialog; opening a pack opens its active item in the editor. */
function openPacksDialog(host) {
  return packsDialog({ toast: host.toast, open: (id) => openPack(id, host) });
}

/** Opens a saved pack at its active item. */
async function openPack(id, host) {
  const pack = await loadPack(id, host.toast);
  if (!pack) return false;
  const entry = pack.found[pack.doc.active] || pack.found.find((x) => x.item);
  if (!entry || !entry.item) {
    host.toast('Kein Teil dieses Pakets ist in der Bibliothek.', true);
    return false;
  }
  return openEditor(entry.item, entry.f, entry.t, host, { pack: pack.doc });
}

/** Measurement hook: fn(milliseconds the frame's work took) after every frame while set. */
function onEditorFrame(fn) { if (S) S.onFrame = fn; }

export { openEditor, closeEditor, editorOpen, openPacksDialog, openPack, saveProject, onEditorFrame };
