// The studio's furniture catalogue: every prop with its German name, its
// parameters and a builder that makes its mesh and its anchors (surfaces that
// carry things, rails and hooks for hangers, lights it adds). Pure: no DOM.
import { m4, MB, G } from './studio-geo.js';

/** Finishes of the "Material" selection: colour, metalness, roughness. */
const MATERIALS = {
  Schwarz: { c: '#1b1c20', m: 0.2, r: 0.45 },
  Gold: { c: '#d4af37', m: 1, r: 0.28 },
  Chrom: { c: '#d6dae0', m: 1, r: 0.1 },
  Weiß: { c: '#f1f1ee', m: 0, r: 0.5 },
  'Holz hell': { c: '#c9a27a', m: 0, r: 0.6 },
  'Holz dunkel': { c: '#5e4230', m: 0, r: 0.55 },
  Grau: { c: '#8a8d93', m: 0.1, r: 0.55 },
  Blau: { c: '#2f5fbf', m: 0.2, r: 0.4 },
  Beige: { c: '#d8c7a8', m: 0, r: 0.7 },
};

const CATEGORIES = [
  { id: 'racks', name: 'Stangen & Regale' },
  { id: 'furn', name: 'Möbel & Podeste' },
  { id: 'deco', name: 'Licht & Deko' },
  { id: 'arch', name: 'Wände & Bögen' },
];

const num = (k, label, min, max, step, def) => ({ k, label, type: 'num', min, max, step, def });
const col = (k, label, def) => ({ k, label, type: 'col', def });
const mat = (def = 'Schwarz') => ({ k: 'mat', label: 'Material', type: 'sel', options: Object.keys(MATERIALS), def });

/**
 * The catalogue: id → { name, cat, params, flags }. Flags: wall (with
 * default height y), small (stands on surfaces).
 */
