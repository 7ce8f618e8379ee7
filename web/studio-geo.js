// The studio's geometry kit: 4×4 matrices (column-major, the WebGL layout),
// a mesh builder that bakes colour and material into every vertex, memoised
// unit primitives, smooth normals and the procedural mannequins. Metres, y
// up, things face +z. No DOM and no WebGL here, so Node tests import it.

const DEG = Math.PI / 180;

/** Clamps v into [lo, hi]. */
const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

/** CSS colour "#abc" / "#aabbcc" (or an RGB triple 0..1) → [r, g, b] 0..1; missing → #888. */
function hex(c) {
  if (Array.isArray(c)) return c;
  let s = String(c || '#888').trim().replace(/^#/, '');
  if (s.length === 3) s = s.split('').map((ch) => ch + ch).join('');
  const n = parseInt(s, 16);
  if (s.length !== 6 || Number.isNaN(n)) return [0x88 / 255, 0x88 / 255, 0x88 / 255];
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

const m4 = {
  identity() {
    return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
  },
  /** a·b (b applied first). */
  multiply(a, b) {
    const o = new Array(16);
    for (let c = 0; c < 4; c++) {
      for (let r = 0; r < 4; r++) {
        o[c * 4 + r] = a[r] * b[c * 4] + a[4 + r] * b[c * 4 + 1] + a[8 + r] * b[c * 4 + 2] + a[12 + r] * b[c * 4 + 3];
      }
    }
    return o;
  },
  /** Translation, rotation in degrees as Ry·Rx·Rz, scale (sy, sz default to sx). */
  trs(x, y, z, rx = 0, ry = 0, rz = 0, sx = 1, sy = sx, sz = sx) {
    const [cx, sxr] = [Math.cos(rx * DEG), Math.sin(rx * DEG)];
    const [cy, syr] = [Math.cos(ry * DEG), Math.sin(ry * DEG)];
    const [cz, szr] = [Math.cos(rz * DEG), Math.sin(rz * DEG)];
    const Ry = [cy, 0, -syr, 0, 0, 1, 0, 0, syr, 0, cy, 0, 0, 0, 0, 1];
    const Rx = [1, 0, 0, 0, 0, cx, sxr, 0, 0, -sxr, cx, 0, 0, 0, 0, 1];
    const Rz = [cz, szr, 0, 0, -szr, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
    const R = m4.multiply(m4.multiply(Ry, Rx), Rz);
    const o = R.slice();
    for (let i = 0; i < 3; i++) {
      o[i] *= sx;
      o[4 + i] *= sy;
      o[8 + i] *= sz;
    }
    o[12] = x;
    o[13] = y;
    o[14] = z;
    return o;
  },
  perspective(fov, aspect, near, far) {
    const f = 1 / Math.tan(fov / 2);
    const nf = 1 / (near - far);
    return [f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) * nf, -1, 0, 0, 2 * far * near * nf, 0];
  },
  lookAt(eye, target, up = [0, 1, 0]) {
    let z = [eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]];
    z = norm(z);
    let x = norm(cross(up, z));
    if (!x[0] && !x[1] && !x[2]) x = [1, 0, 0];
    const y = cross(z, x);
    return [x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
      -dot(x, eye), -dot(y, eye), -dot(z, eye), 1];
  },
  /** Inverse; a singular matrix gives the identity. */
  inverse(m) {
    const inv = new Array(16);
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    const det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (!det || !Number.isFinite(det)) return m4.identity();
    return inv.map((v) => v / det);
  },
  point(m, p) {
    const w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15] || 1;
    return [(m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]) / w,
      (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]) / w,
      (m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]) / w];
  },
  dir(m, d) {
    return [m[0] * d[0] + m[4] * d[1] + m[8] * d[2], m[1] * d[0] + m[5] * d[1] + m[9] * d[2], m[2] * d[0] + m[6] * d[1] + m[10] * d[2]];
  },
};

function dot(a, b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
function cross(a, b) { return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]; }
function norm(v) {
  const l = Math.hypot(v[0], v[1], v[2]);
  return l > 1e-12 ? [v[0] / l, v[1] / l, v[2] / l] : [0, 0, 0];
}

