// The studio view: a full-window 3D room in which clothing is presented on
// figures, hangers and shelves. This module owns the view's state, the page
// elements, pointer and keys, drawing on demand and saving; the room
// templates, the catalogue, plates, scene rules and the ped dialog live in
// their own modules.
import { m4, MB, G, hex, clamp, buildMannequin, MANNEQUINS, FINISHES } from './studio-geo.js';
import { Engine } from './studio-gl.js';
import { ROOMS, FLOORS, STARTERS, roomOf, floorCanvas, buildRoom } from './studio-rooms.js';
import { PROPS, CATEGORIES, HANGERS, buildProp, addHanger } from './studio-props.js';
import { textCanvas, imageCanvas, buildPlate } from './studio-plate.js';
import {
  newSceneId, newObjId, readScene, normParams, History, cameraPreset, photoName, keepInRoom, snapToWall, snapHanging, restHeight,
} from './studio-scene.js';
import { openPedDialog, loadPed } from './studio-ped.js';
import { parseMesh } from './viewer.js';
import { api, keyTaken, dialogOpen } from './client.js';
import { slotLabel, genderLabel, titleOf } from './browse.js';
import { thumbImage } from './thumbs.js';
import { loadAssets, mountAssetBrowser, uploadFile, assetSrc, loadImage } from './designs.js';

const FIGURES = [{ id: 'gta_m', name: 'GTA-Person Mann' }, { id: 'gta_f', name: 'GTA-Person Frau' }, ...MANNEQUINS];
const TEXT_STYLES = [
  { name: 'Neon', color: '#7fb0ff', glow: 1, font: 'Bahnschrift' },
  { name: 'Gold', color: '#e0b45a', glow: 0, font: 'Impact' },
  { name: 'Weiß leuchtend', color: '#ffffff', glow: 0.9, font: 'Arial Black' },
  { name: 'Schwarz', color: '#16161a', glow: 0, font: 'Impact' },
  { name: 'Pink Neon', color: '#ff4fa0', glow: 1, font: 'Bahnschrift' },
];
const FONTS = ['Impact', 'Bahnschrift', 'Arial Black', 'Arial', 'Verdana', 'Georgia', 'Times New Roman', 'Courier New', 'sans-serif', 'serif'];
const KIND_NAMES = { prop: 'Möbel', text: '3D-Text', img: '3D-Bild', man: 'Figur', garment: 'Kleidung' };
// Body slots a worn garment of a slot covers.
const COVERS = { jbib: ['uppr'], uppr: ['uppr'], lowr: ['lowr'], feet: ['feet'], hand: ['hand'], head: ['head'], teef: ['teef'] };
const OPAQUE_SLOTS = ['jbib', 'uppr', 'lowr', 'feet', 'task', 'hand'];
const SKIN = [214 / 255, 176 / 255, 152 / 255];
const HINT = 'Ziehen: drehen · Rechts/Shift: schieben · Rad: zoomen · Objekt ziehen: verschieben (Shift: Höhe) · R: drehen · Entf: löschen';

let S = null; // the open studio, or null

const $ = (sel, root) => (root || S.root).querySelector(sel);
function el(tag, attrs = {}, ...kids) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (v !== false && v !== undefined && v !== null) e.setAttribute(k, v === true ? '' : v);
  }
  for (const k of kids) if (k) e.append(k);
  return e;
}

// ---- scene state ----

const snapshot = () => JSON.stringify({ room: S.scene.room, objs: S.scene.objs });
function edit(field = '') {
  S.hist.push(snapshot(), field);
}
function changed() {
  S.dirty = true;
  updateButtons();
  refreshList();
  requestRender();
  clearTimeout(S.autoTimer);
  if (S.docId) S.autoTimer = setTimeout(() => saveDoc(true), 2500);
}
function restore(snap) {
  const s = JSON.parse(snap);
  S.scene.room = s.room;
  S.scene.objs = s.objs;
  if (S.sel && !S.scene.objs.some((o) => o.id === S.sel)) S.sel = null;
  applyRoom();
  refreshInspector();
  changed();
}
function undo() {
  const s = S.hist.back(snapshot());
  if (s) restore(s);
}
function redo() {
  const s = S.hist.forward(snapshot());
  if (s) restore(s);
}
const byId = (id) => S.scene.objs.find((o) => o.id === id);

// ---- geometry cache ----

// Parts per key, built once per parameter set.
function cached(key, make) {
  if (!S.parts.has(key)) {
    let parts = [];
    try {
      parts = make();
    } catch (e) {
      S.opts.toast(e.message || String(e), true);
    }
    S.parts.set(key, parts);
  }
  return S.parts.get(key);
}
const up = (mesh, opts = {}) => Object.assign(S.engine.upload(mesh), opts);

function propParts(o) {
  const key = `prop:${o.k}:${JSON.stringify(o.p)}`;
  const built = S.anchors.get(key) || buildProp(o.k, o.p);
  S.anchors.set(key, built);
  return { parts: cached(key, () => [up(built.mesh)]), anchors: built };
}

function manParts(o) {
  if (o.k === 'gta_m' || o.k === 'gta_f') return gtaParts(o);
  return cached(`man:${o.k}:${o.p.finish}:${o.p.stand}`, () => {
    const mesh = buildMannequin(o.k, o.p.finish, o.p.stand);
    return mesh.verts ? [up(mesh)] : [];
  });
}

function plateParts(o) {
  const p = o.p;
  const key = o.t === 'text'
    ? `text:${p.text}:${p.font}:${p.bold}:${p.size}:${p.depth}:${p.side}:${p.glow}:${p.metal}:${p.color}`
    : `img:${p.src}:${p.h}:${p.depth}:${p.side}:${p.glow}:${p.metal}`;
  if (o.t === 'img' && !S.images.has(p.src)) {
    S.images.set(p.src, null);
    loadImage(p.src).then((img) => {
      S.images.set(p.src, img);
      requestRender();
    }).catch(() => S.opts.toast('Bild nicht ladbar', true));
    return [];
  }
  if (o.t === 'img' && !S.images.get(p.src)) return [];
  return cached(key, () => {
    let cv, H;
    if (o.t === 'text') {
      const t = textCanvas(p);
      cv = t.canvas;
      H = p.size * t.lines * 1.1;
    } else {
      cv = imageCanvas(S.images.get(p.src));
      H = p.h;
    }
    const plate = buildPlate(cv, H, p.depth, p.side, { glow: p.glow, metal: p.metal });
    const faces = up(plate.faces, { tex: S.engine.tex(cv), a2c: true, back: true, tint: o.t === 'text' ? [...hex(p.color), 1] : [1, 1, 1, 1] });
    return [up(plate.sides), faces];
  });
}

// An item's mesh and texture from the server, turned to face +z; kept per item ID.
function itemMesh(id, f, slot) {
  const key = `item:${id}:${f}`;
  if (S.items.has(key)) return S.items.get(key);
  const rec = { state: 'loading', parts: [], min: [0, 0, 0], max: [0, 0, 0] };
  S.items.set(key, rec);
  (async () => {
    try {
      const r = await fetch(`/api/mesh/${encodeURIComponent(id)}`);
      if (!r.ok) throw new Error((await r.json().catch(() => null))?.error || 'Teil nicht gefunden');
      const parsed = parseMesh(await r.arrayBuffer());
      let tex = null;
      const t = await fetch(`/api/tex/${encodeURIComponent(id)}/${f}/0?max=1024`);
      if (t.ok) tex = S.engine && S.engine.tex(await createImageBitmap(await t.blob()));
      if (!S) return;
      const mb = new MB();
      const turn = m4.trs(0, 0, 0, 0, 180, 0);
      for (const g of parsed.geoms) mb.add({ pos: g.pos, nrm: g.nrm, uv: g.uv, idx: g.idx }, turn, tex ? '#ffffff' : SKIN);
      const mesh = mb.done();
      const opaque = OPAQUE_SLOTS.includes(slot);
      rec.parts = [up(mesh, { tex, noA: opaque, a2c: !opaque })];
      rec.min = mesh.bmin;
      rec.max = mesh.bmax;
      rec.state = 'ok';
    } catch (e) {
      rec.state = 'missing';
      rec.err = e.message;
    }
    refreshList();
    requestRender();
  })();
  return rec;
}

