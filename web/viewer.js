// WebGL2 viewer for one clothing mesh with one texture.
//
// The file has three layers that do not reach into each other:
//   1. pure logic (mesh reading, edges, camera, matrices, picking) that runs
//      anywhere, including Node for the unit tests;
//   2. GL helpers that only take a WebGL2 context and plain records;
//   3. DOM glue (pointer input, animation frames, element size) and the
//      `Viewer` class that owns one context and ties the layers together.

// ---------------------------------------------------------------------------
// Mesh transfer format
//
// Little-endian, every field 4-byte aligned so that the arrays can be viewed
// in place:
//   header   "VKM1", u32 G, f32 min[3], f32 max[3]          (32 bytes)
//   G blocks u32 V, u32 I, u32 shader,
//            f32 pos[3V], f32 nrm[3V], f32 uv[2V], u32 idx[I]
// Positions and normals arrive in the game's axes (z up, facing +y).

const MESH_MAGIC = 0x314d4b56; // "VKM1" read as a little-endian u32
const MESH_HEADER_BYTES = 32;
const MESH_COUNT_OFFSET = 4;
const BLOCK_HEADER_BYTES = 12;
const BYTES_PER_VERTEX = 32; // 12 position + 12 normal + 8 texture coordinate
const MESH_ERROR = 'Unbekanntes Mesh-Format';

/**
 * @typedef {Object} Geom
 * @property {Float32Array} pos    3 per vertex, y-up axes
 * @property {Float32Array} nrm    3 per vertex, y-up axes
 * @property {Float32Array} uv     2 per vertex
 * @property {Uint32Array}  idx    3 per triangle
 * @property {number}       shader shader index, carried along, not drawn
 */

/**
 * @typedef {Object} Mesh
 * @property {Geom[]} geoms
 * @property {number[]} min  per-axis minimum of the converted positions (+Infinity when empty)
 * @property {number[]} max  per-axis maximum of the converted positions (-Infinity when empty)
 */

function meshError() {
  return new Error(MESH_ERROR);
}