/** The matrix that turns normals under m: the cofactor of its upper 3×3 (columns c1×c2, c2×c0, c0×c1). */
function cofactor3(m) {
  const c0 = [m[0], m[1], m[2]], c1 = [m[4], m[5], m[6]], c2 = [m[8], m[9], m[10]];
  return [cross(c1, c2), cross(c2, c0), cross(c0, c1)];
}

const to255 = (v) => clamp(Math.round(v * 255), 0, 255);

/**
 * Mesh builder: geometry is added with a matrix and a material; `done`
 * returns { pos, nrm, mat (8 bytes per vertex), uv, idx, bmin, bmax, verts }.
 */
class MB {
  constructor() {
    this.pos = [];
    this.nrm = [];
    this.mat = [];
    this.uv = [];
    this.idx = [];
    this.bmin = [Infinity, Infinity, Infinity];
    this.bmax = [-Infinity, -Infinity, -Infinity];
  }

  /** Adds geo ({pos, nrm, uv?, idx}) under matrix m with colour c and options {em, m, r, a}. */
  add(geo, m = m4.identity(), c = '#888', o = {}) {
    const base = this.pos.length / 3;
    const col = hex(c);
    const rec = [to255(col[0]), to255(col[1]), to255(col[2]), to255(o.em || 0), to255(o.m || 0),
      to255(o.r ?? 0.7), to255(o.a ?? 1), 0];
    const [k0, k1, k2] = cofactor3(m);
    // A mirroring matrix turns the cofactor normals inwards; flip them back.
    const det = dot([m[0], m[1], m[2]], k0);
    const flip = det < 0 ? -1 : 1;
    const n = geo.pos.length / 3;
    for (let i = 0; i < n; i++) {
      const p = m4.point(m, [geo.pos[i * 3], geo.pos[i * 3 + 1], geo.pos[i * 3 + 2]]);
      for (let a = 0; a < 3; a++) {
        this.pos.push(p[a]);
        if (p[a] < this.bmin[a]) this.bmin[a] = p[a];
        if (p[a] > this.bmax[a]) this.bmax[a] = p[a];
      }
      const nx = geo.nrm[i * 3], ny = geo.nrm[i * 3 + 1], nz = geo.nrm[i * 3 + 2];
      const t = norm([
        flip * (k0[0] * nx + k1[0] * ny + k2[0] * nz),
        flip * (k0[1] * nx + k1[1] * ny + k2[1] * nz),
        flip * (k0[2] * nx + k1[2] * ny + k2[2] * nz),
      ]);
      this.nrm.push(t[0], t[1], t[2]);
      this.uv.push(geo.uv ? geo.uv[i * 2] : 0, geo.uv ? geo.uv[i * 2 + 1] : 0);
      for (const b of rec) this.mat.push(b);
    }
    for (let i = 0; i < geo.idx.length; i++) this.idx.push(geo.idx[i] + base);
    return this;
  }

  done() {
    const verts = this.pos.length / 3;
    const empty = !verts;
    return {
      pos: new Float32Array(this.pos),
      nrm: new Float32Array(this.nrm),
      mat: new Uint8Array(this.mat),
      uv: new Float32Array(this.uv),
      idx: verts > 65535 ? new Uint32Array(this.idx) : new Uint16Array(this.idx),
      bmin: empty ? [0, 0, 0] : this.bmin.slice(),
      bmax: empty ? [0, 0, 0] : this.bmax.slice(),
      verts,
    };
  }
}

// ---- unit primitives (memoised; callers must not change them) ----

const memo = new Map();
function remember(key, make) {
  if (!memo.has(key)) memo.set(key, make());
  return memo.get(key);
}

function geoOf(pos, nrm, uv, idx) {
  return { pos: new Float32Array(pos), nrm: new Float32Array(nrm), uv: new Float32Array(uv), idx: new Uint32Array(idx) };
}