function gtaParts(o) {
  const g = o.k === 'gta_f' ? 'f' : 'm';
  const list = (S.ped && S.ped[g]) || [];
  const worn = S.scene.objs.filter((w) => w.parent === o.id && w.t === 'garment').map((w) => w.p.slot);
  const hidden = new Set(worn.flatMap((s) => COVERS[s] || []));
  const parts = [];
  for (const bp of list) {
    if (hidden.has(bp.slot)) continue;
    parts.push(...itemMesh(bp.id, 0, 'uppr').parts);
  }
  return parts;
}

function garmentRec(o) {
  return itemMesh(o.p.id, o.p.f, o.p.slot);
}

// The matrix that places a garment's mesh relative to its object by mode.
function garmentOffset(o, rec) {
  const c = [(rec.min[0] + rec.max[0]) / 2, (rec.min[1] + rec.max[1]) / 2, (rec.min[2] + rec.max[2]) / 2];
  switch (o.p.mode) {
    case 'worn': return m4.identity();
    case 'hang': return m4.trs(-c[0], -rec.max[1] - 0.07, -c[2]);
    case 'stand': return m4.trs(-c[0], -rec.min[1], -c[2]);
    default: return m4.trs(-c[0], -c[1], -c[2]);
  }
}

const objMatrix = (o) => m4.trs(o.x, o.y, o.z, o.rx, o.ry, o.rz, o.s);

/** The world matrix of an object (worn garments follow their figure). */
function worldMatrix(o) {
  if (o.t === 'garment' && o.p.mode === 'worn' && o.parent) {
    const f = byId(o.parent);
    if (f) return objMatrix(f);
  }
  return objMatrix(o);
}

// Draw records of an object: [{part, m}] plus its local box.
function objectRecords(o) {
  const M = worldMatrix(o);
  const recs = [];
  let box = null;
  if (o.t === 'prop') {
    const { parts, anchors } = propParts(o);
    for (const part of parts) recs.push({ part, m: M });
    box = { min: anchors.mesh.bmin, max: anchors.mesh.bmax };
  } else if (o.t === 'man') {
    for (const part of manParts(o)) recs.push({ part, m: M });
    box = { min: [-0.3, -1, -0.2], max: [0.3, 0.8, 0.2] };
  } else if (o.t === 'text' || o.t === 'img') {
    const parts = plateParts(o);
    for (const part of parts) recs.push({ part, m: M });
    const b = parts[0] ? { min: parts[0].bmin, max: parts[0].bmax } : null;
    const f = parts[1] ? { min: parts[1].bmin, max: parts[1].bmax } : null;
    box = f || b || { min: [-0.3, 0, -0.05], max: [0.3, 0.4, 0.05] };
  } else if (o.t === 'garment') {
    const rec = garmentRec(o);
    if (rec.state === 'missing') {
      box = { min: [-0.2, -0.2, -0.2], max: [0.2, 0.2, 0.2] };
      recs.push({ part: missingPart(), m: m4.multiply(M, m4.trs(0, 0, 0, 0, 0, 0, 0.4)) });
    } else {
      const off = garmentOffset(o, rec);
      for (const part of rec.parts) recs.push({ part, m: m4.multiply(M, off) });
      const a = m4.point(off, rec.min), b = m4.point(off, rec.max);
      box = { min: a.map((v, i) => Math.min(v, b[i])), max: a.map((v, i) => Math.max(v, b[i])) };
      if (o.p.mode === 'hang') {
        const hw = o.p.hw || (o.p.slot === 'lowr' ? 0.3 : clamp(0.9 * (rec.max[0] - rec.min[0]), 0.12, 0.44));
        recs.push({ part: hangerPart(hw, o.p.hanger), m: M });
      }
    }
  }
  return { recs, box, M };
}

function missingPart() {
  return cached('missing', () => [up(new MB().add(G.box(), m4.identity(), '#c0392b', { a: 0.45, r: 0.5 }).done())])[0];
}
function hangerPart(w, kind) {
  const h = HANGERS[kind] || HANGERS.wood;
  return cached(`hanger:${w.toFixed(3)}:${kind}`, () => [up(addHanger(new MB(), w, h.c, { m: h.m, r: h.r }).done())])[0];
}

// ---- room ----

function applyRoom() {
  const R = roomOf(S.scene.room);
  S.R = R;
  const key = JSON.stringify([R.id, R.w, R.d, R.h, R.wall, R.floor, R.floorCol, R.light]);
  if (S.roomKey === key) return;
  S.roomKey = key;
  if (S.room) {
    S.engine.free(S.room.floor.part);
    S.engine.free(S.room.walls.part);
    S.engine.freeTex(S.room.floor.part.tex);
  }
  const built = buildRoom(R);
  const floor = up(built.floor, { tex: S.engine.tex(floorCanvas(R.floor, R.floorCol), true) });
  S.room = { floor: { part: floor, m: m4.identity() }, walls: { part: up(built.walls), m: m4.identity() }, lights: built.lights };
}

// ---- drawing ----

function requestRender() {
  if (!S || S.frame) return;
  S.frame = requestAnimationFrame(() => {
    if (!S) return;
    S.frame = 0;
    renderNow(false);
  });
}

function camera() {
  const c = S.scene.cam;
  const eye = [
    c.target[0] + c.dist * Math.sin(c.yaw) * Math.cos(c.pitch),
    c.target[1] + c.dist * Math.sin(c.pitch),
    c.target[2] + c.dist * Math.cos(c.yaw) * Math.cos(c.pitch),
  ];
  const aspect = S.engine.w / Math.max(1, S.engine.h);
  const view = m4.lookAt(eye, c.target);
  const proj = m4.perspective(c.fov, aspect, 0.05, 80);
  return { eye, view, proj, vp: m4.multiply(proj, view) };
}

// World-space anchors of every prop: carrying tops, rails and hooks.
function worldAnchors(except) {
  const out = { tops: [], rails: [], hooks: [] };
  for (const o of S.scene.objs) {
    if (o.t !== 'prop' || o.id === except || o.hidden) continue;
    const { anchors } = propParts(o);
    const M = objMatrix(o);
    for (const t of anchors.tops) {
      const a = m4.point(M, [t.x0, t.y, t.z0]), b = m4.point(M, [t.x1, t.y, t.z1]);
      const c = m4.point(M, [0, t.y, 0]);
      out.tops.push({ y: a[1], x0: Math.min(a[0], b[0]), x1: Math.max(a[0], b[0]), z0: Math.min(a[2], b[2]), z1: Math.max(a[2], b[2]),
        ...(t.r !== undefined ? { r: t.r * o.s, cx: c[0], cz: c[2] } : {}) });
    }
    for (const r of anchors.rails) out.rails.push({ a: m4.point(M, r.a), b: m4.point(M, r.b) });
    for (const h of anchors.hooks) out.hooks.push({ p: m4.point(M, h.p), ry: o.ry + h.ry });
  }
  return out;
}