// Returns an ArrayBuffer whose byte 0 is the first mesh byte. Views with a
// misaligned offset are copied, because Float32Array needs 4-byte alignment.
function alignedBytes(data) {
  if (data instanceof ArrayBuffer) return { buf: data, off: 0, len: data.byteLength };
  if (ArrayBuffer.isView(data)) {
    if (data.byteOffset % 4 === 0) return { buf: data.buffer, off: data.byteOffset, len: data.byteLength };
    const copy = new Uint8Array(data.byteLength);
    copy.set(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    return { buf: copy.buffer, off: 0, len: copy.byteLength };
  }
  throw meshError();
}

// Game axes to viewer axes: x' = -x, y' = z, z' = y. Writes into a fresh array.
function convertAxes(src) {
  const out = new Float32Array(src.length);
  for (let i = 0; i < src.length; i += 3) {
    out[i] = -src[i];
    out[i + 1] = src[i + 2];
    out[i + 2] = src[i + 1];
  }
  return out;
}

// Widens min/max by the finite positions of pos. A NaN or infinite coordinate
// is left out so that one broken vertex cannot throw the camera into nowhere.
function growBounds(pos, min, max) {
  for (let i = 0; i < pos.length; i += 3) {
    for (let k = 0; k < 3; k++) {
      const c = pos[i + k];
      if (!Number.isFinite(c)) continue;
      if (c < min[k]) min[k] = c;
      if (c > max[k]) max[k] = c;
    }
  }
}

/**
 * Reads a mesh reply. Takes an ArrayBuffer (or a typed-array view of one).
 * Index arrays are views of the input, the rest are fresh arrays.
 * Throws "Unbekanntes Mesh-Format" for a wrong magic, a truncated or
 * over-long reply, an index count that is not a multiple of three or an
 * index that does not name a vertex of its block.
 * @returns {Mesh}
 */
function parseMesh(data) {
  const { buf, off, len } = alignedBytes(data);
  if (len < MESH_HEADER_BYTES) throw meshError();
  const dv = new DataView(buf, off, len);
  if (dv.getUint32(0, true) !== MESH_MAGIC) throw meshError();
  const count = dv.getUint32(MESH_COUNT_OFFSET, true);
  const geoms = [];
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  let at = MESH_HEADER_BYTES; // the stored bounds are in game axes; they are recomputed below
  for (let g = 0; g < count; g++) {
    if (len - at < BLOCK_HEADER_BYTES) throw meshError();
    const v = dv.getUint32(at, true);
    const n = dv.getUint32(at + 4, true);
    const shader = dv.getUint32(at + 8, true);
    at += BLOCK_HEADER_BYTES;
    if (n % 3 !== 0 || (len - at) < v * BYTES_PER_VERTEX + n * 4) throw meshError();
    const base = off + at;
    const pos = convertAxes(new Float32Array(buf, base, v * 3));
    const nrm = convertAxes(new Float32Array(buf, base + v * 12, v * 3));
    const uv = new Float32Array(buf, base + v * 24, v * 2).slice();
    const idx = new Uint32Array(buf, base + v * 32, n);
    for (let i = 0; i < n; i++) if (idx[i] >= v) throw meshError();
    at += v * BYTES_PER_VERTEX + n * 4;
    growBounds(pos, min, max);
    geoms.push({ pos, nrm, uv, idx, shader });
  }
  if (at !== len) throw meshError(); // nothing may follow the last block
  return { geoms, min, max };
}

/**
 * Returns the unique undirected edges of a triangle list as index pairs, in
 * the order of their first occurrence (each pair as first seen).
 */
function uniqueEdges(idx) {
  const tris = idx.length - (idx.length % 3);
  // Open-addressing hash set of (smaller, larger) index pairs in typed arrays:
  // a Set of numeric keys is ten times slower on meshes of 100k triangles.
  // Sized at twice the most edges possible, so the table is at most half full
  // and every probe sequence ends.
  let cap = 16;
  while (cap < tris * 2) cap *= 2;
  const mask = cap - 1;
  const used = new Uint8Array(cap);
  const lo = new Uint32Array(cap);
  const hi = new Uint32Array(cap);
  const out = new Uint32Array(tris * 2); // at most 3 edges of 2 indices per triangle
  let m = 0;
  for (let i = 0; i < tris; i += 3) {
    for (let e = 0; e < 3; e++) {
      const a = idx[i + e];
      const b = idx[i + (e === 2 ? 0 : e + 1)];
      const l = a < b ? a : b;
      const h = a < b ? b : a;
      // Pair mixed into 32 bits, then the murmur3 finaliser so the low bits
      // used as the slot depend on all input bits.
      let k = (Math.imul(l, 0x9e3779b1) + h) | 0;
      k = Math.imul(k ^ (k >>> 16), 0x85ebca6b);
      k = Math.imul(k ^ (k >>> 13), 0xc2b2ae35);
      let slot = (k ^ (k >>> 16)) & mask;
      while (used[slot] && (lo[slot] !== l || hi[slot] !== h)) slot = (slot + 1) & mask;
      if (used[slot]) continue;
      used[slot] = 1;
      lo[slot] = l;
      hi[slot] = h;
      out[m++] = a;
      out[m++] = b;
    }
  }
  return out.slice(0, m);
}

/**
 * Centre and bounding-sphere radius of a mesh. A mesh without any finite
 * position gets the origin and radius 1, the view of an empty stage.
 */
function meshFrame(mesh) {
  if (!mesh || !(mesh.min[0] <= mesh.max[0] && mesh.min[1] <= mesh.max[1] && mesh.min[2] <= mesh.max[2])) {
    return { centre: [0, 0, 0], radius: 1 };
  }
  const centre = [0, 1, 2].map((k) => (mesh.min[k] + mesh.max[k]) / 2);
  const diag = Math.hypot(mesh.max[0] - mesh.min[0], mesh.max[1] - mesh.min[1], mesh.max[2] - mesh.min[2]);
  return { centre, radius: Math.max(0.05, diag / 2) };
}

// ---------------------------------------------------------------------------
// Camera

const FOV_Y = 0.7; // vertical field of view in radians
const HALF_FOV = FOV_Y / 2;
const START_YAW = Math.PI;
const START_PITCH = 0.12;
const PITCH_LIMIT = 1.45; // short of straight up/down, so the look-at basis never degenerates
const ORBIT_SPEED = 0.008; // radians per pixel
const PAN_SPEED = 0.0016; // fraction of the distance per pixel
const ZOOM_SPEED = 0.0012; // exponent per wheel unit
const DIST_MIN = 0.6; // times the radius
const DIST_MAX = 10;
const FRAME_MARGIN = 1.02;
const AUTO_ROTATE_SPEED = 0.5; // radians per second
const MAX_FRAME_STEP = 0.05; // seconds; a long pause must not jump the rotation

/** @returns pitch limited to the orbit range. */
function clampPitch(p) {
  return Math.min(PITCH_LIMIT, Math.max(-PITCH_LIMIT, p));
}

/** @returns distance limited to 0.6 … 10 times the mesh radius. */
function clampDist(d, radius) {
  return Math.min(radius * DIST_MAX, Math.max(radius * DIST_MIN, d));
}

/** Distance at which a sphere of `radius` fills the vertical field of view. */
function frameDistance(radius) {
  return (radius / Math.sin(HALF_FOV)) * FRAME_MARGIN;
}

/**
 * The camera record used below: { yaw, pitch, dist, target: [x,y,z], radius }.
 * The functions that follow change it in place.
 */
function resetCamera(cam, centre, radius) {
  cam.target = centre.slice();
  cam.radius = radius;
  cam.yaw = START_YAW;
  cam.pitch = START_PITCH;
  cam.dist = frameDistance(radius);
}

/** Turns the camera by a pointer movement in CSS pixels. */
function orbitBy(cam, dx, dy) {
  cam.yaw -= dx * ORBIT_SPEED;
  cam.pitch = clampPitch(cam.pitch + dy * ORBIT_SPEED);
}

/** Moves the orbit centre parallel to the screen by a pointer movement. */
function panBy(cam, dx, dy) {
  const s = cam.dist * PAN_SPEED;
  cam.target[0] -= dx * Math.cos(cam.yaw) * s;
  cam.target[2] += dx * Math.sin(cam.yaw) * s;
  cam.target[1] += dy * s;
}

/** Zooms by a wheel delta; positive moves away. */
function zoomBy(cam, deltaY) {
  cam.dist = clampDist(cam.dist * Math.exp(deltaY * ZOOM_SPEED), cam.radius);
}

/** Eye position of the orbit camera. */
function cameraEye(cam) {
  const cp = Math.cos(cam.pitch);
  return [
    cam.target[0] + cam.dist * cp * Math.sin(cam.yaw),
    cam.target[1] + cam.dist * Math.sin(cam.pitch),
    cam.target[2] + cam.dist * cp * Math.cos(cam.yaw),
  ];
}

/** Near and far planes for the current distance and mesh size. */
function clipPlanes(cam) {
  return { near: Math.max(0.01, cam.dist * 0.05), far: cam.dist * 6 + cam.radius * 4 };
}

// ---------------------------------------------------------------------------
// Vectors and column-major 4×4 matrices (the layout WebGL expects)

function sub(a, b) { return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]; }
function dot(a, b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
function cross(a, b) {
  return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
}
function normalize(a) {
  const l = Math.hypot(a[0], a[1], a[2]) || 1;
  return [a[0] / l, a[1] / l, a[2] / l];
}

/** Perspective projection for a vertical field of view `fovy`. */
function perspective(fovy, aspect, near, far) {
  const f = 1 / Math.tan(fovy / 2);
  const nf = 1 / (near - far);
  const m = new Float32Array(16);
  m[0] = f / aspect;
  m[5] = f;
  m[10] = (far + near) * nf;
  m[11] = -1;
  m[14] = 2 * far * near * nf;
  return m;
}

/** View matrix of a camera at `eye` looking at `target`. */
function lookAt(eye, target, up) {
  const z = normalize(sub(eye, target));
  const x = normalize(cross(up, z));
  const y = cross(z, x);
  return new Float32Array([
    x[0], y[0], z[0], 0,
    x[1], y[1], z[1], 0,
    x[2], y[2], z[2], 0,
    -dot(x, eye), -dot(y, eye), -dot(z, eye), 1,
  ]);
}

/** Returns a × b (apply b first). */
function multiply(a, b) {
  const m = new Float32Array(16);
  for (let c = 0; c < 4; c++) {
    for (let r = 0; r < 4; r++) {
      let s = 0;
      for (let k = 0; k < 4; k++) s += a[k * 4 + r] * b[c * 4 + k];
      m[c * 4 + r] = s;
    }
  }
  return m;
}

/** View and projection matrices of the orbit camera for a canvas aspect. */
function cameraMatrices(cam, aspect) {
  const { near, far } = clipPlanes(cam);
  return {
    view: lookAt(cameraEye(cam), cam.target, [0, 1, 0]),
    proj: perspective(FOV_Y, aspect, near, far),
  };
}

/**
 * World-space ray through a point of the view given in normalised device
 * coordinates (-1 … 1, y up). Uses the same field of view as the projection.
 * @returns {{origin:number[], dir:number[]}} dir has unit length
 */
function viewRay(cam, aspect, ndcX, ndcY) {
  const eye = cameraEye(cam);
  const fwd = normalize(sub(cam.target, eye));
  const right = normalize(cross(fwd, [0, 1, 0]));
  const up = cross(right, fwd);
  const h = Math.tan(HALF_FOV);
  const sx = ndcX * h * aspect;
  const sy = ndcY * h;
  const dir = normalize([
    fwd[0] + right[0] * sx + up[0] * sy,
    fwd[1] + right[1] * sx + up[1] * sy,
    fwd[2] + right[2] * sx + up[2] * sy,
  ]);
  return { origin: eye, dir };
}

// ---------------------------------------------------------------------------
// Picking

const PICK_EPSILON = 1e-12;
// Rounding can put a point that lies exactly on an edge shared by two
// triangles just outside both; this slack closes that crack.
const BARY_SLACK = 1e-9;

/**
 * Möller–Trumbore ray/triangle test on three vertices of `pos` (indices
 * a, b, c). Returns { t, b1, b2 } (distance and the barycentric weights of
 * b and c) or null for a miss, a hit behind the origin or a degenerate
 * triangle.
 */
function rayTriangle(origin, dir, pos, a, b, c) {
  const ax = pos[a * 3], ay = pos[a * 3 + 1], az = pos[a * 3 + 2];
  const e1x = pos[b * 3] - ax, e1y = pos[b * 3 + 1] - ay, e1z = pos[b * 3 + 2] - az;
  const e2x = pos[c * 3] - ax, e2y = pos[c * 3 + 1] - ay, e2z = pos[c * 3 + 2] - az;
  const px = dir[1] * e2z - dir[2] * e2y;
  const py = dir[2] * e2x - dir[0] * e2z;
  const pz = dir[0] * e2y - dir[1] * e2x;
  const det = e1x * px + e1y * py + e1z * pz;
  if (!(Math.abs(det) >= PICK_EPSILON)) return null; // also rejects NaN
  const inv = 1 / det;
  const sx = origin[0] - ax, sy = origin[1] - ay, sz = origin[2] - az;
  const b1 = (sx * px + sy * py + sz * pz) * inv;
  if (b1 < -BARY_SLACK || b1 > 1 + BARY_SLACK) return null;
  const qx = sy * e1z - sz * e1y;
  const qy = sz * e1x - sx * e1z;
  const qz = sx * e1y - sy * e1x;
  const b2 = (dir[0] * qx + dir[1] * qy + dir[2] * qz) * inv;
  if (b2 < -BARY_SLACK || b1 + b2 > 1 + BARY_SLACK) return null;
  const t = (e2x * qx + e2y * qy + e2z * qz) * inv;
  if (!(t > 0)) return null;
  return { t, b1, b2 };
}

/**
 * Nearest hit of a ray with every triangle of a mesh.
 * @returns {{t:number,u:number,v:number,tri:number,geom:number}|null}
 *   u, v are the interpolated texture coordinates, tri the triangle number
 *   within geometry `geom`.
 */
function pickMesh(mesh, origin, dir) {
  if (!mesh) return null;
  let best = null;
  mesh.geoms.forEach((g, gi) => {
    const { idx, pos, uv } = g;
    const tris = idx.length - (idx.length % 3);
    for (let i = 0; i < tris; i += 3) {
      const a = idx[i], b = idx[i + 1], c = idx[i + 2];
      const hit = rayTriangle(origin, dir, pos, a, b, c);
      if (!hit || (best && hit.t >= best.t)) continue;
      const w0 = 1 - hit.b1 - hit.b2;
      best = {
        t: hit.t,
        u: w0 * uv[a * 2] + hit.b1 * uv[b * 2] + hit.b2 * uv[c * 2],
        v: w0 * uv[a * 2 + 1] + hit.b1 * uv[b * 2 + 1] + hit.b2 * uv[c * 2 + 1],
        tri: i / 3,
        geom: gi,
      };
    }
  });
  return best;
}

// ---------------------------------------------------------------------------
// GL layer: shaders, buffers, textures, drawing. Takes a context and plain
// records; knows nothing about the DOM.

const ATTR_POS = 0;
const ATTR_NRM = 1;
const ATTR_UV = 2;
const MAX_ANISOTROPY = 8;
const MODE_SHADED = 0;
const MODE_WIRE = 1;

const VERTEX_SHADER = `#version 300 es
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNrm;
layout(location = 2) in vec2 aUV;
uniform mat4 uView;
uniform mat4 uProj;
out vec3 vPos;
out vec3 vNrm;
out vec2 vUV;
void main() {
  vec4 p = uView * vec4(aPos, 1.0);
  vPos = p.xyz;
  vNrm = mat3(uView) * aNrm; // the view matrix is rigid, so it turns normals correctly
  vUV = aUV;
  gl_Position = uProj * p;
}`;

// Lighting happens in view space so that the lights follow the camera.
const FRAGMENT_SHADER = `#version 300 es
precision highp float;
in vec3 vPos;
in vec3 vNrm;
in vec2 vUV;
uniform sampler2D uTex;
uniform sampler2D uEmis;
uniform bool uUseTex;
uniform bool uNight;
uniform float uEmisK;
uniform int uMode;
out vec4 outColor;

const vec3 CLAY = vec3(0.62, 0.74, 0.90);
const vec3 WIRE = vec3(0.45, 0.92, 0.90);
const vec3 KEY_DIR = normalize(vec3(-0.45, 0.65, 0.75));
const vec3 KEY_COL = vec3(0.78, 0.80, 0.82);
const vec3 FILL_DIR = normalize(vec3(0.7, 0.1, 0.6));
const vec3 FILL_COL = vec3(0.20, 0.26, 0.34);
const vec3 AMB_LOW = vec3(0.20, 0.24, 0.34);
const vec3 AMB_HIGH = vec3(0.42, 0.50, 0.62);
const vec3 RIM_COL = vec3(0.10, 0.28, 0.42);
const float NIGHT = 0.16;

void main() {
  // Derivatives must be taken outside branches, so the face normal is
  // computed always and used only when the mesh brings no normals.
  vec3 face = cross(dFdx(vPos), dFdy(vPos));
  if (uMode == ${MODE_WIRE}) {
    outColor = vec4(WIRE, 1.0);
    return;
  }
  vec3 viewDir = normalize(-vPos);
  vec3 n = dot(vNrm, vNrm) < 0.04 ? face : vNrm;
  n = dot(n, n) > 0.0 ? normalize(n) : viewDir;
  if (dot(n, viewDir) < 0.0) n = -n; // light both faces

  vec3 base = uUseTex ? texture(uTex, vUV).rgb : CLAY;
  vec3 key = KEY_COL * max(dot(n, KEY_DIR), 0.0);
  vec3 fill = FILL_COL * max(dot(n, FILL_DIR), 0.0);
  vec3 amb = mix(AMB_LOW, AMB_HIGH, n.y * 0.5 + 0.5);
  float rim = pow(1.0 - max(dot(n, viewDir), 0.0), 3.0);
  vec3 col = base * (amb + key + fill) + rim * RIM_COL;
  if (uNight) col *= NIGHT;
  if (uEmisK > 0.0) {
    vec4 e = texture(uEmis, vUV);
    col += e.rgb * e.a * uEmisK;
  }
  outColor = vec4(col, 1.0);
}`;

function compileShader(gl, type, source) {
  const sh = gl.createShader(type);
  gl.shaderSource(sh, source);
  gl.compileShader(sh);
  if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(sh);
    gl.deleteShader(sh);
    throw new Error(log || 'Shader-Fehler');
  }
  return sh;
}

