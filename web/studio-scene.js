// The studio's scene logic without DOM or WebGL: ids, reading a stored scene
// (keeping what is valid and saying what was dropped), the undo history,
// snapping of placed objects, camera presets and file names.
import { clamp } from './studio-geo.js';
import { PROPS, propParams } from './studio-props.js';
import { ROOMS } from './studio-rooms.js';

const SCENE_VERSION = 1;
const KINDS = ['prop', 'text', 'img', 'man', 'garment'];
const BODIES = ['gta_m', 'gta_f', 'male', 'female', 'torsoM', 'torsoF', 'ghost'];
const MODES = ['worn', 'hang', 'stand', 'free'];
const HANGER_KINDS = ['wood', 'black', 'chrome', 'gold', 'white'];

const b36 = (n) => n.toString(36);
const rand36 = (n) => Array.from({ length: n }, () => b36(Math.floor(Math.random() * 36))).join('');

/** A new scene id: "s-", six random base-36 characters, the last four base-36 digits of the time. */
const newSceneId = (now = Date.now()) => `s-${rand36(6)}${b36(now).slice(-4)}`;

let objCounter = 0;
/** A new object id: "o", a running number in base 36, three random characters. */
const newObjId = () => `o${b36(++objCounter)}${rand36(3)}`;

const isColour = (v) => typeof v === 'string' && /^#[0-9a-f]{3}([0-9a-f]{3})?$/i.test(v);
const numOr = (v, def, lo = -Infinity, hi = Infinity) => {
  const n = Number(v);
  return v === null || v === undefined || v === '' || !Number.isFinite(n) ? def : clamp(n, lo, hi);
};
const strOr = (v, def, max = 200) => (typeof v === 'string' ? v.slice(0, max) : def);

/** The kind parameters of an object, defaults filled in and values bounded. */
function normParams(t, k, p) {
  p = p && typeof p === 'object' && !Array.isArray(p) ? p : {};
  if (t === 'prop') return propParams(k, p);
  if (t === 'man') {
    return { body: k, finish: isColour(p.finish) ? p.finish : '#d9dce1', stand: isColour(p.stand) ? p.stand : '#2a2c31' };
  }
  if (t === 'text') {
    return {
      text: strOr(p.text, 'VESK STUDIO', 120), font: strOr(p.font, 'Impact', 60), color: isColour(p.color) ? p.color : '#ffffff',
      depth: numOr(p.depth, 0.05, 0.005, 0.4), size: numOr(p.size, 0.5, 0.1, 2.5), glow: numOr(p.glow, 0, 0, 1),
      side: isColour(p.side) ? p.side : '#cfcfcf', metal: numOr(p.metal, 0, 0, 1), bold: !!p.bold, wall: !!p.wall,
    };
  }
  if (t === 'img') {
    return {
      src: strOr(p.src, '', 2000), h: numOr(p.h, 0.8, 0.1, 3), depth: numOr(p.depth, 0.04, 0.005, 0.3),
      side: isColour(p.side) ? p.side : '#cfcfcf', glow: numOr(p.glow, 0, 0, 1), metal: numOr(p.metal, 0, 0, 1), wall: !!p.wall,
    };
  }
  // garment
  const out = {
    key: strOr(p.key, ''), id: strOr(p.id, ''), f: Math.round(numOr(p.f, 0, 0, 999)),
    mode: MODES.includes(p.mode) ? p.mode : 'free', hanger: HANGER_KINDS.includes(p.hanger) ? p.hanger : 'wood',
    name: strOr(p.name, ''), slot: strOr(p.slot, ''), gender: strOr(p.gender, ''), pack: strOr(p.pack, ''),
  };
  if (p.hw !== undefined) out.hw = numOr(p.hw, 0.3, 0.05, 1);
  return out;
}

/**
 * One stored object made valid, or a reason (German) why it is dropped.
 * Returns { obj } or { drop }.
 */