function frameLights() {
  const R = S.R;
  const lights = [...S.room.lights];
  for (const o of S.scene.objs) {
    if (o.hidden) continue;
    if (o.t === 'prop') {
      const M = objMatrix(o);
      for (const l of propParts(o).anchors.lights) {
        lights.push({ p: m4.point(M, l.p), r: l.r * o.s, c: hex(l.c).map((v) => v ** 2.2 * l.s * 0.9 * R.light) });
      }
    } else if (o.t === 'text' && o.p.glow > 0.2) {
      const parts = plateParts(o);
      const w = parts[1] ? (parts[1].bmax[0] - parts[1].bmin[0]) * o.s : 1;
      const h = parts[1] ? (parts[1].bmax[1] - parts[1].bmin[1]) * o.s : 0.5;
      const M = objMatrix(o);
      lights.push({ p: m4.point(M, [0, h / 2 / o.s, 0.35 / o.s]), r: Math.max(2.2, 2 * w), c: hex(o.p.color).map((v) => v ** 2.2 * 0.8 * o.p.glow) });
    }
  }
  return lights.slice(0, 8);
}

/** Builds the scene record and draws it; photo mode leaves the selection out. */
function renderNow(photo) {
  const R = S.R;
  const cam = camera();
  const objects = [], shadows = [], lines = [];
  const selIds = new Set();
  if (!photo && S.sel) {
    selIds.add(S.sel);
    for (const o of S.scene.objs) if (o.parent === S.sel) selIds.add(o.id);
  }
  S.boxes = [];
  for (const o of S.scene.objs) {
    if (o.hidden) continue;
    const { recs, box, M } = objectRecords(o);
    const sel = selIds.has(o.id) ? 1 : 0;
    for (const r of recs) objects.push({ ...r, sel });
    if (box) {
      S.boxes.push({ id: o.id, M, box });
      const footY = m4.point(M, [0, box.min[1], 0])[1];
      if (footY < 1.1 && !(o.t === 'garment' && o.p.mode === 'worn') && (box.max[0] - box.min[0]) > 0.01) {
        const diag = Math.hypot(box.max[0] - box.min[0], box.max[2] - box.min[2]) * o.s;
        const rad = clamp(0.55 * diag, 0.12, 1.6);
        let a = clamp(0.5 - 0.4 * footY, 0.12, 0.5);
        if (R.refl > 0.4) a *= 0.6;
        shadows.push({ part: shadowPart(), m: m4.trs(o.x, 0.004, o.z, -90, 0, 0, rad * 2), a });
      }
      if (sel && o.id === S.sel) lines.push(...boxLines(M, box));
    }
  }
  const floorTint = R.refl > 0.01 ? [1, 1, 1, 1 - Math.min(0.85, R.refl)] : [1, 1, 1, 1];
  const scene = {
    bg: hex(R.bg), bloom: R.bloom,
    frame: {
      vp: cam.vp, eye: cam.eye, ambUp: hex(R.ambUp).map((v) => v ** 2.2 * R.light), ambDown: hex(R.ambDown).map((v) => v ** 2.2 * R.light),
      sunDir: [0.35, 0.8, 0.5], sunCol: hex(R.sun).map((v) => v ** 2.2 * 0.25 * R.light), lights: frameLights(),
    },
    floor: [{ ...S.room.floor, tint: floorTint }], walls: [S.room.walls], objects, shadows, lines, refl: R.refl,
  };
  S.engine.render(scene);
  S.lastStats = { ...S.engine.stats };
  S.renders++;
}

function shadowPart() {
  return cached('shadow', () => {
    // A disc whose alpha falls off towards the rim.
    const mb = new MB();
    const n = 32;
    const pos = [0, 0, 0], nrm = [0, 0, 1], idx = [];
    for (let i = 0; i < n; i++) {
      const a = (i / n) * Math.PI * 2;
      pos.push(0.5 * Math.cos(a), 0.5 * Math.sin(a), 0);
      nrm.push(0, 0, 1);
      idx.push(0, 1 + i, 1 + ((i + 1) % n));
    }
    mb.add({ pos, nrm, idx }, m4.identity(), '#000', {});
    const mesh = mb.done();
    for (let i = 1; i <= n; i++) mesh.mat[i * 8 + 6] = 0;
    return [up(mesh)];
  })[0];
}