const G = {
  /** 1×1×1 box centred on the origin, each face with its own 0..1 texture coordinates. */
  box() {
    return remember('box', () => {
      const pos = [], nrm = [], uv = [], idx = [];
      const faces = [
        [[1, 0, 0], [0, 0, -1], [0, 1, 0]], [[-1, 0, 0], [0, 0, 1], [0, 1, 0]],
        [[0, 1, 0], [1, 0, 0], [0, 0, -1]], [[0, -1, 0], [1, 0, 0], [0, 0, 1]],
        [[0, 0, 1], [1, 0, 0], [0, 1, 0]], [[0, 0, -1], [-1, 0, 0], [0, 1, 0]],
      ];
      for (const [n, u, v] of faces) {
        const b = pos.length / 3;
        for (const [su, sv] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
          for (let a = 0; a < 3; a++) pos.push(0.5 * (n[a] + su * u[a] + sv * v[a]));
          nrm.push(...n);
          uv.push((su + 1) / 2, (1 - sv) / 2);
        }
        idx.push(b, b + 1, b + 2, b, b + 2, b + 3);
      }
      return geoOf(pos, nrm, uv, idx);
    });
  },
  /** Cylinder of height 1 along y (−0.5..0.5), radius 0.5 × top/bottom factor, optional caps. */
  cyl(seg = 24, top = 1, bot = 1, caps = true) {
    return remember(`cyl:${seg}:${top}:${bot}:${caps}`, () => {
      const pos = [], nrm = [], uv = [], idx = [];
      const rt = 0.5 * top, rb = 0.5 * bot;
      const slope = rb - rt; // normal tilt of a tapered side
      for (let i = 0; i <= seg; i++) {
        const a = (i / seg) * Math.PI * 2;
        const c = Math.cos(a), s = Math.sin(a);
        const n = norm([c, slope, s]);
        pos.push(rb * c, -0.5, rb * s, rt * c, 0.5, rt * s);
        nrm.push(...n, ...n);
        uv.push(i / seg, 1, i / seg, 0);
      }
      for (let i = 0; i < seg; i++) {
        const a = i * 2;
        idx.push(a, a + 1, a + 3, a, a + 3, a + 2);
      }
      if (caps) {
        for (const [y, r, ny] of [[0.5, rt, 1], [-0.5, rb, -1]]) {
          if (r <= 0) continue;
          const c0 = pos.length / 3;
          pos.push(0, y, 0);
          nrm.push(0, ny, 0);
          uv.push(0.5, 0.5);
          for (let i = 0; i < seg; i++) {
            const a = (i / seg) * Math.PI * 2;
            pos.push(r * Math.cos(a), y, r * Math.sin(a));
            nrm.push(0, ny, 0);
            uv.push(0.5 + 0.5 * Math.cos(a), 0.5 + 0.5 * Math.sin(a));
          }
          for (let i = 0; i < seg; i++) {
            const a = c0 + 1 + i, b = c0 + 1 + ((i + 1) % seg);
            if (ny > 0) idx.push(c0, b, a);
            else idx.push(c0, a, b);
          }
        }
      }
      return geoOf(pos, nrm, uv, idx);
    });
  },
  /** Sphere of radius 0.5. */
  sph(seg = 20) {
    return remember(`sph:${seg}`, () => lathe(seg, Math.max(6, seg >> 1), (t) => {
      const phi = -Math.PI / 2 + t * Math.PI;
      return [0.5 * Math.cos(phi), 0.5 * Math.sin(phi)];
    }));
  },
  /** Torus in the xy plane: main radius 0.5, tube radius `tube`. */
  torus(seg = 32, tube = 0.05, side = 10) {
    return remember(`torus:${seg}:${tube}:${side}`, () => {
      const pos = [], nrm = [], uv = [], idx = [];
      for (let i = 0; i <= seg; i++) {
        const a = (i / seg) * Math.PI * 2;
        for (let j = 0; j <= side; j++) {
          const b = (j / side) * Math.PI * 2;
          const n = [Math.cos(a) * Math.cos(b), Math.sin(a) * Math.cos(b), Math.sin(b)];
          pos.push(Math.cos(a) * 0.5 + n[0] * tube, Math.sin(a) * 0.5 + n[1] * tube, n[2] * tube);
          nrm.push(...n);
          uv.push(i / seg, j / side);
        }
      }
      for (let i = 0; i < seg; i++) {
        for (let j = 0; j < side; j++) {
          const a = i * (side + 1) + j, b = a + side + 1;
          idx.push(a, b, a + 1, a + 1, b, b + 1);
        }
      }
      return geoOf(pos, nrm, uv, idx);
    });
  },
  /** 1×1 square facing +z, centred on the origin. */
  quad() {
    return remember('quad', () => geoOf(
      [-0.5, -0.5, 0, 0.5, -0.5, 0, 0.5, 0.5, 0, -0.5, 0.5, 0],
      [0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1],
      [0, 1, 1, 1, 1, 0, 0, 0],
      [0, 1, 2, 0, 2, 3]));
  },
};