function readObject(o, i) {
  if (!o || typeof o !== 'object' || Array.isArray(o)) return { drop: `Objekt ${i + 1}: kein Objekt` };
  if (!KINDS.includes(o.t)) return { drop: `Objekt ${i + 1}: unbekannte Art „${String(o.t).slice(0, 20)}“` };
  let k = typeof o.k === 'string' ? o.k : '';
  if (o.t === 'prop' && !PROPS[k]) return { drop: `Objekt ${i + 1}: unbekanntes Möbel „${k.slice(0, 30)}“` };
  if (o.t === 'man') {
    if (!BODIES.includes(k)) k = BODIES.includes(o.p && o.p.body) ? o.p.body : 'male';
  }
  if (o.t === 'garment' && !(o.p && typeof o.p.key === 'string' && o.p.key)) return { drop: `Objekt ${i + 1}: Kleidung ohne Schlüssel` };
  const obj = {
    id: typeof o.id === 'string' && /^[a-z0-9]{1,24}$/.test(o.id) ? o.id : newObjId(),
    t: o.t, k,
    x: numOr(o.x, 0, -40, 40), y: numOr(o.y, 0, -5, 20), z: numOr(o.z, 0, -40, 40),
    rx: numOr(o.rx, 0), ry: numOr(o.ry, 0), rz: numOr(o.rz, 0), s: numOr(o.s, 1, 0.2, 3),
    p: normParams(o.t, k, o.p),
  };
  if (typeof o.parent === 'string' && o.parent) obj.parent = o.parent;
  if (o.hidden) obj.hidden = true;
  return { obj };
}

/**
 * Reads a stored scene document as far as it is valid. Returns { scene,
 * dropped } where dropped lists what could not be taken over (German).
 * Never throws; the input is not changed.
 */
function readScene(doc) {
  const dropped = [];
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) {
    return { scene: null, dropped: ['Das Dokument ist keine Szene.'] };
  }
  const v = Number(doc.v);
  if (Number.isFinite(v) && v > SCENE_VERSION) dropped.push(`Szene aus einer neueren Version (v${v}): unbekannte Angaben werden übergangen.`);
  const roomId = doc.room && typeof doc.room.id === 'string' ? doc.room.id : '';
  const room = { id: ROOMS.some((r) => r.id === roomId) ? roomId : 'slat', o: {} };
  if (roomId && room.id !== roomId) dropped.push(`Unbekannter Raum „${roomId.slice(0, 30)}“ – Lamellen-Studio verwendet.`);
  if (doc.room && doc.room.o && typeof doc.room.o === 'object' && !Array.isArray(doc.room.o)) room.o = { ...doc.room.o };
  const objs = [];
  const list = Array.isArray(doc.objs) ? doc.objs : [];
  if (doc.objs !== undefined && !Array.isArray(doc.objs)) dropped.push('Die Objektliste ist unlesbar.');
  const ids = new Set();
  list.forEach((o, i) => {
    const r = readObject(o, i);
    if (r.drop) dropped.push(r.drop);
    else {
      if (ids.has(r.obj.id)) r.obj.id = newObjId();
      ids.add(r.obj.id);
      objs.push(r.obj);
    }
  });
  // Worn garments whose figure is gone hang freely instead.
  for (const o of objs) {
    if (o.parent && !objs.some((f) => f.id === o.parent && f.t === 'man')) {
      delete o.parent;
      if (o.p.mode === 'worn') o.p.mode = 'free';
    }
  }
  const c = doc.cam && typeof doc.cam === 'object' ? doc.cam : {};
  const t = Array.isArray(c.target) && c.target.length === 3 && c.target.every((x) => Number.isFinite(Number(x))) ? c.target.map(Number) : null;
  const cam = c.yaw === undefined ? null : {
    yaw: numOr(c.yaw, 0), pitch: numOr(c.pitch, 0.1, -0.2, 1.52), dist: numOr(c.dist, 6, 0.8, 30),
    target: t || [0, 1.15, -0.6], fov: numOr(c.fov, 0.8, 0.2, 1.6),
  };
  return { scene: { v: SCENE_VERSION, name: strOr(doc.name, 'Mein Studio', 60) || 'Mein Studio', room, objs, cam }, dropped };
}

/** Undo history of JSON snapshots: at most 80 steps; edits of the same field within 900 ms form one step. */
class History {
  constructor(limit = 80) {
    this.limit = limit;
    this.undo = [];
    this.redo = [];
    this.lastField = '';
    this.lastAt = 0;
  }
  /** Records the state before an edit; field and now let quick edits of one field merge. */
  push(snapshot, field = '', now = Date.now()) {
    if (field && field === this.lastField && now - this.lastAt < 900 && this.undo.length) {
      this.lastAt = now;
      this.redo = [];
      return;
    }
    this.lastField = field;
    this.lastAt = now;
    this.undo.push(snapshot);
    if (this.undo.length > this.limit) this.undo.shift();
    this.redo = [];
  }
  /** The snapshot to go back to (or null); current goes on the redo stack. */
  back(current) {
    if (!this.undo.length) return null;
    this.redo.push(current);
    this.lastField = '';
    return this.undo.pop();
  }
  forward(current) {
    if (!this.redo.length) return null;
    this.undo.push(current);
    this.lastField = '';
    return this.redo.pop();
  }
}