// Builds the one program of the viewer; throws the driver's log on failure.
function createProgram(gl) {
  const vs = compileShader(gl, gl.VERTEX_SHADER, VERTEX_SHADER);
  const fs = compileShader(gl, gl.FRAGMENT_SHADER, FRAGMENT_SHADER);
  const prog = gl.createProgram();
  gl.attachShader(prog, vs);
  gl.attachShader(prog, fs);
  gl.linkProgram(prog);
  gl.deleteShader(vs);
  gl.deleteShader(fs);
  if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(prog);
    gl.deleteProgram(prog);
    throw new Error(log || 'Shader-Fehler');
  }
  const loc = (name) => gl.getUniformLocation(prog, name);
  return {
    prog,
    uView: loc('uView'), uProj: loc('uProj'),
    uTex: loc('uTex'), uEmis: loc('uEmis'),
    uUseTex: loc('uUseTex'), uNight: loc('uNight'), uEmisK: loc('uEmisK'), uMode: loc('uMode'),
  };
}

function uploadArray(gl, target, data) {
  const b = gl.createBuffer();
  gl.bindBuffer(target, b);
  gl.bufferData(target, data, gl.STATIC_DRAW);
  return b;
}

function bindAttributes(gl, bufs) {
  const attr = (loc, buf, size) => {
    gl.bindBuffer(gl.ARRAY_BUFFER, buf);
    gl.enableVertexAttribArray(loc);
    gl.vertexAttribPointer(loc, size, gl.FLOAT, false, 0, 0);
  };
  attr(ATTR_POS, bufs.pos, 3);
  attr(ATTR_NRM, bufs.nrm, 3);
  attr(ATTR_UV, bufs.uv, 2);
}