/**
 * A closed surface of revolution about y: profile(t) for t in 0..1 gives
 * [radius, y] from the bottom pole to the top pole. The poles are single
 * vertices and the rings wrap without a seam, so every edge has two faces.
 */
function lathe(seg, rings, profile) {
  const pos = [], nrm = [], idx = [];
  const pts = [];
  for (let r = 0; r <= rings; r++) pts.push(profile(r / rings));
  pos.push(0, pts[0][1], 0);
  for (let r = 1; r < rings; r++) {
    for (let i = 0; i < seg; i++) {
      const a = (i / seg) * Math.PI * 2;
      pos.push(pts[r][0] * Math.cos(a), pts[r][1], pts[r][0] * Math.sin(a));
    }
  }
  pos.push(0, pts[rings][1], 0);
  const top = pos.length / 3 - 1;
  const ring = (r, i) => 1 + (r - 1) * seg + (i % seg);
  for (let i = 0; i < seg; i++) idx.push(0, ring(1, i), ring(1, i + 1));
  for (let r = 1; r < rings - 1; r++) {
    for (let i = 0; i < seg; i++) {
      idx.push(ring(r, i), ring(r + 1, i), ring(r + 1, i + 1), ring(r, i), ring(r + 1, i + 1), ring(r, i + 1));
    }
  }
  for (let i = 0; i < seg; i++) idx.push(top, ring(rings - 1, i + 1), ring(rings - 1, i));
  const geo = { pos: new Float32Array(pos), nrm: new Float32Array(pos.length), uv: null, idx: new Uint32Array(idx) };
  return smoothNormals(geo);
}

/**
 * Recomputes normals as the area-weighted mean of the faces around each
 * position (vertices at the same position share one normal). Returns geo.
 */
function smoothNormals(geo) {
  const n = geo.pos.length / 3;
  const key = (i) => `${geo.pos[i * 3].toFixed(5)},${geo.pos[i * 3 + 1].toFixed(5)},${geo.pos[i * 3 + 2].toFixed(5)}`;
  const group = new Map();
  const of = new Int32Array(n);
  for (let i = 0; i < n; i++) {
    const k = key(i);
    if (!group.has(k)) group.set(k, group.size);
    of[i] = group.get(k);
  }
  const acc = new Float64Array(group.size * 3);
  const p = (i) => [geo.pos[i * 3], geo.pos[i * 3 + 1], geo.pos[i * 3 + 2]];
  for (let t = 0; t + 2 < geo.idx.length; t += 3) {
    const a = p(geo.idx[t]), b = p(geo.idx[t + 1]), c = p(geo.idx[t + 2]);
    const f = cross([b[0] - a[0], b[1] - a[1], b[2] - a[2]], [c[0] - a[0], c[1] - a[1], c[2] - a[2]]);
    for (const v of [geo.idx[t], geo.idx[t + 1], geo.idx[t + 2]]) {
      for (let k = 0; k < 3; k++) acc[of[v] * 3 + k] += f[k];
    }
  }
  const nrm = new Float32Array(n * 3);
  for (let i = 0; i < n; i++) {
    const v = norm([acc[of[i] * 3], acc[of[i] * 3 + 1], acc[of[i] * 3 + 2]]);
    nrm.set(v, i * 3);
  }
  geo.nrm = nrm;
  return geo;
}

// ---- mannequins ----

const MANNEQUINS = [
  { id: 'male', name: 'Mann' },
  { id: 'female', name: 'Frau' },
  { id: 'torsoM', name: 'Büste Mann' },
  { id: 'torsoF', name: 'Büste Frau' },
  { id: 'ghost', name: 'Unsichtbar (nur Kleidung)' },
];