/** Camera presets of a room R: Vorne, Foto, Überblick, Oben. */
function cameraPreset(name, R) {
  const big = Math.max(R.w, R.d);
  const target = [0, 1.15, -0.1 * R.d];
  switch (name) {
    case 'Foto': return { yaw: 0.55, pitch: 0.12, dist: R.d * 0.8 + 1.2, target, fov: 0.55 };
    case 'Überblick': return { yaw: 0.5, pitch: 0.55, dist: 1.25 * big, target: [0, 0.6, 0], fov: 0.8 };
    case 'Oben': return { yaw: 0, pitch: 1.5, dist: 1.35 * big, target: [0, 0, 0], fov: 0.8 };
    default: return { yaw: 0, pitch: 0.08, dist: R.d * 0.95 + 1.8, target, fov: 0.8 };
  }
}

/** The photo's file name: the scene name with characters other than letters, digits, _ . - replaced by _. */
const photoName = (name) => `${String(name || 'Studio').replace(/[^\p{L}\p{N}_.-]/gu, '_')}.png`;

/** Keeps a position inside the room plus 0.5 m. */
function keepInRoom(o, R) {
  o.x = clamp(o.x, -R.w / 2 - 0.5, R.w / 2 + 0.5);
  o.z = clamp(o.z, -R.d / 2 - 0.5, R.d / 2 + 0.5);
}

/**
 * Snaps a wall object to the nearest wall (back, left or right) when it lies
 * within `reach` metres; returns true when it moved. Snapped objects face
 * into the room; plates keep `off` metres off the wall.
 */
function snapToWall(o, R, reach = 0.7, off = 0) {
  const cands = [
    { d: Math.abs(o.z + R.d / 2), set: () => { o.z = -R.d / 2 + off; o.ry = 0; } },
    { d: Math.abs(o.x + R.w / 2), set: () => { o.x = -R.w / 2 + off; o.ry = 90; } },
    { d: Math.abs(o.x - R.w / 2), set: () => { o.x = R.w / 2 - off; o.ry = -90; } },
  ].sort((a, b) => a.d - b.d);
  if (cands[0].d > reach) return false;
  cands[0].set();
  return true;
}

/**
 * Hangs a garment at the nearest hook within 0.45 m horizontally or the
 * nearest rail point within 0.45 m horizontally and 1.2 m vertically.
 * anchors: { hooks: [{p, ry}], rails: [{a, b}] } in world space. Returns the
 * hanger point or null.
 */
function snapHanging(o, anchors) {
  let best = null;
  for (const h of anchors.hooks || []) {
    const d = Math.hypot(h.p[0] - o.x, h.p[2] - o.z);
    if (d <= 0.45 && (!best || d < best.d)) best = { d, p: h.p, ry: h.ry };
  }
  for (const r of anchors.rails || []) {
    const ab = [r.b[0] - r.a[0], r.b[2] - r.a[2]];
    const len2 = ab[0] ** 2 + ab[1] ** 2 || 1;
    const t = clamp(((o.x - r.a[0]) * ab[0] + (o.z - r.a[2]) * ab[1]) / len2, 0, 1);
    const p = [r.a[0] + ab[0] * t, r.a[1] + (r.b[1] - r.a[1]) * t, r.a[2] + ab[1] * t];
    const d = Math.hypot(p[0] - o.x, p[2] - o.z);
    if (d > 0.45 || Math.abs(p[1] - o.y) > 1.2) continue;
    if (!best || d < best.d) {
      // Face away from the rail on the side the garment came from.
      const nx = -ab[1], nz = ab[0];
      const side = (o.x - p[0]) * nx + (o.z - p[2]) * nz >= 0 ? 1 : -1;
      best = { d, p, ry: (Math.atan2(nx * side, nz * side) * 180) / Math.PI };
    }
  }
  if (!best) return null;
  o.x = best.p[0];
  o.y = best.p[1];
  o.z = best.p[2];
  o.ry = best.ry;
  return best.p;
}

/**
 * The height a standing thing rests at: the highest carrying surface under
 * (x, z) at most 0.35 m above base, else the floor. tops: world-space
 * [{y, x0, x1, z0, z1, r?, cx?, cz?}].
 */
function restHeight(x, z, base, tops) {
  let y = 0;
  for (const t of tops) {
    const inside = t.r !== undefined ? Math.hypot(x - t.cx, z - t.cz) <= t.r : x >= t.x0 && x <= t.x1 && z >= t.z0 && z <= t.z1;
    if (inside && t.y <= base + 0.35 && t.y > y) y = t.y;
  }
  return y;
}

export {
  SCENE_VERSION, KINDS, BODIES, newSceneId, newObjId, readScene, readObject, normParams, History,
  cameraPreset, photoName, keepInRoom, snapToWall, snapHanging, restHeight,
};