const PROPS = {
  rail: { name: 'Kleiderstange', cat: 'racks', params: [num('len', 'Länge', 0.8, 3.5, 0.1, 1.6), num('h', 'Höhe', 1.0, 2.1, 0.05, 1.65), mat('Chrom')] },
  railwall: { name: 'Wandstange', cat: 'racks', wall: true, y: 1.6, params: [num('len', 'Länge', 0.6, 3, 0.1, 1.2), mat('Chrom')] },
  railround: { name: 'Runder Kleiderständer', cat: 'racks', params: [num('h', 'Höhe', 1.1, 1.9, 0.05, 1.5), mat('Chrom')] },
  chain: { name: 'Kette mit Bügelhaken', cat: 'racks', hanging: true, params: [num('chain', 'Kettenlänge', 0.3, 4, 0.05, 1.2), mat('Gold')] },
  chainbar: { name: 'Hängende Stange an Ketten', cat: 'racks', hanging: true, params: [num('len', 'Länge', 0.8, 3, 0.1, 1.4), num('chain', 'Kettenlänge', 0.3, 4, 0.05, 1.2), mat('Gold')] },
  shelfwall: { name: 'Wandregal klein', cat: 'racks', wall: true, y: 1.3, params: [num('w', 'Breite', 0.4, 2, 0.05, 0.9), mat('Holz hell')] },
  shelfunit: { name: 'Regal offen', cat: 'racks', params: [num('w', 'Breite', 0.5, 3, 0.05, 1.2), num('h', 'Höhe', 0.6, 2.6, 0.05, 1.9), num('n', 'Böden', 1, 8, 1, 4), num('d', 'Tiefe', 0.25, 0.8, 0.05, 0.4), mat('Schwarz')] },
  shelfcube: { name: 'Würfelregal', cat: 'racks', params: [num('n', 'Fächer je Reihe', 1, 5, 1, 3), mat('Weiß')] },
  shelfglass: { name: 'Glasregal', cat: 'racks', params: [num('w', 'Breite', 0.5, 2, 0.05, 1), num('n', 'Böden', 1, 6, 1, 4), mat('Chrom')] },
  shoerack: { name: 'Schuhregal', cat: 'racks', params: [num('w', 'Breite', 0.5, 2.4, 0.05, 1.2), mat('Holz dunkel')] },
  hatstand: { name: 'Garderobenständer', cat: 'racks', params: [mat('Holz dunkel')] },
  pegboard: { name: 'Hakenwand', cat: 'racks', wall: true, y: 1.2, params: [num('w', 'Breite', 0.6, 3, 0.1, 1.2), mat('Weiß')] },
  podR: { name: 'Rundpodest', cat: 'furn', params: [num('r', 'Radius', 0.3, 2, 0.05, 0.6), num('h', 'Höhe', 0.05, 0.8, 0.05, 0.2), mat('Weiß')] },
  podS: { name: 'Eckiges Podest', cat: 'furn', params: [num('w', 'Breite', 0.4, 3, 0.05, 1), num('d', 'Tiefe', 0.4, 3, 0.05, 1), num('h', 'Höhe', 0.05, 1, 0.05, 0.3), mat('Weiß')] },
  podM: { name: 'Spiegel-Podest (Neon)', cat: 'furn', params: [num('r', 'Radius', 0.3, 1.5, 0.05, 0.6), col('glow', 'Leuchtfarbe', '#4aa8ff')] },
  steps: { name: 'Treppenpodest', cat: 'furn', params: [num('w', 'Breite', 0.6, 3, 0.1, 1.4), mat('Weiß')] },
  table: { name: 'Tisch', cat: 'furn', params: [num('w', 'Breite', 0.6, 3, 0.05, 1.4), num('d', 'Tiefe', 0.4, 1.5, 0.05, 0.7), mat('Holz hell')] },
  counter: { name: 'Verkaufstresen', cat: 'furn', params: [num('w', 'Breite', 0.8, 4, 0.1, 1.8), mat('Schwarz')] },
  bench: { name: 'Sitzbank', cat: 'furn', params: [num('w', 'Breite', 0.6, 3, 0.1, 1.4), mat('Holz dunkel')] },
  stool: { name: 'Hocker', cat: 'furn', params: [mat('Schwarz')] },
  armchair: { name: 'Sessel', cat: 'furn', params: [col('c', 'Bezug', '#6b5b4b')] },
  sofa: { name: 'Sofa', cat: 'furn', params: [num('w', 'Breite', 1.2, 3.2, 0.1, 2), col('c', 'Bezug', '#4a4f5a')] },
  mirrorstand: { name: 'Standspiegel', cat: 'furn', params: [mat('Gold')] },
  mirrorround: { name: 'Runder Wandspiegel', cat: 'furn', wall: true, y: 1.5, params: [num('r', 'Radius', 0.2, 1, 0.05, 0.45), mat('Gold')] },
  vitrine: { name: 'Glasvitrine', cat: 'furn', params: [num('w', 'Breite', 0.5, 2, 0.05, 0.9), mat('Chrom')] },
  cubes: { name: 'Würfel-Set', cat: 'furn', params: [mat('Weiß')] },
  crates: { name: 'Kisten-Stapel', cat: 'furn', params: [mat('Holz hell')] },
  rugR: { name: 'Teppich rund', cat: 'furn', params: [num('r', 'Radius', 0.4, 2.5, 0.05, 1.1), col('c', 'Farbe', '#8c7a66')] },
  rugS: { name: 'Teppich eckig', cat: 'furn', params: [num('w', 'Breite', 0.6, 5, 0.1, 2.4), num('d', 'Tiefe', 0.6, 5, 0.1, 1.6), col('c', 'Farbe', '#5b6270')] },
  curtain: { name: 'Vorhang', cat: 'furn', params: [num('w', 'Breite', 0.6, 4, 0.1, 1.6), num('h', 'Höhe', 1.5, 4, 0.1, 2.6), col('c', 'Farbe', '#7a2636')] },
  fitting: { name: 'Umkleidekabine', cat: 'furn', params: [col('c', 'Vorhang', '#2d2f36'), mat('Schwarz')] },
  plant1: { name: 'Zimmerpflanze groß', cat: 'deco', params: [num('h', 'Höhe', 0.8, 2.4, 0.05, 1.6)] },
  plant2: { name: 'Pflanze klein', cat: 'deco', small: true, params: [] },
  bush: { name: 'Büschel-Pflanze (Boden)', cat: 'deco', params: [] },
  pendant: { name: 'Pendelleuchte', cat: 'deco', hanging: true, params: [num('chain', 'Kabellänge', 0.3, 4, 0.05, 1), col('light', 'Licht', '#ffd9a0'), mat('Schwarz')] },
  floorlamp: { name: 'Stehlampe', cat: 'deco', params: [col('light', 'Licht', '#ffd9a0'), mat('Schwarz')] },
  spot: { name: 'Strahler-Schiene', cat: 'deco', hanging: true, params: [num('len', 'Länge', 0.8, 4, 0.1, 1.6), num('chain', 'Abhängung', 0.3, 4, 0.05, 0.3), col('light', 'Licht', '#ffffff'), mat('Schwarz')] },
  neon: { name: 'Neonröhre', cat: 'deco', wall: true, y: 1.6, params: [num('len', 'Länge', 0.3, 3, 0.05, 1.2), col('light', 'Farbe', '#ff4fa0')] },
  neonring: { name: 'Neon-Ring', cat: 'deco', wall: true, y: 1.7, params: [num('r', 'Radius', 0.2, 1.5, 0.05, 0.5), col('light', 'Farbe', '#4aa8ff')] },
  lightbox: { name: 'Leuchtkasten', cat: 'deco', wall: true, y: 1.5, params: [num('w', 'Breite', 0.4, 3, 0.05, 1.2), num('h', 'Höhe', 0.3, 2, 0.05, 0.8), col('light', 'Licht', '#ffffff')] },
  ledstrip: { name: 'LED-Leiste', cat: 'deco', wall: true, y: 0.1, params: [num('len', 'Länge', 0.5, 8, 0.1, 3), col('light', 'Farbe', '#6a5cff')] },
  vase: { name: 'Vase', cat: 'deco', small: true, params: [mat('Weiß')] },
  books: { name: 'Bücherstapel', cat: 'deco', small: true, params: [] },
  frame: { name: 'Bilderrahmen (leer)', cat: 'deco', wall: true, y: 1.6, params: [num('w', 'Breite', 0.3, 2, 0.05, 0.7), num('h', 'Höhe', 0.3, 2, 0.05, 0.9), mat('Gold')] },
  hangerprop: { name: 'Kleiderbügel (leer)', cat: 'deco', small: true, params: [mat('Holz hell')] },
  column: { name: 'Säule', cat: 'arch', params: [num('h', 'Höhe', 1, 6, 0.1, 3.2), mat('Weiß')] },
  arch: { name: 'Bogen / Nische', cat: 'arch', wall: true, y: 0, params: [num('w', 'Breite', 0.8, 4, 0.1, 1.6), num('h', 'Höhe', 1.5, 4, 0.1, 2.6), mat('Beige')] },
  slats: { name: 'Lamellenwand', cat: 'arch', wall: true, y: 0, params: [num('w', 'Breite', 0.6, 6, 0.1, 2), num('h', 'Höhe', 1, 5, 0.1, 2.8), mat('Holz hell')] },
  wallpanel: { name: 'Wandpaneel', cat: 'arch', wall: true, y: 0, params: [num('w', 'Breite', 0.6, 6, 0.1, 2), num('h', 'Höhe', 1, 5, 0.1, 2.8), col('c', 'Farbe', '#e4ddd0')] },
  window: { name: 'Fenster / Lichtband', cat: 'arch', wall: true, y: 1.2, params: [num('w', 'Breite', 0.6, 6, 0.1, 2.4), num('h', 'Höhe', 0.3, 2.5, 0.05, 1.2)] },
  floorgloss: { name: 'Spiegel-Bodenplatte', cat: 'arch', params: [num('w', 'Breite', 0.6, 8, 0.1, 2.4), num('d', 'Tiefe', 0.6, 8, 0.1, 2.4), col('c', 'Farbe', '#101216')] },
};

