// The studio's room templates, the user's overrides of a room, the room's
// geometry (floor, walls, ceiling) and the starter furnishings per template.
import { m4, MB, G, hex, clamp } from './studio-geo.js';

/**
 * Templates: size w × d × h in metres, floor reflectivity, bloom, wall
 * style, colours, floor style, ceiling style, ambient, sun and lights.
 */
const ROOMS = [
  {
    id: 'slat', name: 'Lamellen-Studio', desc: 'Warme Holzlamellen, dunkler Spiegelboden, Lichtbänder an der Decke.',
    w: 7, d: 6, h: 3.2, refl: 0.42, bloom: 0.8, wallStyle: 'slats', wall: '#b98f62', ceil: '#1c1b1a', bg: '#0d0d0f',
    floor: 'Hochglanz', floorCol: '#1a1a1c', ceilStyle: 'strips', ambUp: '#7a6e62', ambDown: '#2a2522', sun: '#ffe7cc',
    lights: [{ p: [-2.2, 2.9, 0.2], c: '#ffd7a8', s: 1.6, r: 5 }, { p: [2.2, 2.9, 0.2], c: '#ffd7a8', s: 1.6, r: 5 }, { p: [0, 2.9, 2], c: '#ffffff', s: 1, r: 5 }],
  },
  {
    id: 'gallery', name: 'Galerie', desc: 'Helle Wände mit Sockelleiste, Betonboden, neutrales Licht.',
    w: 8, d: 6.5, h: 3.4, refl: 0.12, bloom: 0.35, wallStyle: 'plain', wall: '#ecebe7', ceil: '#f4f4f2', bg: '#dcdcda',
    floor: 'Beton', floorCol: '#8f8e8a', ceilStyle: 'plain', ambUp: '#c9c9c6', ambDown: '#6f6e6a', sun: '#ffffff',
    lights: [{ p: [-2.5, 3.1, 0], c: '#ffffff', s: 1.2, r: 6 }, { p: [2.5, 3.1, 0], c: '#ffffff', s: 1.2, r: 6 }, { p: [0, 3.1, -2], c: '#fff4e6', s: 1, r: 5 }],
  },
  {
    id: 'boutique', name: 'Boutique (Beige & Gold)', desc: 'Beige Paneele mit Goldleisten, Holzboden, warmes Licht.',
    w: 7.5, d: 6, h: 3.3, refl: 0.1, bloom: 0.5, wallStyle: 'panels', wall: '#dccbb0', ceil: '#efe6d8', bg: '#cbb89a',
    floor: 'Holz', floorCol: '#9a7350', ceilStyle: 'plain', ambUp: '#b8a58a', ambDown: '#5a4a38', sun: '#fff0d8',
    lights: [{ p: [-2.4, 3, 0.5], c: '#ffd9a0', s: 1.3, r: 5.5 }, { p: [2.4, 3, 0.5], c: '#ffd9a0', s: 1.3, r: 5.5 }, { p: [0, 3, -2], c: '#ffe6c0', s: 1, r: 4.5 }],
  },
  {
    id: 'neon', name: 'Neon-Studio (Blau)', desc: 'Dunkler Raum, blaue Lichtbänder, stark spiegelnder Boden.',
    w: 7, d: 6, h: 3.2, refl: 0.6, bloom: 1.15, wallStyle: 'plain', wall: '#14161f', ceil: '#0a0b10', bg: '#05060a',
    floor: 'Hochglanz', floorCol: '#0b0c12', ceilStyle: 'strips', ambUp: '#2a3250', ambDown: '#0c0e18', sun: '#7fa8ff',
    lights: [{ p: [-2, 2.8, 0], c: '#4a78ff', s: 1.6, r: 5 }, { p: [2, 2.8, 0], c: '#ff4fa0', s: 1.2, r: 5 }, { p: [0, 2.8, -2], c: '#6a5cff', s: 1.2, r: 4.5 }, { p: [0, 2.6, 2], c: '#ffffff', s: 0.6, r: 4 }],
  },
  {
    id: 'photo', name: 'Foto-Studio (weiß)', desc: 'Weiße Hohlkehle, helles gleichmäßiges Licht.',
    w: 8, d: 7, h: 3.6, refl: 0.18, bloom: 0.2, wallStyle: 'plain', wall: '#f6f6f6', ceil: '#ffffff', bg: '#f0f0f0',
    floor: 'Glatt', floorCol: '#ededed', ceilStyle: 'plain', ambUp: '#e6e6e6', ambDown: '#9a9a9a', sun: '#ffffff',
    lights: [{ p: [-2.5, 3.3, 1.5], c: '#ffffff', s: 1.2, r: 7 }, { p: [2.5, 3.3, 1.5], c: '#ffffff', s: 1.2, r: 7 }, { p: [0, 3.3, -1.5], c: '#ffffff', s: 0.9, r: 6 }],
  },
  {
    id: 'empty', name: 'Leerer Raum', desc: 'Schlichter grauer Raum ohne Einrichtung.',
    w: 7, d: 6, h: 3.2, refl: 0.05, bloom: 0.3, wallStyle: 'plain', wall: '#9a9ca1', ceil: '#b4b6ba', bg: '#6e7076',
    floor: 'Glatt', floorCol: '#7c7e83', ceilStyle: 'plain', ambUp: '#9a9ca4', ambDown: '#4a4b50', sun: '#ffffff',
    lights: [{ p: [-2, 2.9, 0.5], c: '#ffffff', s: 1.1, r: 5.5 }, { p: [2, 2.9, 0.5], c: '#ffffff', s: 1.1, r: 5.5 }, { p: [0, 2.9, -1.8], c: '#ffffff', s: 0.8, r: 4.5 }],
  },
];