function boxLines(M, box) {
  const part = cached('line', () => [up(new MB().add(G.box(), m4.identity(), '#5ec8ff', {}).done())])[0];
  const [a, b] = [box.min, box.max];
  const t = 0.008;
  const out = [];
  const edge = (p, q) => {
    const c = [(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2];
    const s = [Math.max(t, Math.abs(q[0] - p[0])), Math.max(t, Math.abs(q[1] - p[1])), Math.max(t, Math.abs(q[2] - p[2]))];
    out.push({ part, m: m4.multiply(M, m4.trs(c[0], c[1], c[2], 0, 0, 0, s[0], s[1], s[2])) });
  };
  for (const y of [a[1], b[1]]) {
    edge([a[0], y, a[2]], [b[0], y, a[2]]);
    edge([a[0], y, b[2]], [b[0], y, b[2]]);
    edge([a[0], y, a[2]], [a[0], y, b[2]]);
    edge([b[0], y, a[2]], [b[0], y, b[2]]);
  }
  for (const x of [a[0], b[0]]) for (const z of [a[2], b[2]]) edge([x, a[1], z], [x, b[1], z]);
  return out;
}

function resize() {
  const c = S.canvas;
  const r = c.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  S.engine.resize(Math.max(1, r.width * dpr), Math.max(1, r.height * dpr));
  requestRender();
}

// ---- placing objects ----

function settle(o, { dragged = false } = {}) {
  const R = S.R;
  if (o.t === 'garment' && o.p.mode === 'worn') return;
  const isWall = (o.t === 'prop' && PROPS[o.k] && PROPS[o.k].wall) || ((o.t === 'text' || o.t === 'img') && o.p.wall);
  if (isWall && dragged) snapToWall(o, R, 0.7, o.t === 'prop' ? 0 : o.p.depth / 2);
  if (o.t === 'prop' && PROPS[o.k] && PROPS[o.k].hanging) o.y = R.h;
  if (o.t === 'garment' && o.p.mode === 'hang') snapHanging(o, worldAnchors(o.id));
  const standing = o.t === 'man' || (o.t === 'garment' && o.p.mode === 'stand') || (o.t === 'prop' && PROPS[o.k] && PROPS[o.k].small);
  if (standing) {
    const base = o.t === 'man' ? o.y - o.s : o.y;
    const y = restHeight(o.x, o.z, base, worldAnchors(o.id).tops);
    o.y = o.t === 'man' ? y + o.s : y;
  }
  if (S.grid && dragged) {
    o.x = Math.round(o.x * 10) / 10;
    o.z = Math.round(o.z * 10) / 10;
  }
  keepInRoom(o, R);
}

function newObject(t, k, p = {}) {
  const R = S.R;
  const c = S.scene.cam.target;
  const o = {
    id: newObjId(), t, k,
    x: clamp(c[0] + (Math.random() - 0.5) * 0.5, -R.w / 2 + 0.5, R.w / 2 - 0.5),
    y: 0,
    z: clamp(c[2] + 0.6 + (Math.random() - 0.5) * 0.5, -R.d / 2 + 0.5, R.d / 2 - 0.3),
    rx: 0, ry: 0, rz: 0, s: 1, p: normParams(t, k, p),
  };
  if (t === 'man') o.y = 1;
  if (t === 'prop' && PROPS[k] && PROPS[k].wall) {
    o.y = PROPS[k].y;
    snapToWall(o, R, 100, 0);
  }
  if (t === 'prop' && PROPS[k] && PROPS[k].hanging && p.chain === undefined) {
    o.p.chain = Math.max(0.3, Math.round((R.h - 2.0) / 0.05) * 0.05);
  }
  return o;
}

function add(o, { select = true } = {}) {
  edit();
  settle(o);
  S.scene.objs.push(o);
  if (select) S.sel = o.id;
  refreshInspector();
  changed();
  return o;
}

function addFigure(k) {
  if ((k === 'gta_m' || k === 'gta_f') && !(S.ped && S.ped[k === 'gta_m' ? 'm' : 'f'].length)) {
    openPed();
    return;
  }
  add(newObject('man', k));
}

function addGarment(item, mode, hanger) {
  const p = { key: item.key, id: item.id, f: 0, mode, hanger, name: item.name, slot: item.slot, gender: item.gender, pack: item.pack };
  const figs = S.scene.objs.filter((o) => o.t === 'man');
  if (mode === 'auto') {
    if (item.slot === 'feet') p.mode = 'stand';
    else if (figs.length) p.mode = 'worn';
    else {
      p.mode = 'hang';
      S.opts.toast('Keine Figur im Studio – das Teil wird aufgehängt.');
    }
  }
  const o = newObject('garment', '', p);
  if (p.mode === 'worn') {
    let fig = byId(S.sel);
    if (!fig || fig.t !== 'man') {
      const c = S.scene.cam.target;
      fig = figs.sort((a, b) => Math.hypot(a.x - c[0], a.z - c[2]) - Math.hypot(b.x - c[0], b.z - c[2]))[0];
    }
    if (!fig) {
      o.p.mode = 'hang';
    } else {
      o.parent = fig.id;
      Object.assign(o, { x: fig.x, y: fig.y, z: fig.z });
      if (item.gender === 'f' && fig.k === 'male') S.opts.toast('Tipp: Für Damenkleidung die Figur „Frau“ verwenden.');
    }
  } else if (p.mode === 'hang') {
    o.y = 1.6;
  }
  add(o, { select: p.mode !== 'worn' });
}

function removeObj(id) {
  const o = byId(id);
  if (!o) return;
  edit();
  S.scene.objs = S.scene.objs.filter((x) => x.id !== id && x.parent !== id);
  if (S.sel === id) S.sel = null;
  refreshInspector();
  changed();
}

function duplicate(id) {
  const o = byId(id);
  if (!o) return;
  const c = JSON.parse(JSON.stringify(o));
  c.id = newObjId();
  c.x += 0.35;
  c.z += 0.25;
  if (c.t === 'garment' && c.p.mode === 'worn') {
    delete c.parent;
    c.p.mode = 'hang';
    c.y = 1.6;
  }
  add(c);
}

function starter(id) {
  if (S.scene.objs.length && !confirm('Die vorhandene Einrichtung wird ersetzt. Fortfahren?')) return;
  edit();
  S.scene.objs = [];
  for (const s of STARTERS[id] || []) {
    const o = newObject(s.t, s.k || '', s.p || {});
    Object.assign(o, { x: s.x, y: s.y, z: s.z, ry: s.ry || 0 });
    if (s.t === 'text') o.p.wall = true;
    S.scene.objs.push(o);
  }
  for (const o of S.scene.objs) settle(o);
  S.sel = null;
  refreshInspector();
  changed();
}

// ---- picking and pointer ----

function rayAt(ev) {
  const r = S.canvas.getBoundingClientRect();
  const x = ((ev.clientX - r.left) / r.width) * 2 - 1;
  const y = 1 - ((ev.clientY - r.top) / r.height) * 2;
  const cam = camera();
  const inv = m4.inverse(cam.vp);
  const a = m4.point(inv, [x, y, -1]), b = m4.point(inv, [x, y, 1]);
  const d = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
  const l = Math.hypot(...d);
  return { o: a, d: d.map((v) => v / l) };
}

// Nearest object whose (local) box the ray hits.
function pick(ev) {
  const ray = rayAt(ev);
  let best = null;
  for (const b of S.boxes || []) {
    const inv = m4.inverse(b.M);
    const o = m4.point(inv, ray.o);
    const d = m4.dir(inv, ray.d);
    let t0 = -Infinity, t1 = Infinity;
    for (let i = 0; i < 3; i++) {
      if (Math.abs(d[i]) < 1e-9) {
        if (o[i] < b.box.min[i] || o[i] > b.box.max[i]) { t0 = Infinity; break; }
        continue;
      }
      let ta = (b.box.min[i] - o[i]) / d[i], tb = (b.box.max[i] - o[i]) / d[i];
      if (ta > tb) [ta, tb] = [tb, ta];
      t0 = Math.max(t0, ta);
      t1 = Math.min(t1, tb);
    }
    if (t0 <= t1 && t1 > 0) {
      const wp = m4.point(b.M, [o[0] + d[0] * Math.max(t0, 0), o[1] + d[1] * Math.max(t0, 0), o[2] + d[2] * Math.max(t0, 0)]);
      const dist = Math.hypot(wp[0] - ray.o[0], wp[1] - ray.o[1], wp[2] - ray.o[2]);
      if (!best || dist < best.dist) best = { id: b.id, dist };
    }
  }
  if (!best) return null;
  const o = byId(best.id);
  return o && o.t === 'garment' && o.p.mode === 'worn' && o.parent ? o.parent : best.id;
}

function wirePointer() {
  const c = S.canvas;
  let drag = null;
  c.addEventListener('contextmenu', (e) => e.preventDefault());
  c.addEventListener('pointerdown', (e) => {
    c.setPointerCapture(e.pointerId);
    const id = pick(e);
    drag = { x: e.clientX, y: e.clientY, id, moved: false, button: e.button, shift: e.shiftKey, start: null };
  });
  c.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    if (!drag.moved && Math.hypot(dx, dy) <= 4) return;
    const cam = S.scene.cam;
    if (drag.id) {
      const o = byId(drag.id);
      if (!o) return;
      if (!drag.moved) { edit(); S.sel = o.id; refreshInspector(); }
      drag.moved = true;
      if (e.shiftKey) {
        const step = 0.006 * Math.max(1, 0.25 * cam.dist);
        o.y = clamp(o.y - (e.movementY || 0) * step, -0.5, S.R.h);
      } else {
        // Move in the object's horizontal plane under the pointer.
        const ray = rayAt(e);
        if (Math.abs(ray.d[1]) > 1e-4) {
          const t = (o.y - ray.o[1]) / ray.d[1];
          if (t > 0) { o.x = ray.o[0] + ray.d[0] * t; o.z = ray.o[2] + ray.d[2] * t; }
        }
      }
      settle(o, { dragged: true });
      for (const w of S.scene.objs) if (w.parent === o.id) Object.assign(w, { x: o.x, y: o.y, z: o.z });
      requestRender();
    } else {
      drag.moved = true;
      const mx = e.movementX || 0, my = e.movementY || 0;
      if (drag.button === 2 || drag.shift) {
        const k = cam.dist * 0.0015;
        cam.target[0] -= (Math.cos(cam.yaw) * mx) * k;
        cam.target[2] += (Math.sin(cam.yaw) * mx) * k;
        cam.target[1] = clamp(cam.target[1] + my * k, -1, S.R.h + 2);
      } else {
        cam.yaw -= mx * 0.0075;
        cam.pitch = clamp(cam.pitch + my * 0.0075, -0.2, 1.52);
      }
      requestRender();
    }
  });
  c.addEventListener('pointerup', () => {
    if (!drag) return;
    if (!drag.moved) {
      S.sel = drag.id || null;
      refreshInspector();
      refreshList();
      requestRender();
    } else if (drag.id) changed();
    drag = null;
  });
  c.addEventListener('wheel', (e) => {
    e.preventDefault();
    const cam = S.scene.cam;
    cam.dist = clamp(cam.dist * Math.exp(e.deltaY * 0.0012), 0.8, 30);
    requestRender();
  }, { passive: false });
  c.addEventListener('dblclick', (e) => {
    const id = pick(e);
    const o = id && byId(id);
    if (o) {
      S.scene.cam.target = [o.x, o.t === 'man' ? o.y : o.y + 0.5, o.z];
    } else setCamera('Vorne');
    requestRender();
  });
}