// Uploads one geometry: a triangle vertex array and an edge vertex array that
// share the attribute buffers, each with its own index buffer.
function createGeomBuffers(gl, g) {
  const bufs = {
    pos: uploadArray(gl, gl.ARRAY_BUFFER, g.pos),
    nrm: uploadArray(gl, gl.ARRAY_BUFFER, g.nrm),
    uv: uploadArray(gl, gl.ARRAY_BUFFER, g.uv),
  };
  const triCount = g.idx.length - (g.idx.length % 3);
  const edges = uniqueEdges(g.idx);

  const triVao = gl.createVertexArray();
  gl.bindVertexArray(triVao);
  bindAttributes(gl, bufs);
  const triIdx = uploadArray(gl, gl.ELEMENT_ARRAY_BUFFER, g.idx.subarray(0, triCount));

  const edgeVao = gl.createVertexArray();
  gl.bindVertexArray(edgeVao);
  bindAttributes(gl, bufs);
  const edgeIdx = uploadArray(gl, gl.ELEMENT_ARRAY_BUFFER, edges);

  gl.bindVertexArray(null);
  gl.bindBuffer(gl.ARRAY_BUFFER, null);
  return { ...bufs, triVao, triIdx, triCount, edgeVao, edgeIdx, edgeCount: edges.length };
}