const FLOORS = ['Beton', 'Holz', 'Fliesen', 'Hochglanz', 'Teppich', 'Glatt'];

const roomById = (id) => ROOMS.find((r) => r.id === id) || null;

/**
 * The effective room: the template (slat when unknown) with the user's
 * overrides o applied and clamped: w, d 3-16 (steps 0.5), h 2.4-6, wall,
 * floor, floorCol, refl 0-0.9, light 0.2-2.5, bloom 0-2.
 */
function roomOf(room) {
  const t = roomById(room && room.id) || ROOMS[0];
  const o = (room && typeof room.o === 'object' && room.o) || {};
  const n = (v, lo, hi, def, step = 0) => {
    let x = Number(v);
    if (v === undefined || v === null || v === '' || !Number.isFinite(x)) return def;
    if (step) x = Math.round(x / step) * step;
    return clamp(x, lo, hi);
  };
  const c = (v, def) => (typeof v === 'string' && /^#[0-9a-f]{3}([0-9a-f]{3})?$/i.test(v) ? v : def);
  return {
    ...t,
    w: n(o.w, 3, 16, t.w, 0.5),
    d: n(o.d, 3, 16, t.d, 0.5),
    h: n(o.h, 2.4, 6, t.h),
    wall: c(o.wall, t.wall),
    floor: FLOORS.includes(o.floor) ? o.floor : t.floor,
    floorCol: c(o.floorCol, t.floorCol),
    refl: n(o.refl, 0, 0.9, t.refl),
    light: n(o.light, 0.2, 2.5, 1),
    bloom: n(o.bloom, 0, 2, t.bloom),
  };
}

/** Draws the floor texture of a style on a 512-pixel canvas (planks, tiles or noise). */
function floorCanvas(style, colour) {
  const cv = document.createElement('canvas');
  cv.width = cv.height = 512;
  const g = cv.getContext('2d');
  const [r, gg, b] = hex(colour).map((v) => Math.round(v * 255));
  g.fillStyle = `rgb(${r},${gg},${b})`;
  g.fillRect(0, 0, 512, 512);
  let seed = 7;
  const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const shade = (k) => `rgba(${k > 0 ? 255 : 0},${k > 0 ? 255 : 0},${k > 0 ? 255 : 0},${Math.abs(k)})`;
  if (style === 'Holz') {
    for (let y = 0; y < 512; y += 64) {
      for (let x = (y / 64) % 2 ? -128 : 0; x < 512; x += 256) {
        g.fillStyle = shade((rnd() - 0.5) * 0.16);
        g.fillRect(x, y, 256, 64);
        g.strokeStyle = 'rgba(0,0,0,0.35)';
        g.strokeRect(x + 0.5, y + 0.5, 256, 64);
        for (let i = 0; i < 6; i++) {
          g.fillStyle = shade(-0.05);
          g.fillRect(x, y + rnd() * 64, 256, 1);
        }
      }
    }
  } else if (style === 'Fliesen') {
    g.strokeStyle = 'rgba(0,0,0,0.3)';
    g.lineWidth = 3;
    for (let i = 0; i <= 4; i++) {
      g.beginPath(); g.moveTo(i * 128, 0); g.lineTo(i * 128, 512); g.stroke();
      g.beginPath(); g.moveTo(0, i * 128); g.lineTo(512, i * 128); g.stroke();
    }
  } else if (style !== 'Hochglanz' && style !== 'Glatt') {
    const amount = style === 'Teppich' ? 0.12 : 0.07;
    for (let i = 0; i < 9000; i++) {
      g.fillStyle = shade((rnd() - 0.5) * amount * 2);
      g.fillRect(rnd() * 512, rnd() * 512, 2, 2);
    }
  }
  return cv;
}

/**
 * The room's meshes: floor (with texture coordinates in metres / 2), walls
 * (back, left, right), ceiling; and the lights (height capped 0.1 m below
 * the ceiling, strength × light). Returns { floor, walls, lights }.
 */
function buildRoom(R) {
  const { w, d, h } = R;
  const floor = new MB();
  // Texture repeats every 2 m.
  const fq = G.quad();
  const fuv = new Float32Array(fq.uv.length);
  for (let i = 0; i < fuv.length; i += 2) { fuv[i] = fq.uv[i] * w / 2; fuv[i + 1] = fq.uv[i + 1] * d / 2; }
  floor.add({ ...fq, uv: fuv }, m4.trs(0, 0, 0, -90, 0, 0, w, d, 1), '#ffffff', { r: R.floor === 'Hochglanz' ? 0.15 : 0.8, m: 0 });
  const walls = new MB();
  const wall = { r: 0.85 };
  walls.add(G.quad(), m4.trs(0, h / 2, -d / 2, 0, 0, 0, w, h, 1), R.wall, wall);
  walls.add(G.quad(), m4.trs(-w / 2, h / 2, 0, 0, 90, 0, d, h, 1), R.wall, wall);
  walls.add(G.quad(), m4.trs(w / 2, h / 2, 0, 0, -90, 0, d, h, 1), R.wall, wall);
  walls.add(G.quad(), m4.trs(0, h, 0, 90, 0, 0, w, d, 1), R.ceil, { r: 0.9 });
  if (R.wallStyle === 'slats') {
    for (let x = -w / 2 + 0.06; x < w / 2; x += 0.12) walls.add(G.box(), m4.trs(x, h / 2, -d / 2 + 0.03, 0, 0, 0, 0.06, h, 0.06), R.wall, { r: 0.6 });
  } else if (R.wallStyle === 'panels') {
    for (let x = -w / 2 + 0.9; x < w / 2 - 0.5; x += 1.5) {
      for (const [y, hh] of [[0.5, 0.03], [h - 0.5, 0.03]]) walls.add(G.box(), m4.trs(x + 0.55, y, -d / 2 + 0.01, 0, 0, 0, 1.2, hh, 0.02), '#d4af37', { m: 1, r: 0.3 });
      for (const dx of [0, 1.1]) walls.add(G.box(), m4.trs(x + dx, h / 2, -d / 2 + 0.01, 0, 0, 0, 0.03, h - 1, 0.02), '#d4af37', { m: 1, r: 0.3 });
    }
  } else {
    for (const [x, z, ry, len] of [[0, -d / 2 + 0.01, 0, w], [-w / 2 + 0.01, 0, 90, d], [w / 2 - 0.01, 0, -90, d]]) {
      walls.add(G.box(), m4.trs(x, 0.05, z, 0, ry, 0, len, 0.1, 0.02), '#ffffff', { r: 0.5 });
    }
  }
  if (R.ceilStyle === 'strips') {
    for (const x of [-w / 4, 0, w / 4]) walls.add(G.box(), m4.trs(x, h - 0.02, 0, 0, 0, 0, 0.08, 0.03, d * 0.8), '#ffffff', { em: 1, r: 0.3 });
  }
  const lights = R.lights.map((l) => ({
    p: [l.p[0], Math.min(l.p[1], h - 0.1), l.p[2]], r: l.r,
    c: hex(l.c).map((v) => v ** 2.2 * l.s * R.light),
  }));
  return { floor: floor.done(), walls: walls.done(), lights };
}

// Starter furnishings per template: objects without ids (the studio gives them ids).
const STARTERS = {
  slat: [
    { t: 'text', x: 0, y: 2.2, z: -2.95, p: { text: 'VESK STUDIO', color: '#ffd9a0', glow: 1, size: 0.4, depth: 0.05, font: 'Bahnschrift', wall: true } },
    { t: 'prop', k: 'rail', x: -2.2, y: 0, z: -1.6 },
    { t: 'prop', k: 'rail', x: 2.2, y: 0, z: -1.6 },
    { t: 'prop', k: 'shelfunit', x: -3.0, y: 0, z: 0.6, ry: 90 },
    { t: 'prop', k: 'shelfunit', x: 3.0, y: 0, z: 0.6, ry: -90 },
    { t: 'prop', k: 'podR', x: 0.6, y: 0, z: -0.6 },
    { t: 'man', k: 'torsoM', x: -0.9, y: 1, z: -0.5 },
    { t: 'man', k: 'male', x: 0.6, y: 1.2, z: -0.6 },
    { t: 'prop', k: 'plant1', x: -3.0, y: 0, z: -2.5 },
    { t: 'prop', k: 'plant1', x: 3.0, y: 0, z: -2.5 },
  ],
  gallery: [
    { t: 'prop', k: 'podS', x: -1.2, y: 0, z: -1 },
    { t: 'man', k: 'female', x: -1.2, y: 1.3, z: -1 },
    { t: 'man', k: 'male', x: 1.2, y: 1, z: -1 },
    { t: 'prop', k: 'bench', x: 0, y: 0, z: 1 },
  ],
  boutique: [
    { t: 'prop', k: 'railwall', x: -1.5, y: 1.6, z: -2.75 },
    { t: 'prop', k: 'railwall', x: 1.5, y: 1.6, z: -2.75 },
    { t: 'prop', k: 'counter', x: 2.4, y: 0, z: 0.8, ry: -90 },
    { t: 'man', k: 'female', x: 0, y: 1, z: -1 },
    { t: 'prop', k: 'rugR', x: 0, y: 0, z: -0.8 },
    { t: 'prop', k: 'mirrorstand', x: -3.2, y: 0, z: 0.5, ry: 90 },
  ],
  neon: [
    { t: 'text', x: 0, y: 2.1, z: -2.95, p: { text: 'VESK', color: '#7fb0ff', glow: 1, size: 0.6, depth: 0.05, font: 'Bahnschrift', wall: true } },
    { t: 'prop', k: 'neon', x: -3.45, y: 1.6, z: -1, ry: 90, p: { len: 2, light: '#4a78ff' } },
    { t: 'prop', k: 'neon', x: 3.45, y: 1.6, z: -1, ry: -90, p: { len: 2, light: '#ff4fa0' } },
    { t: 'prop', k: 'podM', x: -1.1, y: 0, z: -0.9 },
    { t: 'prop', k: 'podM', x: 1.1, y: 0, z: -0.9 },
    { t: 'man', k: 'male', x: -1.1, y: 1.2, z: -0.9 },
    { t: 'man', k: 'female', x: 1.1, y: 1.2, z: -0.9 },
    { t: 'prop', k: 'shelfunit', x: -3.0, y: 0, z: 1, ry: 90 },
    { t: 'prop', k: 'ledstrip', x: 0, y: 0.1, z: -2.98 },
  ],
  photo: [
    { t: 'man', k: 'male', x: -0.7, y: 1, z: -1 },
    { t: 'man', k: 'female', x: 0.7, y: 1, z: -1 },
  ],
  empty: [],
};

export { ROOMS, FLOORS, STARTERS, roomById, roomOf, floorCanvas, buildRoom };