const FINISHES = [
  { name: 'Hellgrau', c: '#d9dce1' }, { name: 'Weiß', c: '#f3f3f1' }, { name: 'Schwarz', c: '#1d1e22' },
  { name: 'Holz', c: '#b8895a' }, { name: 'Gold', c: '#d4af37' }, { name: 'Chrom', c: '#c9ced6' },
  { name: 'Hautton', c: '#dcb195' }, { name: 'Walnuss', c: '#5f4330' }, { name: 'Blau', c: '#3a6bd4' },
];

// Torso cross-sections per gender: [height above the hip origin, half-width, half-depth].
const TORSO = {
  m: [[-0.10, 0.150, 0.095], [-0.02, 0.172, 0.105], [0.05, 0.170, 0.100], [0.12, 0.150, 0.092],
    [0.18, 0.145, 0.090], [0.24, 0.155, 0.094], [0.30, 0.172, 0.098], [0.33, 0.180, 0.098],
    [0.40, 0.190, 0.100], [0.46, 0.195, 0.098], [0.50, 0.185, 0.090], [0.54, 0.140, 0.075], [0.57, 0.070, 0.055]],
  f: [[-0.10, 0.160, 0.098], [-0.02, 0.180, 0.108], [0.05, 0.172, 0.100], [0.12, 0.140, 0.085],
    [0.18, 0.125, 0.080], [0.24, 0.130, 0.084], [0.30, 0.145, 0.090], [0.36, 0.158, 0.092],
    [0.42, 0.166, 0.090], [0.46, 0.168, 0.088], [0.49, 0.158, 0.082], [0.52, 0.120, 0.068], [0.55, 0.060, 0.050]],
};

// Joint points of the limbs in an A pose: [from, to, radius from, radius to].
const LIMBS = {
  m: [
    [[0.19, 0.50, 0], [0.29, 0.22, 0], 0.050, 0.042], [[0.29, 0.22, 0], [0.35, -0.04, 0.03], 0.040, 0.032],
    [[0.355, -0.06, 0.03], [0.37, -0.16, 0.035], 0.030, 0.024],
    [[0.095, -0.05, 0], [0.10, -0.52, 0.01], 0.082, 0.056], [[0.10, -0.52, 0.01], [0.10, -0.93, -0.01], 0.052, 0.038],
    [[0.10, -0.965, -0.03], [0.10, -0.965, 0.13], 0.035, 0.038],
  ],
  f: [
    [[0.17, 0.47, 0], [0.26, 0.21, 0], 0.042, 0.036], [[0.26, 0.21, 0], [0.32, -0.04, 0.03], 0.034, 0.027],
    [[0.325, -0.06, 0.03], [0.34, -0.15, 0.035], 0.026, 0.021],
    [[0.095, -0.05, 0], [0.095, -0.52, 0.01], 0.086, 0.052], [[0.095, -0.52, 0.01], [0.095, -0.93, -0.01], 0.048, 0.034],
    [[0.095, -0.965, -0.03], [0.095, -0.965, 0.11], 0.030, 0.033],
  ],
};

/** The lofted torso through the gender's cross-sections, closed at both ends. */
function torsoGeo(rows) {
  const N = 30, E = 2.5;
  const pos = [], idx = [];
  const sp = (v) => Math.sign(v) * Math.abs(v) ** (2 / E);
  pos.push(0, rows[0][0], 0);
  for (const [y, hw, hd] of rows) {
    for (let i = 0; i < N; i++) {
      const a = (i / N) * Math.PI * 2;
      pos.push(hw * sp(Math.cos(a)), y, hd * sp(Math.sin(a)));
    }
  }
  pos.push(0, rows[rows.length - 1][0], 0);
  const top = pos.length / 3 - 1;
  const at = (r, i) => 1 + r * N + (i % N);
  for (let i = 0; i < N; i++) idx.push(0, at(0, i), at(0, i + 1));
  for (let r = 0; r + 1 < rows.length; r++) {
    for (let i = 0; i < N; i++) idx.push(at(r, i), at(r + 1, i), at(r + 1, i + 1), at(r, i), at(r + 1, i + 1), at(r, i + 1));
  }
  for (let i = 0; i < N; i++) idx.push(top, at(rows.length - 1, i + 1), at(rows.length - 1, i));
  return smoothNormals({ pos: new Float32Array(pos), nrm: null, uv: null, idx: new Uint32Array(idx) });
}