function deleteGeomBuffers(gl, b) {
  gl.deleteVertexArray(b.triVao);
  gl.deleteVertexArray(b.edgeVao);
  for (const buf of [b.pos, b.nrm, b.uv, b.triIdx, b.edgeIdx]) gl.deleteBuffer(buf);
}

// Uploads 8-bit RGBA pixels into `tex` (created when null) with mip maps,
// trilinear filtering and repeat wrapping. Rows are not flipped: texture
// coordinate (0, 0) is the image's top-left pixel, as in the game.
function uploadTexture(gl, tex, source, anisotropy) {
  const fresh = !tex;
  if (fresh) tex = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, tex);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, source);
  gl.generateMipmap(gl.TEXTURE_2D);
  if (fresh) {
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.REPEAT);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.REPEAT);
    if (anisotropy) gl.texParameterf(gl.TEXTURE_2D, anisotropy.ext.TEXTURE_MAX_ANISOTROPY_EXT, anisotropy.max);
  }
  gl.bindTexture(gl.TEXTURE_2D, null);
  return tex;
}

// The stand-in glow layer: one transparent pixel, so the sampler always has a texture.
function createBlankTexture(gl) {
  const tex = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, tex);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
  gl.bindTexture(gl.TEXTURE_2D, null);
  return tex;
}