function onKey(e) {
  if (!S) return;
  if (keyTaken(e.target, e.key) || dialogOpen()) return;
  const ctrl = e.ctrlKey || e.metaKey;
  const k = e.key;
  const o = S.sel && byId(S.sel);
  if (ctrl && (k === 'z' || k === 'Z')) { e.preventDefault(); if (e.shiftKey) redo(); else undo(); return; }
  if (ctrl && (k === 'y' || k === 'Y')) { e.preventDefault(); redo(); return; }
  if (ctrl && (k === 's' || k === 'S')) { e.preventDefault(); saveDoc(false); return; }
  if (ctrl && (k === 'd' || k === 'D')) { e.preventDefault(); if (o) duplicate(o.id); return; }
  if (k === 'Escape') { S.sel = null; refreshInspector(); requestRender(); return; }
  if (!o) return;
  if (k === 'Delete' || k === 'Backspace') { e.preventDefault(); removeObj(o.id); return; }
  if (k === 'r' || k === 'R') { edit('ry:' + o.id); o.ry += e.shiftKey ? -15 : 15; settle(o); changed(); refreshInspector(); return; }
  const step = e.shiftKey ? 0.01 : 0.05;
  const moves = { ArrowLeft: [-step, 0, 0], ArrowRight: [step, 0, 0], ArrowUp: e.altKey ? [0, step, 0] : [0, 0, -step], ArrowDown: e.altKey ? [0, -step, 0] : [0, 0, step] };
  if (moves[k]) {
    e.preventDefault();
    edit('move:' + o.id);
    o.x += moves[k][0];
    o.y += moves[k][1];
    o.z += moves[k][2];
    settle(o);
    for (const w of S.scene.objs) if (w.parent === o.id) Object.assign(w, { x: o.x, y: o.y, z: o.z });
    changed();
  }
}

function setCamera(name) {
  S.scene.cam = cameraPreset(name, S.R);
  requestRender();
}

// ---- saving ----

async function saveDoc(silent) {
  if (!S) return false;
  clearTimeout(S.autoTimer);
  if (!S.docId) S.docId = newSceneId();
  const doc = { v: 1, name: S.scene.name, room: S.scene.room, objs: S.scene.objs, cam: S.scene.cam };
  try {
    const r = await fetch(`/api/doc/studios/${S.docId}`, { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(doc) });
    const j = await r.json().catch(() => null);
    if (!r.ok) throw new Error((j && j.error) || 'Speichern fehlgeschlagen');
    if (!S) return true;
    S.dirty = false;
    S.savedAt = new Date();
    updateButtons();
    const thumb = await thumbBlob();
    if (thumb) await fetch(`/api/doc/studios/${S.docId}/thumb`, { method: 'PUT', headers: { 'Content-Type': 'image/png' }, body: thumb });
    if (!silent && S) S.opts.toast('Studio gespeichert.');
    return true;
  } catch (e) {
    if (S) S.opts.toast(e.message || 'Speichern fehlgeschlagen', true);
    return false;
  }
}

// A 360 × 225 picture of the current view, scaled to cover and centred.
async function thumbBlob() {
  renderNow(true);
  const cv = document.createElement('canvas');
  cv.width = 360;
  cv.height = 225;
  const src = S.canvas;
  const k = Math.max(360 / src.width, 225 / src.height);
  const w = src.width * k, h = src.height * k;
  cv.getContext('2d').drawImage(src, (360 - w) / 2, (225 - h) / 2, w, h);
  requestRender();
  return new Promise((res) => cv.toBlob(res, 'image/png'));
}

/** Renders once at twice the view's size without the selection and downloads a PNG. */
async function savePhoto() {
  S.opts.toast('Foto wird gespeichert …');
  const r = S.canvas.getBoundingClientRect();
  const w = Math.round(r.width * 2), h = Math.round(r.height * 2);
  const before = [S.engine.w, S.engine.h];
  S.engine.resize(w, h);
  renderNow(true);
  const blob = await new Promise((res) => S.canvas.toBlob(res, 'image/png'));
  S.engine.resize(before[0], before[1]);
  renderNow(false);
  const a = el('a', { href: URL.createObjectURL(blob), download: photoName(S.scene.name) });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  return { w, h, size: blob.size };
}

/**
 * Saves a changed scene before it leaves the screen, also one that was never
 * saved (it gets its id now), so no way out of a scene loses it. False when
 * the save failed (its error is toasted) and the scene should stay.
 */
async function keepChanges() {
  return !S.dirty || saveDoc(true);
}

// Closing or reloading the window cannot wait for a save: the browser asks
// first while changes are not saved (a saved scene saves itself 2.5 s after
// the last change, a new one only when it leaves the screen).
function onBeforeUnload(e) {
  if (!S || !S.dirty) return;
  e.preventDefault();
  e.returnValue = '';
}

async function openDoc(id) {
  let text;
  try {
    const r = await fetch(`/api/doc/studios/${encodeURIComponent(id)}`);
    if (!r.ok) throw new Error('Studio nicht lesbar');
    text = await r.text();
  } catch {
    S.opts.toast('Studio nicht lesbar', true);
    return false;
  }
  let doc = null;
  try { doc = JSON.parse(text); } catch { doc = null; }
  const { scene, dropped } = readScene(doc);
  if (!scene) {
    S.opts.toast('Studio nicht lesbar', true);
    return false;
  }
  loadScene(scene, id);
  if (dropped.length) {
    // Nothing is written back until the user saves.
    S.opts.toast(`Nicht alles übernommen: ${dropped.slice(0, 3).join(' · ')}${dropped.length > 3 ? ` (+${dropped.length - 3})` : ''}`, true);
    S.dropped = dropped;
  }
  return true;
}

function loadScene(scene, id) {
  S.scene = scene;
  S.docId = id || null;
  S.hist = new History();
  S.sel = null;
  S.dirty = false;
  S.roomKey = '';
  applyRoom();
  if (!S.scene.cam) S.scene.cam = cameraPreset('Vorne', S.R);
  $('.st-name').value = scene.name;
  refreshInspector();
  refreshList();
  refreshRoomTab();
  updateButtons();
  requestRender();
}

function newScene() {
  loadScene({ v: 1, name: 'Mein Studio', room: { id: 'slat', o: {} }, objs: [], cam: null }, null);
  for (const s of STARTERS.slat) {
    const o = newObject(s.t, s.k || '', s.p || {});
    Object.assign(o, { x: s.x, y: s.y, z: s.z, ry: s.ry || 0 });
    S.scene.objs.push(o);
  }
  for (const o of S.scene.objs) settle(o);
  refreshList();
  requestRender();
}