/** The prop's parameters with the catalogue defaults filled in (values clamped). */
function propParams(id, given = {}) {
  const def = PROPS[id];
  const out = {};
  if (!def) return out;
  for (const p of def.params) {
    const v = given[p.k];
    if (p.type === 'num') {
      const n = Number(v);
      out[p.k] = Number.isFinite(n) ? Math.min(p.max, Math.max(p.min, n)) : p.def;
    } else if (p.type === 'sel') out[p.k] = p.options.includes(v) ? v : p.def;
    else out[p.k] = typeof v === 'string' && /^#[0-9a-f]{3}([0-9a-f]{3})?$/i.test(v) ? v : p.def;
  }
  return out;
}

// Box of size w×h×d whose bottom centre lies at (x, y, z).
function box(mb, x, y, z, w, h, d, c, o) {
  mb.add(G.box(), m4.trs(x, y + h / 2, z, 0, 0, 0, w, h, d), c, o);
}
// Vertical cylinder of radius r and height h standing at (x, y, z).
function post(mb, x, y, z, r, h, c, o, seg = 16) {
  mb.add(G.cyl(seg), m4.trs(x, y + h / 2, z, 0, 0, 0, 2 * r, h, 2 * r), c, o);
}
// Horizontal bar along x of length len centred at (x, y, z).
function barX(mb, x, y, z, len, r, c, o) {
  mb.add(G.cyl(12), m4.trs(x, y, z, 0, 0, 90, 2 * r, len, 2 * r), c, o);
}

/**
 * Builds a prop: { mesh, tops: [{y, x0, x1, z0, z1}], rails: [{a, b}],
 * hooks: [{p, ry}], lights: [{p, c, s, r}] } in the prop's own space
 * (origin on the floor, or the ceiling point for hanging props).
 */