function anisotropyOf(gl) {
  const ext = gl.getExtension('EXT_texture_filter_anisotropic');
  if (!ext) return null;
  return { ext, max: Math.min(MAX_ANISOTROPY, gl.getParameter(ext.MAX_TEXTURE_MAX_ANISOTROPY_EXT)) };
}

/**
 * Draws one frame. `scene`: { prog, geoms (GPU records), tex, emis, blank,
 * useTex, wire, night, emisK, view, proj }.
 */
function drawScene(gl, scene) {
  gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
  gl.clearColor(0, 0, 0, 0);
  gl.clearDepth(1);
  gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
  if (!scene.geoms.length) return;

  const p = scene.prog;
  gl.enable(gl.DEPTH_TEST);
  gl.depthFunc(gl.LEQUAL);
  gl.disable(gl.CULL_FACE);
  gl.disable(gl.BLEND);
  gl.useProgram(p.prog);
  gl.uniformMatrix4fv(p.uView, false, scene.view);
  gl.uniformMatrix4fv(p.uProj, false, scene.proj);
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, scene.tex || scene.blank);
  gl.uniform1i(p.uTex, 0);
  gl.activeTexture(gl.TEXTURE1);
  gl.bindTexture(gl.TEXTURE_2D, scene.emis || scene.blank);
  gl.uniform1i(p.uEmis, 1);
  gl.uniform1i(p.uUseTex, scene.useTex && scene.tex ? 1 : 0);
  gl.uniform1i(p.uNight, scene.night ? 1 : 0);
  gl.uniform1f(p.uEmisK, scene.emisK > 0 ? scene.emisK : 0);
  gl.uniform1i(p.uMode, MODE_SHADED);

  // In wire mode the faces are pushed back a little so the lines win the depth test.
  if (scene.wire) {
    gl.enable(gl.POLYGON_OFFSET_FILL);
    gl.polygonOffset(1, 1);
  }
  for (const g of scene.geoms) {
    if (!g.triCount) continue;
    gl.bindVertexArray(g.triVao);
    gl.drawElements(gl.TRIANGLES, g.triCount, gl.UNSIGNED_INT, 0);
  }
  gl.disable(gl.POLYGON_OFFSET_FILL);
  if (scene.wire) {
    gl.uniform1i(p.uMode, MODE_WIRE);
    for (const g of scene.geoms) {
      if (!g.edgeCount) continue;
      gl.bindVertexArray(g.edgeVao);
      gl.drawElements(gl.LINES, g.edgeCount, gl.UNSIGNED_INT, 0);
    }
  }
  gl.bindVertexArray(null);
}

// ---------------------------------------------------------------------------
// DOM layer

const MAX_DEFAULT_DPR = 2;

function defaultPixelRatio() {
  return Math.min(MAX_DEFAULT_DPR, globalThis.devicePixelRatio || 1);
}

/**
 * Drawing-buffer size for a canvas: its layout size × ratio, at least 1.
 * Returns null when the canvas has no layout box (not in the document, or an
 * OffscreenCanvas): its size was set by the caller and stays as it is.
 */
function canvasTargetSize(canvas, dpr) {
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  if (!w && !h) return null;
  return {
    width: Math.max(1, Math.round((w || 0) * dpr)),
    height: Math.max(1, Math.round((h || 0) * dpr)),
  };
}

// Wires pointer, wheel and menu events of a canvas to the viewer's camera.
// Returns the function that removes them again.
function bindInput(canvas, viewer) {
  let drag = null; // { id, mode: 'orbit' | 'pan', x, y }
  const onDown = (e) => {
    if (viewer.interceptor && viewer.interceptor(e) === true) return;
    const mode = e.button === 2 || (e.button === 0 && e.shiftKey) ? 'pan' : e.button === 0 ? 'orbit' : null;
    if (!mode) return;
    drag = { id: e.pointerId, mode, x: e.clientX, y: e.clientY };
    try { canvas.setPointerCapture(e.pointerId); } catch { /* pointer already gone */ }
  };
  const onMove = (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    if (!dx && !dy) return;
    viewer.userTouched = true;
    if (drag.mode === 'pan') panBy(viewer, dx, dy);
    else orbitBy(viewer, dx, dy);
    viewer.invalidate();
  };
  const onUp = (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    drag = null;
    try { canvas.releasePointerCapture(e.pointerId); } catch { /* not captured */ }
  };
  const onWheel = (e) => {
    e.preventDefault();
    zoomBy(viewer, e.deltaY);
    viewer.invalidate();
  };
  const onDbl = () => viewer.resetView();
  const onMenu = (e) => e.preventDefault();
  const handlers = [
    ['pointerdown', onDown], ['pointermove', onMove], ['pointerup', onUp], ['pointercancel', onUp],
    ['wheel', onWheel, { passive: false }], ['dblclick', onDbl], ['contextmenu', onMenu],
  ];
  for (const [type, fn, opt] of handlers) canvas.addEventListener(type, fn, opt);
  return () => {
    for (const [type, fn, opt] of handlers) canvas.removeEventListener(type, fn, opt);
  };
}