async function openDocMenu() {
  const dlg = el('dialog', { class: 'st-dlg', id: 'stDocs' });
  const list = el('div', { class: 'st-doclist' }, el('p', { text: 'Lädt …' }));
  dlg.append(el('h3', { text: 'Meine Studios' }), list, el('div', { class: 'st-row' },
    el('button', { text: 'Neues Studio', onclick: async () => { dlg.close(); if (await keepChanges()) newScene(); } }),
    el('button', { text: 'Schließen', onclick: () => dlg.close() })));
  dlg.addEventListener('close', () => dlg.remove());
  S.root.append(dlg);
  dlg.showModal();
  try {
    const docs = await api('/api/docs/studios');
    list.innerHTML = docs.length ? '' : '<p class="st-empty">Noch keine gespeicherten Studios.</p>';
    for (const d of docs) {
      const row = el('div', { class: 'st-docrow' },
        d.thumb ? el('img', { src: `/api/doc/studios/${encodeURIComponent(d.id)}/thumb?t=${d.updated}`, alt: '' }) : el('span', { class: 'st-nothumb' }),
        el('span', { class: 'st-docname', text: d.name }),
        el('button', { text: 'Öffnen', onclick: async () => { dlg.close(); if (await keepChanges()) await openDoc(d.id); } }),
        el('button', { text: 'Löschen', class: 'st-danger', onclick: async () => {
          if (!confirm(`„${d.name}“ löschen?`)) return;
          await fetch(`/api/doc/studios/${encodeURIComponent(d.id)}`, { method: 'DELETE' });
          row.remove();
          if (S.docId === d.id) S.docId = null;
        } }));
      list.append(row);
    }
  } catch (e) {
    list.textContent = e.message;
  }
}

// ---- page ----

function updateButtons() {
  $('.st-undo').disabled = !S.hist.undo.length;
  $('.st-redo').disabled = !S.hist.redo.length;
  const t = S.savedAt;
  $('.st-saved').textContent = t ? `Gespeichert ${String(t.getHours()).padStart(2, '0')}:${String(t.getMinutes()).padStart(2, '0')}` : '';
}

function tile(label, onclick, thumbKey) {
  const b = el('button', { class: 'st-tile', onclick, title: label }, el('span', { class: 'st-thumb' }), el('span', { class: 'st-tlabel', text: label }));
  if (thumbKey) S.thumbQueue.push({ el: b.firstChild, key: thumbKey });
  return b;
}

// Catalogue thumbnails, one per idle slot.
function pumpThumbs() {
  if (!S || S.thumbTimer) return;
  const next = () => {
    if (!S) return; // the studio was closed meanwhile
    S.thumbTimer = 0;
    if (!S.thumbQueue.length) return;
    const { el: box, key } = S.thumbQueue.shift();
    if (box.isConnected) {
      try {
        let mesh;
        if (key.startsWith('prop:')) mesh = buildProp(key.slice(5), {}).mesh;
        else mesh = buildMannequin(key.slice(4));
        if (mesh.verts) {
          const part = S.engine.upload(mesh);
          const url = S.engine.thumb([{ part, m: m4.identity() }], { min: mesh.bmin, max: mesh.bmax });
          S.engine.free(part);
          box.style.backgroundImage = `url(${url})`;
        }
      } catch { /* a thumbnail is decoration */ }
    }
    S.thumbTimer = (window.requestIdleCallback || setTimeout)(next);
  };
  S.thumbTimer = (window.requestIdleCallback || setTimeout)(next);
}

function buildPage(host) {
  const root = el('div', { class: 'st-root' });
  const nameInput = el('input', { class: 'st-name', maxlength: 60, value: 'Mein Studio', oninput: (e) => { S.scene.name = e.target.value.slice(0, 60) || 'Mein Studio'; changed(); } });
  const top = el('div', { class: 'st-top' },
    el('button', { class: 'st-back', text: '‹ Zurück', onclick: () => closeStudio(false) }),
    el('b', { text: 'Studio' }), nameInput,
    el('button', { class: 'st-undo', text: 'Rückgängig', onclick: undo }),
    el('button', { class: 'st-redo', text: 'Wiederholen', onclick: redo }),
    ...['Vorne', 'Foto', 'Überblick', 'Oben'].map((n) => el('button', { class: 'st-cam', text: n, onclick: () => setCamera(n) })),
    el('label', { class: 'st-grid' }, el('input', { type: 'checkbox', onchange: (e) => { S.grid = e.target.checked; } }), 'Raster'),
    el('span', { class: 'st-saved' }),
    el('button', { class: 'st-docs', text: 'Studios ▾', onclick: openDocMenu }),
    el('button', { class: 'st-photo', text: 'Foto speichern', onclick: () => savePhoto() }),
    el('button', { class: 'st-save primary', text: 'Speichern', onclick: () => saveDoc(false) }));
  const tabs = [['rooms', 'Räume'], ...CATEGORIES.map((c) => [c.id, c.name]), ['figs', 'Figuren'], ['text', 'Text'], ['imgs', 'Bilder'], ['clothes', 'Kleidung']];
  const tabBar = el('div', { class: 'st-tabs' }, ...tabs.map(([id, n]) => el('button', { 'data-tab': id, text: n, onclick: () => showTab(id) })));
  const left = el('div', { class: 'st-left' }, tabBar, el('div', { class: 'st-pane' }));
  const canvas = el('canvas', { class: 'st-canvas', tabindex: 0 });
  const mid = el('div', { class: 'st-mid' }, canvas, el('div', { class: 'st-hint', text: HINT }));
  const right = el('div', { class: 'st-right' }, el('div', { class: 'st-insp' }), el('h4', { text: 'Im Studio' }), el('div', { class: 'st-list' }));
  root.append(top, el('div', { class: 'st-body' }, left, mid, right));
  host.append(root);
  return { root, canvas };
}

function dropDesigns() {
  if (S.designs) S.designs.destroy();
  S.designs = null;
}

function showTab(id) {
  S.tab = id;
  for (const b of S.root.querySelectorAll('.st-tabs button')) b.classList.toggle('active', b.dataset.tab === id);
  const pane = $('.st-pane');
  dropDesigns();
  pane.innerHTML = '';
  S.thumbQueue = [];
  if (id === 'rooms') {
    pane.append(el('div', { class: 'st-tiles' }, ...ROOMS.map((r) => {
      const b = tile(r.name, () => { edit('room'); S.scene.room = { id: r.id, o: {} }; applyRoom(); refreshRoomTab(); changed(); });
      b.firstChild.style.background = `linear-gradient(135deg, ${r.wall}, ${r.floorCol})`;
      b.title = r.desc;
      return b;
    })), el('div', { class: 'st-roomform' }), el('button', { class: 'st-starter', text: 'Mit Beispiel', onclick: () => starter(S.scene.room.id) }));
    refreshRoomTab();
  } else if (CATEGORIES.some((c) => c.id === id)) {
    pane.append(el('div', { class: 'st-tiles' }, ...Object.entries(PROPS).filter(([, p]) => p.cat === id)
      .map(([k, p]) => tile(p.name, () => add(newObject('prop', k)), `prop:${k}`))));
  } else if (id === 'figs') {
    pane.append(el('div', { class: 'st-tiles' }, ...FIGURES.map((f) => tile(f.name, () => addFigure(f.id),
      f.id.startsWith('gta') || f.id === 'ghost' ? null : `man:${f.id}`))),
    el('button', { class: 'st-pedbtn', text: 'Körperteile verwalten …', onclick: openPed }));
  } else if (id === 'text') {
    const input = el('textarea', { class: 'st-newtext', maxlength: 120, rows: 2 });
    input.value = 'VESK STUDIO';
    const addText = (style) => add(newObject('text', '', { text: input.value || 'VESK STUDIO', ...(style || {}), wall: false }));
    pane.append(input, el('div', { class: 'st-tiles' }, ...TEXT_STYLES.map((s) => {
      const b = tile(s.name, () => addText({ color: s.color, glow: s.glow, font: s.font }));
      b.firstChild.style.background = s.color;
      return b;
    })), el('button', { class: 'st-addtext primary', text: 'Text hinzufügen', onclick: () => addText(null) }));
  } else if (id === 'imgs') {
    pane.append(...designsPane());
  } else if (id === 'clothes') {
    pane.append(...clothesPane());
  }
  pumpThumbs();
}