/** A closed capsule of length len along +y from the origin, radii ra (bottom) and rb (top). */
function capsuleGeo(len, ra, rb) {
  const k = 5;
  return lathe(16, 2 * k + 1, (t) => {
    const r = t * (2 * k + 1);
    if (r <= k) {
      const phi = -Math.PI / 2 + (r / k) * (Math.PI / 2);
      return [ra * Math.cos(phi), ra * Math.sin(phi)];
    }
    const phi = ((r - k - 1) / k) * (Math.PI / 2);
    return [rb * Math.cos(phi), len + rb * Math.sin(phi)];
  });
}

/** The egg-shaped head: radius rx, half-height ry, fuller at the top. */
function eggGeo(rx, ry) {
  return lathe(20, 14, (t) => {
    const phi = -Math.PI / 2 + t * Math.PI;
    return [rx * Math.cos(phi) * (0.9 + 0.1 * Math.sin(phi)), ry * Math.sin(phi)];
  });
}

/** The matrix that maps the unit y axis onto the segment a→b. */
function segmentMatrix(a, b) {
  const d = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
  const y = norm(d);
  const ref = Math.abs(y[1]) > 0.9 ? [1, 0, 0] : [0, 1, 0];
  const x = norm(cross(ref, y));
  const z = cross(x, y);
  return [x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, z[0], z[1], z[2], 0, a[0], a[1], a[2], 1];
}

function addLimb(mb, a, b, ra, rb, colour, mat) {
  const len = Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
  mb.add(capsuleGeo(len, ra, rb), segmentMatrix(a, b), colour, mat);
}

/**
 * A mannequin mesh: kind one of MANNEQUINS' ids, finish the body colour,
 * stand the colour of a bust's pole and foot. The origin lies at hip height,
 * 1.0 m above the floor. `ghost` (and unknown kinds) give an empty mesh.
 */
function buildMannequin(kind, finish = '#d9dce1', stand = '#2a2c31') {
  const mb = new MB();
  const body = { r: 0.38, m: 0 };
  const g = kind === 'female' || kind === 'torsoF' ? 'f' : 'm';
  if (kind === 'male' || kind === 'female') {
    mb.add(torsoGeo(TORSO[g]), m4.identity(), finish, body);
    const neckY = TORSO[g][TORSO[g].length - 1][0];
    addLimb(mb, [0, neckY - 0.04, 0], [0, neckY + 0.07, 0.005], 0.052, 0.048, finish, body);
    mb.add(eggGeo(g === 'm' ? 0.085 : 0.078, g === 'm' ? 0.115 : 0.106),
      m4.trs(0, neckY + 0.17, 0.012), finish, body);
    for (const side of [1, -1]) {
      for (const [a, b, ra, rb] of LIMBS[g]) {
        addLimb(mb, [a[0] * side, a[1], a[2]], [b[0] * side, b[1], b[2]], ra, rb, finish, body);
      }
      if (g === 'f') addLimb(mb, [0.08 * side, 0.36, 0.05], [0.085 * side, 0.355, 0.085], 0.058, 0.05, finish, body);
    }
  } else if (kind === 'torsoM' || kind === 'torsoF') {
    mb.add(torsoGeo(TORSO[g]), m4.identity(), finish, body);
    if (g === 'f') {
      for (const side of [1, -1]) addLimb(mb, [0.08 * side, 0.36, 0.05], [0.085 * side, 0.355, 0.085], 0.058, 0.05, finish, body);
    }
    const metal = { m: 0.8, r: 0.3 };
    mb.add(G.cyl(16), m4.trs(0, -0.55, 0, 0, 0, 0, 0.03, 0.9, 0.03), stand, metal);
    mb.add(G.cyl(32), m4.trs(0, -0.99, 0, 0, 0, 0, 0.42, 0.02, 0.42), stand, metal);
  }
  return mb.done();
}

export {
  m4, MB, G, smoothNormals, hex, clamp, buildMannequin, MANNEQUINS, FINISHES,
  lathe, segmentMatrix, cross, norm, dot,
};