function buildProp(id, given = {}) {
  const p = propParams(id, given);
  const M = MATERIALS[p.mat] || MATERIALS.Schwarz;
  const mo = { m: M.m, r: M.r };
  const mb = new MB();
  const out = { tops: [], rails: [], hooks: [], lights: [] };
  const glow = () => ({ em: 1, r: 0.3 });
  switch (id) {
    case 'rail':
      for (const s of [-1, 1]) {
        post(mb, s * p.len / 2, 0, 0, 0.018, p.h, M.c, mo);
        box(mb, s * p.len / 2, 0, 0, 0.06, 0.02, 0.5, M.c, mo);
      }
      barX(mb, 0, p.h, 0, p.len + 0.04, 0.016, M.c, mo);
      out.rails.push({ a: [-p.len / 2 + 0.05, p.h, 0], b: [p.len / 2 - 0.05, p.h, 0] });
      break;
    case 'railwall':
      barX(mb, 0, 0, 0.25, p.len, 0.016, M.c, mo);
      for (const s of [-1, 1]) box(mb, s * p.len / 2, -0.02, 0.125, 0.03, 0.04, 0.25, M.c, mo);
      out.rails.push({ a: [-p.len / 2 + 0.05, 0, 0.25], b: [p.len / 2 - 0.05, 0, 0.25] });
      break;
    case 'railround':
      post(mb, 0, 0, 0, 0.02, p.h, M.c, mo);
      mb.add(G.cyl(32), m4.trs(0, 0.01, 0, 0, 0, 0, 0.6, 0.02, 0.6), M.c, mo);
      mb.add(G.torus(40, 0.03), m4.trs(0, p.h, 0, 90, 0, 0, 1.1), M.c, mo);
      for (let i = 0; i < 8; i++) {
        const a = (i / 8) * Math.PI * 2;
        out.hooks.push({ p: [Math.sin(a) * 0.55, p.h, Math.cos(a) * 0.55], ry: (a * 180) / Math.PI });
      }
      break;
    case 'chain':
      post(mb, 0, -p.chain, 0, 0.006, p.chain, M.c, mo, 6);
      mb.add(G.torus(16, 0.1), m4.trs(0, -p.chain - 0.03, 0, 0, 90, 0, 0.06), M.c, mo);
      out.hooks.push({ p: [0, -p.chain - 0.06, 0], ry: 0 });
      break;
    case 'chainbar':
      for (const s of [-1, 1]) post(mb, s * p.len / 2, -p.chain, 0, 0.006, p.chain, M.c, mo, 6);
      barX(mb, 0, -p.chain, 0, p.len, 0.015, M.c, mo);
      out.rails.push({ a: [-p.len / 2 + 0.05, -p.chain, 0], b: [p.len / 2 - 0.05, -p.chain, 0] });
      break;
    case 'shelfwall':
      box(mb, 0, 0, 0.13, p.w, 0.03, 0.26, M.c, mo);
      out.tops.push({ y: 0.03, x0: -p.w / 2, x1: p.w / 2, z0: 0, z1: 0.26 });
      break;
    case 'shelfunit':
      for (const s of [-1, 1]) box(mb, s * (p.w / 2 - 0.015), 0, 0, 0.03, p.h, p.d, M.c, mo);
      for (let i = 0; i < p.n; i++) {
        const y = 0.08 + (i * (p.h - 0.11)) / Math.max(1, p.n - 1);
        box(mb, 0, y - 0.02, 0, p.w - 0.06, 0.025, p.d, M.c, mo);
        out.tops.push({ y: y + 0.005, x0: -p.w / 2, x1: p.w / 2, z0: -p.d / 2, z1: p.d / 2 });
      }
      break;
    case 'shelfcube': {
      const n = p.n, s = 0.36;
      for (let r = 0; r <= 2; r++) box(mb, 0, r * s, 0, n * s, 0.02, s, M.c, mo);
      for (let c = 0; c <= n; c++) box(mb, -n * s / 2 + c * s, 0, 0, 0.02, 2 * s, s, M.c, mo);
      for (let r = 0; r <= 2; r++) out.tops.push({ y: r * s + 0.02, x0: -n * s / 2, x1: n * s / 2, z0: -s / 2, z1: s / 2 });
      break;
    }
    case 'shelfglass':
      for (const s of [-1, 1]) post(mb, s * p.w / 2, 0, 0, 0.012, 0.4 * p.n + 0.2, M.c, mo);
      for (let i = 0; i < p.n; i++) {
        box(mb, 0, 0.2 + i * 0.4, 0, p.w, 0.012, 0.38, '#bfe3ea', { m: 0, r: 0.05, a: 0.35 });
        out.tops.push({ y: 0.212 + i * 0.4, x0: -p.w / 2, x1: p.w / 2, z0: -0.19, z1: 0.19 });
      }
      break;
    case 'shoerack':
      for (let i = 0; i < 3; i++) {
        box(mb, 0, 0.05 + i * 0.22, 0, p.w, 0.02, 0.32, M.c, mo);
        out.tops.push({ y: 0.07 + i * 0.22, x0: -p.w / 2, x1: p.w / 2, z0: -0.16, z1: 0.16 });
      }
      for (const s of [-1, 1]) box(mb, s * p.w / 2, 0, 0, 0.025, 0.72, 0.32, M.c, mo);
      break;
    case 'hatstand':
      post(mb, 0, 0, 0, 0.022, 1.8, M.c, mo);
      mb.add(G.cyl(24), m4.trs(0, 0.015, 0, 0, 0, 0, 0.5, 0.03, 0.5), M.c, mo);
      for (let i = 0; i < 4; i++) {
        const a = (i / 4) * Math.PI * 2;
        mb.add(G.cyl(8), m4.trs(Math.sin(a) * 0.08, 1.7, Math.cos(a) * 0.08, Math.cos(a) * 50, 0, -Math.sin(a) * 50, 0.02, 0.2, 0.02), M.c, mo);
        out.hooks.push({ p: [Math.sin(a) * 0.16, 1.76, Math.cos(a) * 0.16], ry: (a * 180) / Math.PI });
      }
      break;
    case 'pegboard':
      box(mb, 0, 0, 0.01, p.w, 0.9, 0.02, M.c, { m: 0, r: 0.7 });
      for (let i = 0; i < Math.round(p.w / 0.3); i++) {
        const x = -p.w / 2 + 0.15 + i * 0.3;
        mb.add(G.cyl(8), m4.trs(x, 0.7, 0.1, 90, 0, 0, 0.012, 0.18, 0.012), '#c9ced6', { m: 1, r: 0.2 });
        out.hooks.push({ p: [x, 0.72, 0.18], ry: 0 });
      }
      break;
    case 'podR':
      mb.add(G.cyl(48), m4.trs(0, p.h / 2, 0, 0, 0, 0, 2 * p.r, p.h, 2 * p.r), M.c, mo);
      out.tops.push({ y: p.h, r: p.r, x0: -p.r, x1: p.r, z0: -p.r, z1: p.r });
      break;
    case 'podS':
      box(mb, 0, 0, 0, p.w, p.h, p.d, M.c, mo);
      out.tops.push({ y: p.h, x0: -p.w / 2, x1: p.w / 2, z0: -p.d / 2, z1: p.d / 2 });
      break;
    case 'podM':
      mb.add(G.cyl(48), m4.trs(0, 0.1, 0, 0, 0, 0, 2 * p.r, 0.2, 2 * p.r), '#0c0d10', { m: 0.9, r: 0.08 });
      mb.add(G.torus(64, 0.02), m4.trs(0, 0.2, 0, 90, 0, 0, 2 * p.r), p.glow, { em: 1, r: 0.3 });
      out.tops.push({ y: 0.2, r: p.r, x0: -p.r, x1: p.r, z0: -p.r, z1: p.r });
      out.lights.push({ p: [0, 0.35, 0], c: p.glow, s: 0.6, r: 2 });
      break;
    case 'steps':
      for (let i = 0; i < 3; i++) {
        box(mb, 0, 0, -i * 0.3, p.w, 0.18 * (i + 1), 0.3, M.c, mo);
        out.tops.push({ y: 0.18 * (i + 1), x0: -p.w / 2, x1: p.w / 2, z0: -i * 0.3 - 0.15, z1: -i * 0.3 + 0.15 });
      }
      break;
    case 'table':
      box(mb, 0, 0.72, 0, p.w, 0.04, p.d, M.c, mo);
      for (const sx of [-1, 1]) for (const sz of [-1, 1]) box(mb, sx * (p.w / 2 - 0.05), 0, sz * (p.d / 2 - 0.05), 0.05, 0.72, 0.05, M.c, mo);
      out.tops.push({ y: 0.76, x0: -p.w / 2, x1: p.w / 2, z0: -p.d / 2, z1: p.d / 2 });
      break;
    case 'counter':
      box(mb, 0, 0, 0, p.w, 1.0, 0.6, M.c, mo);
      box(mb, 0, 1.0, 0, p.w + 0.06, 0.04, 0.66, '#e9e6df', { m: 0, r: 0.25 });
      out.tops.push({ y: 1.04, x0: -p.w / 2, x1: p.w / 2, z0: -0.33, z1: 0.33 });
      break;
    case 'bench':
      box(mb, 0, 0.4, 0, p.w, 0.06, 0.4, M.c, mo);
      for (const s of [-1, 1]) box(mb, s * (p.w / 2 - 0.06), 0, 0, 0.06, 0.4, 0.36, M.c, mo);
      out.tops.push({ y: 0.46, x0: -p.w / 2, x1: p.w / 2, z0: -0.2, z1: 0.2 });
      break;
    case 'stool':
      mb.add(G.cyl(24), m4.trs(0, 0.66, 0, 0, 0, 0, 0.36, 0.06, 0.36), M.c, mo);
      post(mb, 0, 0, 0, 0.025, 0.63, '#c9ced6', { m: 1, r: 0.2 });
      mb.add(G.cyl(24), m4.trs(0, 0.01, 0, 0, 0, 0, 0.4, 0.02, 0.4), '#c9ced6', { m: 1, r: 0.2 });
      out.tops.push({ y: 0.69, r: 0.18, x0: -0.18, x1: 0.18, z0: -0.18, z1: 0.18 });
      break;
    case 'armchair':
      box(mb, 0, 0, 0, 0.85, 0.42, 0.8, p.c, { r: 0.9 });
      box(mb, 0, 0.42, -0.32, 0.85, 0.45, 0.16, p.c, { r: 0.9 });
      for (const s of [-1, 1]) box(mb, s * 0.35, 0.42, 0, 0.15, 0.22, 0.8, p.c, { r: 0.9 });
      out.tops.push({ y: 0.42, x0: -0.27, x1: 0.27, z0: -0.24, z1: 0.4 });
      break;
    case 'sofa':
      box(mb, 0, 0, 0, p.w, 0.42, 0.9, p.c, { r: 0.9 });
      box(mb, 0, 0.42, -0.36, p.w, 0.42, 0.18, p.c, { r: 0.9 });
      for (const s of [-1, 1]) box(mb, s * (p.w / 2 - 0.09), 0.42, 0, 0.18, 0.2, 0.9, p.c, { r: 0.9 });
      out.tops.push({ y: 0.42, x0: -p.w / 2 + 0.18, x1: p.w / 2 - 0.18, z0: -0.27, z1: 0.45 });
      break;
    case 'mirrorstand':
      box(mb, 0, 0.05, 0, 0.6, 1.7, 0.04, M.c, mo);
      box(mb, 0, 0.1, 0.021, 0.52, 1.6, 0.005, '#e8eef2', { m: 1, r: 0.02 });
      box(mb, 0, 0, -0.2, 0.5, 0.05, 0.4, M.c, mo);
      break;
    case 'mirrorround':
      mb.add(G.torus(48, 0.05), m4.trs(0, 0, 0.03, 0, 0, 0, 2 * p.r), M.c, mo);
      mb.add(G.cyl(48), m4.trs(0, 0, 0.02, 90, 0, 0, 2 * p.r, 0.01, 2 * p.r), '#e8eef2', { m: 1, r: 0.02 });
      break;
    case 'vitrine':
      box(mb, 0, 0, 0, p.w, 0.8, 0.5, '#1b1c20', { m: 0.2, r: 0.4 });
      box(mb, 0, 0.8, 0, p.w, 0.6, 0.5, '#cfe9f0', { m: 0, r: 0.04, a: 0.22 });
      for (const sx of [-1, 1]) for (const sz of [-1, 1]) box(mb, sx * p.w / 2, 0.8, sz * 0.25, 0.015, 0.6, 0.015, M.c, mo);
      out.tops.push({ y: 0.8, x0: -p.w / 2, x1: p.w / 2, z0: -0.25, z1: 0.25 }, { y: 1.4, x0: -p.w / 2, x1: p.w / 2, z0: -0.25, z1: 0.25 });
      break;
    case 'cubes':
      box(mb, -0.3, 0, 0, 0.5, 0.5, 0.5, M.c, mo);
      box(mb, 0.25, 0, 0.05, 0.4, 0.3, 0.4, M.c, mo);
      box(mb, -0.25, 0.5, 0, 0.3, 0.3, 0.3, M.c, mo);
      out.tops.push({ y: 0.5, x0: -0.55, x1: -0.05, z0: -0.25, z1: 0.25 }, { y: 0.3, x0: 0.05, x1: 0.45, z0: -0.15, z1: 0.25 });
      break;
    case 'crates':
      box(mb, -0.26, 0, 0, 0.5, 0.4, 0.4, M.c, mo);
      box(mb, 0.26, 0, 0, 0.5, 0.4, 0.4, M.c, mo);
      box(mb, 0, 0.4, 0, 0.5, 0.4, 0.4, M.c, mo);
      out.tops.push({ y: 0.8, x0: -0.25, x1: 0.25, z0: -0.2, z1: 0.2 });
      break;
    case 'rugR':
      mb.add(G.cyl(48), m4.trs(0, 0.005, 0, 0, 0, 0, 2 * p.r, 0.01, 2 * p.r), p.c, { r: 1 });
      break;
    case 'rugS':
      box(mb, 0, 0, 0, p.w, 0.01, p.d, p.c, { r: 1 });
      break;
    case 'curtain':
      for (let i = 0; i < 12; i++) {
        mb.add(G.cyl(10), m4.trs(-p.w / 2 + (i + 0.5) * (p.w / 12), p.h / 2, 0, 0, 0, 0, p.w / 12 * 1.1, p.h, 0.08), p.c, { r: 0.9 });
      }
      barX(mb, 0, p.h + 0.03, 0, p.w + 0.1, 0.015, '#1b1c20', { m: 0.6, r: 0.3 });
      break;
    case 'fitting':
      for (const s of [-1, 1]) box(mb, s * 0.5, 0, 0, 0.04, 2.2, 1, M.c, mo);
      box(mb, 0, 0, -0.5, 1, 2.2, 0.04, M.c, mo);
      box(mb, 0, 0.1, 0.48, 1, 2.05, 0.03, p.c, { r: 0.9 });
      break;
    case 'plant1':
    case 'plant2':
    case 'bush': {
      const h = id === 'plant1' ? p.h : id === 'plant2' ? 0.35 : 0.6;
      const pot = id !== 'bush';
      if (pot) mb.add(G.cyl(20, 0.85, 1), m4.trs(0, h * 0.12, 0, 0, 0, 0, h * 0.3, h * 0.24, h * 0.3), '#e9e6df', { r: 0.6 });
      for (let i = 0; i < 9; i++) {
        const a = i * 2.4, rr = 0.12 + (i % 3) * 0.08;
        mb.add(G.sph(12), m4.trs(Math.sin(a) * rr * h * 0.6, h * (0.45 + 0.5 * (i / 9)), Math.cos(a) * rr * h * 0.6, 0, 0, 0, h * 0.32, h * 0.26, h * 0.32), '#3f6b3a', { r: 0.8 });
      }
      break;
    }
    case 'pendant':
      post(mb, 0, -p.chain, 0, 0.004, p.chain, '#111', { r: 0.5 }, 6);
      mb.add(G.cyl(24, 0.3, 1, true), m4.trs(0, -p.chain - 0.1, 0, 0, 0, 0, 0.35, 0.2, 0.35), M.c, mo);
      mb.add(G.sph(12), m4.trs(0, -p.chain - 0.2, 0, 0, 0, 0, 0.1), p.light, { em: 1, r: 0.3 });
      out.lights.push({ p: [0, -p.chain - 0.3, 0], c: p.light, s: 1, r: 4 });
      break;
    case 'floorlamp':
      post(mb, 0, 0, 0, 0.015, 1.55, M.c, mo);
      mb.add(G.cyl(24), m4.trs(0, 0.01, 0, 0, 0, 0, 0.35, 0.02, 0.35), M.c, mo);
      mb.add(G.cyl(24, 0.7, 1, false), m4.trs(0, 1.6, 0, 0, 0, 0, 0.4, 0.3, 0.4), '#f3eee2', { em: 0.6, r: 0.8 });
      out.lights.push({ p: [0, 1.6, 0], c: p.light, s: 0.9, r: 3.5 });
      break;
    case 'spot':
      post(mb, 0, -p.chain, 0, 0.004, p.chain, '#111', { r: 0.5 }, 6);
      barX(mb, 0, -p.chain, 0, p.len, 0.02, M.c, mo);
      for (const s of [-0.33, 0, 0.33]) {
        mb.add(G.cyl(16), m4.trs(s * p.len, -p.chain - 0.09, 0.02, 25, 0, 0, 0.09, 0.16, 0.09), M.c, mo);
        out.lights.push({ p: [s * p.len, -p.chain - 0.25, 0.1], c: p.light, s: 0.7, r: 3.5 });
      }
      out.lights.length = Math.min(out.lights.length, 2);
      break;
    case 'neon':
      barX(mb, 0, 0, 0.04, p.len, 0.015, p.light, glow(p.light));
      out.lights.push({ p: [0, 0, 0.4], c: p.light, s: 0.7, r: 2 + p.len });
      break;
    case 'neonring':
      mb.add(G.torus(64, 0.03), m4.trs(0, 0, 0.05, 0, 0, 0, 2 * p.r), p.light, glow(p.light));
      out.lights.push({ p: [0, 0, 0.5], c: p.light, s: 0.7, r: 2 + 2 * p.r });
      break;
    case 'lightbox':
      box(mb, 0, -p.h / 2, 0.04, p.w, p.h, 0.08, '#1b1c20', { r: 0.4 });
      box(mb, 0, -p.h / 2 + 0.03, 0.081, p.w - 0.06, p.h - 0.06, 0.004, p.light, { em: 0.9, r: 0.5 });
      out.lights.push({ p: [0, 0, 0.6], c: p.light, s: 0.6, r: 2.5 + p.w });
      break;
    case 'ledstrip':
      box(mb, 0, 0, 0.01, p.len, 0.015, 0.02, p.light, { em: 1, r: 0.3 });
      out.lights.push({ p: [0, 0.2, 0.3], c: p.light, s: 0.6, r: 1.5 + p.len / 2 });
      break;
    case 'vase':
      mb.add(G.sph(20), m4.trs(0, 0.15, 0, 0, 0, 0, 0.2, 0.3, 0.2), M.c, mo);
      mb.add(G.cyl(16, 0.8, 1, true), m4.trs(0, 0.33, 0, 0, 0, 0, 0.08, 0.1, 0.08), M.c, mo);
      break;
    case 'books':
      ['#7a2636', '#2d4a6b', '#d8c7a8', '#1b1c20'].forEach((c, i) => box(mb, (i % 2) * 0.02, i * 0.04, 0, 0.24, 0.04, 0.17, c, { r: 0.8 }));
      out.tops.push({ y: 0.16, x0: -0.12, x1: 0.12, z0: -0.085, z1: 0.085 });
      break;
    case 'frame':
      for (const [x, y, w, h] of [[0, -p.h / 2, p.w, 0.05], [0, p.h / 2 - 0.05, p.w, 0.05], [-p.w / 2 + 0.025, -p.h / 2, 0.05, p.h], [p.w / 2 - 0.025, -p.h / 2, 0.05, p.h]]) {
        box(mb, x, y, 0.02, w, h, 0.04, M.c, mo);
      }
      break;
    case 'hangerprop':
      addHanger(mb, 0.4, M.c, mo);
      break;
    case 'column':
      mb.add(G.cyl(32), m4.trs(0, p.h / 2, 0, 0, 0, 0, 0.4, p.h, 0.4), M.c, mo);
      box(mb, 0, 0, 0, 0.5, 0.08, 0.5, M.c, mo);
      box(mb, 0, p.h - 0.08, 0, 0.5, 0.08, 0.5, M.c, mo);
      break;
    case 'arch':
      for (const s of [-1, 1]) box(mb, s * (p.w / 2 + 0.1), 0, 0.1, 0.2, p.h, 0.2, M.c, mo);
      box(mb, 0, p.h, 0.1, p.w + 0.4, 0.25, 0.2, M.c, mo);
      box(mb, 0, 0, 0.01, p.w, p.h, 0.02, '#2b2a28', { r: 0.8 });
      break;
    case 'slats':
      for (let i = 0; i < Math.round(p.w / 0.08); i++) box(mb, -p.w / 2 + 0.04 + i * 0.08, 0, 0.03, 0.045, p.h, 0.05, M.c, mo);
      box(mb, 0, 0, 0.005, p.w, p.h, 0.01, '#151515', { r: 0.9 });
      break;
    case 'wallpanel':
      box(mb, 0, 0, 0.02, p.w, p.h, 0.04, p.c, { r: 0.6 });
      box(mb, 0, p.h * 0.1, 0.045, p.w * 0.8, p.h * 0.8, 0.01, p.c, { r: 0.5 });
      break;
    case 'window':
      box(mb, 0, 0, 0.01, p.w, p.h, 0.02, '#eaf4ff', { em: 0.85, r: 0.4 });
      for (const x of [-p.w / 2, 0, p.w / 2]) box(mb, x, 0, 0.025, 0.04, p.h, 0.03, '#1b1c20', { r: 0.5 });
      out.lights.push({ p: [0, p.h / 2, 0.8], c: '#eaf4ff', s: 0.6, r: 3 + p.w });
      break;
    case 'floorgloss':
      box(mb, 0, 0, 0, p.w, 0.012, p.d, p.c, { m: 0.9, r: 0.05 });
      break;
    default:
      box(mb, 0, 0, 0, 0.3, 0.3, 0.3, '#888', {});
  }
  out.mesh = mb.done();
  return out;
}

/** A clothes hanger of width w with its hook top at the origin (facing +z). */
function addHanger(mb, w, c, o) {
  mb.add(G.torus(16, 0.12, 6), m4.trs(0, -0.03, 0, 0, 0, 0, 0.05), c, o);
  for (const s of [-1, 1]) {
    mb.add(G.cyl(8), m4.trs(s * w / 4, -0.085, 0, 0, 0, s * 75, 0.016, w / 2 + 0.01, 0.012), c, o);
  }
  mb.add(G.cyl(8), m4.trs(0, -0.12, 0, 0, 0, 90, 0.008, w, 0.008), c, o);
  return mb;
}

/** Hanger finishes by name. */
const HANGERS = {
  wood: { c: '#b8895a', m: 0, r: 0.55 },
  black: { c: '#1b1c20', m: 0.1, r: 0.5 },
  chrome: { c: '#d6dae0', m: 1, r: 0.12 },
  gold: { c: '#d4af37', m: 1, r: 0.28 },
  white: { c: '#f1f1ee', m: 0, r: 0.5 },
};

export { PROPS, CATEGORIES, MATERIALS, HANGERS, propParams, buildProp, addHanger };