// Pictures for 3D plates: the design library (the user's own designs and the
// built-in shapes); uploads from here go to the category "Studio".
function designsPane() {
  const file = el('input', { type: 'file', accept: 'image/*', onchange: (e) => uploadDesign(e.target.files[0]) });
  const box = el('div', { class: 'st-designs' });
  S.designs = mountAssetBrowser(box, { onPick: (a) => add(newObject('img', '', { src: assetSrc(a) })) });
  loadAssets();
  return [el('label', { class: 'st-upload' }, 'Bild hochladen …', file), box];
}

async function uploadDesign(f) {
  if (!f) return;
  try {
    const a = await uploadFile(f, 'Studio');
    if (S) add(newObject('img', '', { src: assetSrc(a) }));
  } catch (e) {
    if (S) S.opts.toast(e.message, true);
  }
}

function clothesPane() {
  const search = el('input', { class: 'st-csearch', placeholder: 'Kleidung suchen', type: 'search' });
  const mode = el('select', { class: 'st-cmode' }, ...[['auto', 'Automatisch'], ['worn', 'Anziehen'], ['hang', 'Aufhängen'], ['stand', 'Hinstellen'], ['free', 'Frei']]
    .map(([v, n]) => el('option', { value: v, text: n })));
  const hanger = el('select', { class: 'st-changer' }, ...[['wood', 'Holz'], ['black', 'Schwarz'], ['chrome', 'Chrom'], ['gold', 'Gold'], ['white', 'Weiß']]
    .map(([v, n]) => el('option', { value: v, text: n })));
  const list = el('div', { class: 'st-clist' }, el('p', { text: 'Lädt …' }));
  const draw = () => {
    const q = search.value.toLowerCase().split(/\s+/).filter(Boolean);
    const text = (it) => `${it.name} ${titleOf(it)} ${it.pack} ${it.slot} ${slotLabel(it.slot)} ${genderLabel(it.gender)}`.toLowerCase();
    const items = (S.library || []).filter((it) => q.every((w) => text(it).includes(w)));
    list.innerHTML = '';
    if (!items.length) list.append(el('p', { class: 'st-empty', text: 'Keine passenden Teile in der Bibliothek.' }));
    // Each row: the thumbnail, the title and, in words, type, pack and gender.
    for (const it of items.slice(0, 300)) {
      list.append(el('button', { class: 'st-citem', 'data-id': it.id, onclick: () => addGarment(it, mode.value, hanger.value) },
        thumbImage(it, 'st-cthumb'),
        el('div', { class: 'st-ctext' },
          el('b', { text: titleOf(it) }),
          el('span', { text: `${slotLabel(it.slot)} · ${it.pack || 'Ohne Paket'} · ${genderLabel(it.gender)}` }))));
    }
  };
  search.addEventListener('input', draw);
  loadLibrary().then(draw);
  return [search, el('div', { class: 'st-row' }, mode, hanger), list];
}

async function loadLibrary() {
  const [items, work] = await Promise.all([api('/api/items').catch(() => []), api('/api/work').catch(() => ({ items: [] }))]);
  const usable = (it) => !it.err && it.ydd && it.tex && it.tex.length && !it.prop;
  if (S) S.library = [...items, ...(work.items || [])].filter(usable);
  return S && S.library;
}

function refreshRoomTab() {
  const form = S && S.tab === 'rooms' && $('.st-roomform');
  if (!form) return;
  const R = S.R;
  const o = S.scene.room.o;
  const set = (k, v) => { edit(`room:${k}`); o[k] = v; applyRoom(); changed(); };
  const num = (k, label, lo, hi, step, val) => el('label', {}, label,
    el('input', { type: 'number', min: lo, max: hi, step, value: val, 'data-k': k, onchange: (e) => set(k, Number(e.target.value)) }));
  const range = (k, label, lo, hi, val) => el('label', {}, label,
    el('input', { type: 'range', min: lo, max: hi, step: 0.05, value: val, 'data-k': k, oninput: (e) => set(k, Number(e.target.value)) }));
  form.innerHTML = '';
  form.append(el('p', { class: 'st-desc', text: `${R.name}: ${R.desc}` }),
    num('w', 'Breite (m)', 3, 16, 0.5, R.w), num('d', 'Tiefe (m)', 3, 16, 0.5, R.d), num('h', 'Höhe (m)', 2.4, 6, 0.1, R.h),
    el('label', {}, 'Wandfarbe', el('input', { type: 'color', value: R.wall.length === 4 ? `#${[...R.wall.slice(1)].map((c) => c + c).join('')}` : R.wall, onchange: (e) => set('wall', e.target.value) })),
    el('label', {}, 'Boden', el('select', { onchange: (e) => set('floor', e.target.value) }, ...FLOORS.map((f) => el('option', { value: f, text: f, selected: f === R.floor })))),
    el('label', {}, 'Bodenfarbe', el('input', { type: 'color', value: R.floorCol, onchange: (e) => set('floorCol', e.target.value) })),
    range('refl', 'Spiegelung', 0, 0.9, R.refl), range('light', 'Lichtstärke', 0.2, 2.5, R.light), range('bloom', 'Leuchten (Bloom)', 0, 2, R.bloom));
}

function refreshList() {
  if (!S) return;
  const list = $('.st-list');
  list.innerHTML = '';
  for (const o of S.scene.objs) {
    let label = KIND_NAMES[o.t];
    let extra = '';
    if (o.t === 'prop') label = PROPS[o.k].name;
    else if (o.t === 'man') label = (FIGURES.find((f) => f.id === o.k) || {}).name || 'Figur';
    else if (o.t === 'text') label = `3D-Text „${o.p.text.split('\n')[0].slice(0, 24)}“`;
    else if (o.t === 'garment') {
      label = o.p.name || 'Kleidung';
      const rec = S.items.get(`item:${o.p.id}:${o.p.f}`);
      if (rec && rec.state === 'missing') extra = ' (fehlt)';
    }
    const row = el('div', { class: `st-li${o.id === S.sel ? ' sel' : ''}${extra ? ' missing' : ''}${o.parent ? ' worn' : ''}`, 'data-id': o.id },
      el('span', { text: label + extra, onclick: () => { S.sel = o.id; refreshInspector(); refreshList(); requestRender(); } }),
      el('button', { class: 'st-eye', title: o.hidden ? 'Einblenden' : 'Ausblenden', text: o.hidden ? '◌' : '●', onclick: () => { edit(); o.hidden = !o.hidden || undefined; changed(); } }));
    list.append(row);
  }
}