// Redraws when the element changes size; returns the disconnect function.
function watchSize(canvas, onChange) {
  if (typeof ResizeObserver === 'undefined' || typeof Element === 'undefined' || !(canvas instanceof Element)) {
    return () => {};
  }
  const ro = new ResizeObserver(onChange);
  ro.observe(canvas);
  return () => ro.disconnect();
}

function canvasToPng(canvas) {
  if (typeof canvas.convertToBlob === 'function') return canvas.convertToBlob({ type: 'image/png' });
  return new Promise((resolve, reject) => {
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('Bild konnte nicht erstellt werden'))), 'image/png');
  });
}

// ---------------------------------------------------------------------------
// Viewer

/**
 * Draws one mesh with one texture into a canvas.
 * Options: `preserve` keeps the drawing buffer (snapshots of off-screen
 * canvases), `static` turns input and animation off (drawn only by
 * `snapshot`), `dpr` is the pixel ratio to render at (default: the window's,
 * at most 2). Throws when WebGL2 is missing or the shaders do not build.
 * Must be released with `destroy`.
 */
class Viewer {
  constructor(canvas, opts = {}) {
    const gl = canvas.getContext('webgl2', {
      alpha: true,
      antialias: true,
      premultipliedAlpha: false,
      preserveDrawingBuffer: !!opts.preserve,
    });
    if (!gl) throw new Error('WebGL2 wird von diesem Fenster nicht unterstützt.');
    this.canvas = canvas;
    this.static = !!opts.static;
    this.dpr = opts.dpr > 0 ? opts.dpr : defaultPixelRatio();

    // Camera and display state, read and set by the callers.
    this.yaw = START_YAW;
    this.pitch = START_PITCH;
    this.dist = 3;
    this.target = [0, 0, 0];
    this.radius = 1;
    this.interceptor = null;
    this.userTouched = undefined;
    this.mesh = null;
    this._flags = { useTex: true, wire: false, autoRotate: false, night: false, emisK: 0 };

    // GPU objects.
    this._gl = gl;
    this._prog = createProgram(gl);
    this._blank = createBlankTexture(gl);
    this._aniso = anisotropyOf(gl);
    this._geoms = [];
    this._tex = null;
    this._emis = null;

    // Frame scheduling and DOM hooks.
    this._dirty = true;
    this._raf = 0;
    this._lastT = 0;
    this._destroyed = false;
    this._unbind = [];
    if (!this.static) {
      this._unbind.push(bindInput(canvas, this));
      this._unbind.push(watchSize(canvas, () => this.invalidate()));
    }
  }

  // Display switches redraw by themselves when changed; auto-rotation also
  // (re)starts the frame loop.
  get useTex() { return this._flags.useTex; }
  set useTex(v) { this._setFlag('useTex', !!v); }
  get wire() { return this._flags.wire; }
  set wire(v) { this._setFlag('wire', !!v); }
  get autoRotate() { return this._flags.autoRotate; }
  set autoRotate(v) { this._setFlag('autoRotate', !!v); }
  get night() { return this._flags.night; }
  set night(v) { this._setFlag('night', !!v); }
  get emisK() { return this._flags.emisK; }
  set emisK(v) { this._setFlag('emisK', Number(v) || 0); }

  _setFlag(name, value) {
    if (this._flags[name] === value) return;
    this._flags[name] = value;
    this.invalidate();
  }

  /** Replaces the drawn mesh (null clears it), frames it and resets the view. */
  setMesh(mesh) {
    if (this._destroyed) return;
    const gl = this._gl;
    for (const g of this._geoms) deleteGeomBuffers(gl, g);
    this._geoms = mesh ? mesh.geoms.map((g) => createGeomBuffers(gl, g)) : [];
    this.mesh = mesh || null;
    this.resetView();
  }

  /** Puts the camera back so the mesh's bounding sphere fills the view. */
  resetView() {
    const { centre, radius } = meshFrame(this.mesh);
    resetCamera(this, centre, radius);
    this.invalidate();
  }

  /** The largest texture side this viewer's graphics can hold. */
  get maxTextureSize() { return this._gl.getParameter(this._gl.MAX_TEXTURE_SIZE); }

  /** Replaces the colour texture with an image (null removes it). */
  setTexture(image) {
    if (this._destroyed) return;
    if (this._tex) this._gl.deleteTexture(this._tex);
    this._tex = image ? uploadTexture(this._gl, null, image, this._aniso) : null;
    this.invalidate();
  }