function refreshInspector() {
  if (!S) return;
  const box = $('.st-insp');
  box.innerHTML = '';
  const o = S.sel && byId(S.sel);
  if (!o) {
    box.append(el('p', { class: 'st-empty', text: 'Nichts ausgewählt. Klicke ein Objekt an.' }));
    return;
  }
  const field = (label, input) => el('label', {}, label, input);
  const setP = (k, v) => { edit(`p:${o.id}:${k}`); o.p[k] = v; o.p = normParams(o.t, o.k, o.p); settle(o); changed(); };
  const numIn = (val, lo, hi, step, on) => el('input', { type: 'number', min: lo, max: hi, step, value: Math.round(val * 1000) / 1000, onchange: (e) => on(Number(e.target.value)) });
  const title = o.t === 'prop' ? PROPS[o.k].name : KIND_NAMES[o.t];
  box.append(el('h4', { text: title }));
  box.append(field('Drehung (°)', numIn(o.ry, -360, 360, 5, (v) => { edit(`ry:${o.id}`); o.ry = v; settle(o); changed(); })),
    field('Größe', numIn(o.s, 0.2, 3, 0.05, (v) => { edit(`s:${o.id}`); o.s = clamp(v || 1, 0.2, 3); changed(); })),
    field('Höhe (m)', numIn(o.y, -0.5, S.R.h, 0.05, (v) => { edit(`y:${o.id}`); o.y = v; changed(); })));
  if (o.t === 'prop') {
    for (const p of PROPS[o.k].params) {
      if (p.type === 'num') box.append(field(p.label, numIn(o.p[p.k], p.min, p.max, p.step, (v) => setP(p.k, v))));
      else if (p.type === 'col') box.append(field(p.label, el('input', { type: 'color', value: o.p[p.k], onchange: (e) => setP(p.k, e.target.value) })));
      else box.append(field(p.label, el('select', { onchange: (e) => setP(p.k, e.target.value) }, ...p.options.map((x) => el('option', { value: x, text: x, selected: x === o.p[p.k] })))));
    }
  } else if (o.t === 'man') {
    if (!o.k.startsWith('gta')) {
      box.append(el('div', { class: 'st-swatches' }, ...FINISHES.map((f) => el('button', { class: 'st-sw', title: f.name, style: `background:${f.c}`, onclick: () => setP('finish', f.c) }))));
    }
  } else if (o.t === 'text') {
    box.append(field('Text', el('textarea', { maxlength: 120, rows: 2, class: 'st-ptext', onchange: (e) => setP('text', e.target.value.slice(0, 120)) }, document.createTextNode(o.p.text))),
      field('Schrift', el('select', { onchange: (e) => setP('font', e.target.value) }, ...FONTS.map((f) => el('option', { value: f, text: f, selected: f === o.p.font })))),
      field('Farbe', el('input', { type: 'color', value: o.p.color, onchange: (e) => setP('color', e.target.value) })),
      field('Schriftgröße (m)', numIn(o.p.size, 0.1, 2.5, 0.05, (v) => setP('size', v))),
      field('Tiefe (m)', numIn(o.p.depth, 0.005, 0.4, 0.005, (v) => setP('depth', v))),
      field('Leuchten', numIn(o.p.glow, 0, 1, 0.05, (v) => setP('glow', v))),
      field('Metall', numIn(o.p.metal, 0, 1, 0.05, (v) => setP('metal', v))),
      field('Seitenfarbe', el('input', { type: 'color', value: o.p.side, onchange: (e) => setP('side', e.target.value) })),
      field('Fett', el('input', { type: 'checkbox', checked: o.p.bold, onchange: (e) => setP('bold', e.target.checked) })));
  } else if (o.t === 'img') {
    box.append(field('Höhe des Bildes (m)', numIn(o.p.h, 0.1, 3, 0.05, (v) => setP('h', v))),
      field('Tiefe (m)', numIn(o.p.depth, 0.005, 0.3, 0.005, (v) => setP('depth', v))),
      field('Leuchten', numIn(o.p.glow, 0, 1, 0.05, (v) => setP('glow', v))));
  } else if (o.t === 'garment') {
    const rec = S.items.get(`item:${o.p.id}:${o.p.f}`);
    if (rec && rec.state === 'missing') box.append(el('p', { class: 'st-warn', text: `Dieses Teil fehlt in der Bibliothek (${o.p.name}).` }));
    box.append(el('p', { class: 'st-desc', text: `${o.p.name} · ${o.p.pack} · ${o.p.slot}` }),
      field('Bügel', el('select', { onchange: (e) => setP('hanger', e.target.value) }, ...Object.keys(HANGERS).map((h) => el('option', { value: h, text: h, selected: h === o.p.hanger })))));
  }
  const wallable = (o.t === 'prop' && PROPS[o.k].wall) || o.t === 'text' || o.t === 'img';
  box.append(el('div', { class: 'st-row' },
    wallable ? el('button', { text: 'An die Wand', onclick: () => {
      edit();
      if (o.t !== 'prop') o.p.wall = true;
      snapToWall(o, S.R, 1000, o.t === 'prop' ? 0 : o.p.depth / 2);
      changed();
    } }) : null,
    el('button', { text: 'Duplizieren', onclick: () => duplicate(o.id) }),
    el('button', { class: 'st-danger st-del', text: 'Löschen', onclick: () => removeObj(o.id) })));
}

async function openPed() {
  await openPedDialog({ root: S.root, toast: S.opts.toast, onChange: (ped) => { if (S) { S.ped = ped; requestRender(); } } });
}

// ---- open and close ----

/** Opens the studio in host (an element); docId opens a saved scene. */
async function openStudio(host, docId, opts = {}) {
  if (S) await closeStudio(false);
  host.innerHTML = '';
  const { root, canvas } = buildPage(host);
  let engine;
  try {
    engine = new Engine(canvas);
  } catch (e) {
    root.innerHTML = '';
    root.append(el('p', { class: 'st-err', text: e.message }));
    (opts.toast || (() => {}))(e.message, true);
    return;
  }
  S = {
    host, root, canvas, engine, opts: { toast: opts.toast || (() => {}), onClose: opts.onClose || (() => {}) },
    parts: new Map(), anchors: new Map(), items: new Map(), images: new Map(), thumbQueue: [],
    hist: new History(), sel: null, dirty: false, docId: null, savedAt: null, grid: false, tab: 'rooms',
    renders: 0, frame: 0, ped: null, library: null,
  };
  S.keys = (e) => onKey(e);
  window.addEventListener('keydown', S.keys);
  window.addEventListener('beforeunload', onBeforeUnload);
  S.ro = new ResizeObserver(() => resize());
  S.ro.observe(canvas);
  wirePointer();
  newScene();
  if (docId && !(await openDoc(docId))) newScene();
  showTab('rooms');
  resize();
  loadPed().then((ped) => { if (S) { S.ped = ped; requestRender(); } });
}

/**
 * Closes the studio and releases its WebGL context; a changed scene is saved
 * first (a new one gets its id). When that save fails the studio stays open,
 * unless silent. Unless silent, the host's onClose(docId) follows. Resolves
 * to the id of the scene that was open (null for one never saved).
 */
async function closeStudio(silent) {
  if (!S) return null;
  if (!(await keepChanges()) && !silent) return null;
  if (!S) return null;
  const s = S;
  dropDesigns();
  clearTimeout(s.autoTimer);
  if (s.frame) cancelAnimationFrame(s.frame);
  window.removeEventListener('keydown', s.keys);
  window.removeEventListener('beforeunload', onBeforeUnload);
  s.ro.disconnect();
  s.engine.dispose();
  s.root.remove();
  S = null;
  if (!silent) s.opts.onClose(s.docId);
  return s.docId;
}

const studioOpen = () => !!S;

/** A read-only look at the open studio for checks: scene, draw counts, frames drawn. */
const studioState = () => (S ? {
  scene: S.scene, docId: S.docId, sel: S.sel, stats: S.lastStats, renders: S.renders, dropped: S.dropped || [], dirty: S.dirty,
  loading: [...S.items.values()].filter((r) => r.state === 'loading').length, ped: S.ped,
} : null);

/**
 * Draws n frames back to back, each waited for by reading one pixel back;
 * returns the mean milliseconds per frame and the counts of the last one.
 * For measuring the renderer, not used by the page itself.
 */
function measureFrames(n = 20) {
  if (!S) return null;
  const gl = S.engine.gl;
  const px = new Uint8Array(4);
  renderNow(false);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  const t0 = performance.now();
  for (let i = 0; i < n; i++) {
    renderNow(false);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  }
  return { ms: (performance.now() - t0) / n, ...S.lastStats, w: S.engine.w, h: S.engine.h };
}

export { openStudio, closeStudio, studioOpen, studioState, savePhoto, measureFrames };