  /** Re-uploads pixels into the existing colour texture (or creates it). */
  updateTexture(source) {
    if (this._destroyed || !source) return;
    this._tex = uploadTexture(this._gl, this._tex, source, this._aniso);
    this.invalidate();
  }

  /**
   * Replaces the w × h block at (x, y) of the existing colour texture with
   * RGBA bytes (the editor's brush strokes touch small parts of large textures).
   */
  updateTextureRect(pixels, x, y, w, h) {
    if (this._destroyed || !this._tex) return;
    const gl = this._gl;
    gl.bindTexture(gl.TEXTURE_2D, this._tex);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, x, y, w, h, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    gl.generateMipmap(gl.TEXTURE_2D);
    gl.bindTexture(gl.TEXTURE_2D, null);
    this.invalidate();
  }

  /** Sets (re-using the texture object) or clears the glow layer. */
  setEmissive(source) {
    if (this._destroyed) return;
    if (source) {
      this._emis = uploadTexture(this._gl, this._emis, source, null);
    } else if (this._emis) {
      this._gl.deleteTexture(this._emis);
      this._emis = null;
    }
    this.invalidate();
  }

  /**
   * Texture coordinates under a window position: { t, u, v, tri, geom } of
   * the nearest triangle hit, or null.
   */
  pickUV(clientX, clientY) {
    if (!this.mesh || typeof this.canvas.getBoundingClientRect !== 'function') return null;
    const r = this.canvas.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return null;
    const ndcX = ((clientX - r.left) / r.width) * 2 - 1;
    const ndcY = 1 - ((clientY - r.top) / r.height) * 2;
    const ray = viewRay(this, this._aspect(), ndcX, ndcY);
    return pickMesh(this.mesh, ray.origin, ray.dir);
  }

  /** Resizes, draws once and resolves to a PNG blob of the canvas. */
  snapshot() {
    if (this._destroyed) return Promise.reject(new Error('Ansicht wurde bereits geschlossen'));
    this.resize();
    this._draw();
    return canvasToPng(this.canvas);
  }

  /** Marks the view for redrawing on the next animation frame. */
  invalidate() {
    this._dirty = true;
    this._schedule();
  }

  /** Adapts the drawing buffer to the element's size; returns whether it changed. */
  resize() {
    const size = canvasTargetSize(this.canvas, this.dpr);
    if (!size || (size.width === this.canvas.width && size.height === this.canvas.height)) return false;
    this.canvas.width = size.width;
    this.canvas.height = size.height;
    this._dirty = true;
    return true;
  }

  /** Frees every GPU object, stops input and animation and releases the context. */
  destroy() {
    if (this._destroyed) return;
    this._destroyed = true;
    if (this._raf) globalThis.cancelAnimationFrame(this._raf);
    this._raf = 0;
    for (const off of this._unbind) off();
    this._unbind = [];
    const gl = this._gl;
    for (const g of this._geoms) deleteGeomBuffers(gl, g);
    this._geoms = [];
    for (const t of [this._tex, this._emis, this._blank]) if (t) gl.deleteTexture(t);
    this._tex = this._emis = this._blank = null;
    gl.deleteProgram(this._prog.prog);
    this.mesh = null;
    this.interceptor = null;
    const lose = gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
  }

  _aspect() {
    const h = this.canvas.height;
    return h > 0 ? this.canvas.width / h : 1;
  }

  // One animation frame at most is pending; static viewers never ask for one.
  _schedule() {
    if (this.static || this._raf || this._destroyed) return;
    if (typeof globalThis.requestAnimationFrame !== 'function') return;
    this._raf = globalThis.requestAnimationFrame((t) => this._frame(t));
  }

  _frame(now) {
    this._raf = 0;
    if (this._destroyed) return;
    const dt = this._lastT ? Math.min(MAX_FRAME_STEP, Math.max(0, (now - this._lastT) / 1000)) : 0;
    this._lastT = now;
    if (this.autoRotate && dt > 0) {
      this.yaw += AUTO_ROTATE_SPEED * dt;
      this._dirty = true;
    }
    this.resize();
    if (this._dirty) this._draw();
    if (this.autoRotate) this._schedule();
    else this._lastT = 0; // the next change starts without a time step
  }

  _draw() {
    this._dirty = false;
    const { view, proj } = cameraMatrices(this, this._aspect());
    drawScene(this._gl, {
      prog: this._prog,
      geoms: this._geoms,
      tex: this._tex,
      emis: this._emis,
      blank: this._blank,
      useTex: this.useTex,
      wire: this.wire,
      night: this.night,
      emisK: this.emisK,
      view,
      proj,
    });
  }
}

export {
  parseMesh,
  Viewer,
  // Pure helpers, shared with the studio and the tests.
  uniqueEdges,
  meshFrame,
  clampPitch,
  clampDist,
  frameDistance,
  resetCamera,
  orbitBy,
  panBy,
  zoomBy,
  cameraEye,
  cameraMatrices,
  clipPlanes,
  perspective,
  lookAt,
  multiply,
  viewRay,
  rayTriangle,
  pickMesh,
};
