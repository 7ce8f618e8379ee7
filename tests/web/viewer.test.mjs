// Unit tests of the viewer's pure logic: mesh reading, wireframe edges,
// camera limits, matrices and picking. Runs with `node --test`, no packages.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseMesh, uniqueEdges, meshFrame, clampPitch, clampDist, frameDistance, resetCamera,
  orbitBy, panBy, zoomBy, cameraEye, cameraMatrices, multiply, viewRay, rayTriangle, pickMesh,
} from '../../web/viewer.js';

const MESH_ERROR = 'Unbekanntes Mesh-Format';

// Writes a mesh reply the way the server does: "VKM1", G, min, max, then per
// geometry V, I, shader, positions, normals, texture coordinates, indices.
// Geometries are given in game axes as plain number lists.
function encodeMesh(geoms, { magic = 'VKM1', bounds = [99, 99, 99, -99, -99, -99] } = {}) {
  let size = 32;
  for (const g of geoms) size += 12 + 32 * (g.pos.length / 3) + 4 * g.idx.length;
  const buf = new ArrayBuffer(size);
  const dv = new DataView(buf);
  for (let i = 0; i < 4; i++) dv.setUint8(i, magic.charCodeAt(i));
  dv.setUint32(4, geoms.length, true);
  bounds.forEach((b, i) => dv.setFloat32(8 + i * 4, b, true));
  let at = 32;
  const f32 = (list) => { for (const x of list) { dv.setFloat32(at, x, true); at += 4; } };
  const u32 = (list) => { for (const x of list) { dv.setUint32(at, x, true); at += 4; } };
  for (const g of geoms) {
    u32([g.pos.length / 3, g.idx.length, g.shader ?? 0]);
    f32(g.pos);
    f32(g.nrm ?? new Array(g.pos.length).fill(0));
    f32(g.uv ?? new Array((g.pos.length / 3) * 2).fill(0));
    u32(g.idx);
  }
  return buf;
}

// Game axes, z up: a 1 × 2 quad standing in the x/z plane at y = 0, and a
// single triangle elsewhere so the bounds span both geometries.
const QUAD = {
  pos: [0, 0, 0, 1, 0, 0, 1, 0, 2, 0, 0, 2],
  nrm: [0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0],
  uv: [0, 1, 1, 1, 1, 0, 0, 0],
  idx: [0, 1, 2, 0, 2, 3],
  shader: 7,
};
const TRI = {
  pos: [-2, 3, 1, -1, 3, 1, -2, 4, -1],
  nrm: [0, 0, 1, 0, 0, 1, 1, 0, 0],
  uv: [0.1, 0.2, 0.3, 0.4, 0.5, 0.6],
  idx: [2, 1, 0],
  shader: 2,
};

// Game (x, y, z) to viewer (-x, z, y), for expected values.
function toViewer(list) {
  const out = [];
  for (let i = 0; i < list.length; i += 3) out.push(-list[i], list[i + 2], list[i + 1]);
  return out;
}

function near(actual, expected, eps, msg) {
  assert.ok(Math.abs(actual - expected) <= eps, `${msg}: ${actual} != ${expected}`);
}

function nearList(actual, expected, eps, msg) {
  assert.equal(actual.length, expected.length, `${msg}: length`);
  for (let i = 0; i < expected.length; i++) near(actual[i], expected[i], eps, `${msg}[${i}]`);
}

describe('parseMesh', () => {
  test('reads two geometries, converts the axes and recomputes the bounds', () => {
    const buf = encodeMesh([QUAD, TRI]);
    // A block is 12 + 32V + 4I bytes: 164 for the quad, 120 for the triangle.
    assert.equal(buf.byteLength, 32 + 164 + 120);
    const m = parseMesh(buf);
    assert.equal(m.geoms.length, 2);
    const [q, t] = m.geoms;
    assert.deepEqual([q.shader, t.shader], [7, 2]);
    assert.deepEqual(Array.from(q.pos), toViewer(QUAD.pos));
    assert.deepEqual(Array.from(q.nrm), toViewer(QUAD.nrm));
    assert.deepEqual(Array.from(t.pos), toViewer(TRI.pos));
    assert.deepEqual(Array.from(t.nrm), toViewer(TRI.nrm));
    nearList(q.uv, QUAD.uv, 0, 'quad uv');
    nearList(t.uv, TRI.uv, 1e-7, 'triangle uv');
    assert.deepEqual(Array.from(q.idx), QUAD.idx);
    assert.deepEqual(Array.from(t.idx), TRI.idx);
    assert.ok(q.pos instanceof Float32Array && q.uv instanceof Float32Array && q.idx instanceof Uint32Array);
    // Stored header bounds (±99) are ignored; these come from the converted positions.
    assert.deepEqual(m.min, [-1, -1, 0]);
    assert.deepEqual(m.max, [2, 2, 4]);
  });

  test('converted positions and copied texture coordinates do not alias the reply', () => {
    const buf = encodeMesh([QUAD]);
    const m = parseMesh(buf);
    new Uint8Array(buf).fill(0, 32 + 12); // wipe every array of the block
    assert.deepEqual(Array.from(m.geoms[0].pos), toViewer(QUAD.pos));
    assert.deepEqual(Array.from(m.geoms[0].uv), QUAD.uv);
  });

  test('an empty mesh gives no geometries and infinite bounds, framed at the origin', () => {
    const m = parseMesh(encodeMesh([]));
    assert.deepEqual(m.geoms, []);
    assert.deepEqual(m.min, [Infinity, Infinity, Infinity]);
    assert.deepEqual(m.max, [-Infinity, -Infinity, -Infinity]);
    assert.deepEqual(meshFrame(m), { centre: [0, 0, 0], radius: 1 });
  });

  test('a geometry without vertices or indices is accepted', () => {
    const m = parseMesh(encodeMesh([{ pos: [], idx: [] }, QUAD]));
    assert.equal(m.geoms.length, 2);
    assert.equal(m.geoms[0].pos.length, 0);
    assert.deepEqual(m.min, [-1, 0, 0]);
  });

  test('non-finite coordinates stay out of the bounds', () => {
    const pos = QUAD.pos.slice();
    pos[3] = NaN; // x of vertex 1
    pos[5] = Infinity; // z of vertex 1
    const m = parseMesh(encodeMesh([{ ...QUAD, pos }]));
    assert.ok(Number.isNaN(m.geoms[0].pos[3]));
    // Vertex 1 (converted -NaN, Infinity, 0) only counts with its finite z'.
    nearList(m.min, [-1, 0, 0], 0, 'min');
    nearList(m.max, [0, 2, 0], 0, 'max');
  });

  test('typed-array views are read at their offset, also when misaligned', () => {
    const bytes = new Uint8Array(encodeMesh([QUAD, TRI]));
    for (const pad of [4, 1, 3]) {
      const host = new Uint8Array(bytes.length + pad + 5);
      host.set(bytes, pad);
      const m = parseMesh(host.subarray(pad, pad + bytes.length));
      assert.deepEqual(Array.from(m.geoms[1].pos), toViewer(TRI.pos), `pad ${pad}`);
      assert.deepEqual(m.max, [2, 2, 4], `pad ${pad}`);
    }
  });

  test('bad replies throw the German format error', () => {
    const valid = encodeMesh([QUAD]);
    const patch = (offset, value) => {
      const b = valid.slice(0);
      new DataView(b).setUint32(offset, value, true);
      return b;
    };
    const idxAt = 32 + 12 + 32 * 4; // first index of the quad block
    const withTail = new Uint8Array(valid.byteLength + 4);
    withTail.set(new Uint8Array(valid));
    // Columns: case name, reply bytes.
    const cases = [
      ['empty reply', new ArrayBuffer(0)],
      ['only the magic', new TextEncoder().encode('VKM1').buffer],
      ['wrong version', encodeMesh([QUAD], { magic: 'VKM2' })],
      ['lower-case magic', encodeMesh([QUAD], { magic: 'vkm1' })],
      ['text instead of a mesh', new TextEncoder().encode('{"error":"Eintrag nicht gefunden"}').buffer],
      ['more geometries announced than present', patch(4, 2)],
      ['huge geometry count', patch(4, 0xffffffff)],
      ['huge vertex count', patch(32, 0xffffffff)],
      ['vertex count one too high', patch(32, 5)],
      ['index count not a multiple of three', patch(36, 4)],
      ['index beyond the vertices', patch(idxAt, 4)],
      ['bytes after the last block', withTail.buffer],
      ['not a buffer at all', 'VKM1'],
    ];
    for (const [name, bytes] of cases) {
      assert.throws(() => parseMesh(bytes), { message: MESH_ERROR }, name);
    }
  });

  test('every shorter prefix of a valid reply fails cleanly', () => {
    const valid = encodeMesh([QUAD, TRI]);
    for (let n = 0; n < valid.byteLength; n++) {
      assert.throws(() => parseMesh(valid.slice(0, n)), { message: MESH_ERROR }, `prefix of ${n} bytes`);
    }
  });
});

describe('uniqueEdges', () => {
  // Columns: case name, triangle indices, expected pairs in first-seen order.
  const cases = [
    ['one triangle', [0, 1, 2], [[0, 1], [1, 2], [2, 0]]],
    ['shared edge walked in opposite directions', [0, 1, 2, 2, 1, 3],
      [[0, 1], [1, 2], [2, 0], [1, 3], [3, 2]]],
    ['the same triangle twice', [0, 1, 2, 1, 2, 0], [[0, 1], [1, 2], [2, 0]]],
    ['closed tetrahedron has six edges', [0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0],
      [[0, 1], [1, 2], [2, 0], [0, 3], [3, 1], [3, 2]]],
    // Large vertex numbers, up to the largest 32-bit index, keep distinct pairs.
    ['large indices keep distinct pairs', [3000000, 3000001, 2999999, 2999999, 3000001, 1],
      [[3000000, 3000001], [3000001, 2999999], [2999999, 3000000], [3000001, 1], [1, 2999999]]],
    ['largest indices', [0xffffffff, 0xfffffffe, 0, 0xfffffffe, 0xffffffff, 1],
      [[0xffffffff, 0xfffffffe], [0xfffffffe, 0], [0, 0xffffffff], [0xffffffff, 1], [1, 0xfffffffe]]],
    ['trailing indices of an unfinished triangle are ignored', [0, 1, 2, 3, 4], [[0, 1], [1, 2], [2, 0]]],
    ['no triangles', [], []],
  ];
  for (const [name, idx, expected] of cases) {
    test(name, () => {
      const edges = uniqueEdges(new Uint32Array(idx));
      assert.ok(edges instanceof Uint32Array);
      const pairs = [];
      for (let i = 0; i < edges.length; i += 2) pairs.push([edges[i], edges[i + 1]]);
      assert.deepEqual(pairs, expected);
    });
  }

  test('a grid of quads has rows × (cols + 1) + cols × (rows + 1) + rows × cols edges', () => {
    const rows = 7, cols = 9, w = cols + 1;
    const idx = [];
    for (let r = 0; r < rows; r++) {
      for (let c = 0; c < cols; c++) {
        const a = r * w + c, b = a + 1, d = a + w, e = d + 1;
        idx.push(a, b, e, a, e, d);
      }
    }
    const edges = uniqueEdges(new Uint32Array(idx));
    assert.equal(edges.length / 2, rows * (cols + 1) + cols * (rows + 1) + rows * cols);
    // Every pair appears once, whichever way round.
    const keys = new Set();
    for (let i = 0; i < edges.length; i += 2) {
      keys.add(`${Math.min(edges[i], edges[i + 1])}-${Math.max(edges[i], edges[i + 1])}`);
    }
    assert.equal(keys.size, edges.length / 2);
  });
});

describe('camera', () => {
  const freshCam = (radius = 2) => {
    const cam = {};
    resetCamera(cam, [1, 2, 3], radius);
    return cam;
  };

  test('reset frames the bounding sphere in the field of view', () => {
    const cam = freshCam(2);
    assert.deepEqual(cam.target, [1, 2, 3]);
    assert.equal(cam.yaw, Math.PI);
    assert.equal(cam.pitch, 0.12);
    assert.equal(cam.dist, frameDistance(2));
    // The sphere's tangent from the eye makes half the 0.7-radian field of view, plus 2 %.
    near(2 / cam.dist, Math.sin(0.35) / 1.02, 1e-12, 'tangent');
    const eye = cameraEye(cam);
    near(Math.hypot(eye[0] - 1, eye[1] - 2, eye[2] - 3), cam.dist, 1e-12, 'eye distance');
    // Yaw π puts the eye on the -z side of the target.
    assert.ok(eye[2] < 3);
  });

  test('pitch stops at ±1.45 however far the drag goes', () => {
    // Columns: drag dy in pixels, expected pitch starting from 0.12.
    const cases = [[100, 0.92], [1000, 1.45], [-1000, -1.45], [1e9, 1.45], [-165, -1.2]];
    for (const [dy, expected] of cases) {
      const cam = freshCam();
      orbitBy(cam, 0, dy);
      near(cam.pitch, expected, 1e-12, `dy ${dy}`);
    }
    assert.deepEqual([clampPitch(2), clampPitch(-2), clampPitch(0.5)], [1.45, -1.45, 0.5]);
  });

  test('dragging right turns the yaw down by 0.008 per pixel', () => {
    const cam = freshCam();
    orbitBy(cam, 50, 0);
    near(cam.yaw, Math.PI - 0.4, 1e-12, 'yaw');
  });

  test('zoom stays within 0.6 and 10 times the radius', () => {
    // Columns: wheel deltaY, expected distance for radius 2 starting at the framed distance.
    const start = frameDistance(2);
    const cases = [[1e6, 20], [-1e6, 1.2], [100, start * Math.exp(0.12)], [-100, start * Math.exp(-0.12)]];
    for (const [delta, expected] of cases) {
      const cam = freshCam(2);
      zoomBy(cam, delta);
      near(cam.dist, expected, 1e-9, `deltaY ${delta}`);
    }
    assert.deepEqual([clampDist(0, 1), clampDist(99, 1), clampDist(3, 1)], [0.6, 10, 3]);
  });

  test('panning moves the model with the pointer, in the screen plane', () => {
    for (const yaw of [Math.PI, Math.PI + 0.5, 0.3]) {
      const cam = freshCam();
      cam.yaw = yaw;
      cam.pitch = 0;
      const before = cam.target.slice();
      const project = (p) => {
        const { view, proj } = cameraMatrices(cam, 1);
        const m = multiply(proj, view);
        const x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
        const y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
        const w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
        return [x / w, y / w];
      };
      panBy(cam, 40, 0);
      const [sx, sy] = project(before);
      assert.ok(sx > 0.01, `yaw ${yaw}: model follows a drag to the right (${sx})`);
      near(sy, 0, 1e-6, `yaw ${yaw}: horizontal drag keeps the height`);
      const step = cam.dist * 0.0016 * 40;
      near(Math.hypot(cam.target[0] - before[0], cam.target[2] - before[2]), step, 1e-12, `yaw ${yaw}: step`);

      const mid = cam.target.slice();
      panBy(cam, 0, 30); // drag down
      const [, dy] = project(mid);
      assert.ok(dy < -0.01, `yaw ${yaw}: model follows a drag downwards (${dy})`);
    }
  });
});

describe('matrices and rays', () => {
  test('the pick ray through a screen point hits what the projection puts there', () => {
    const cam = { yaw: Math.PI + 0.5, pitch: 0.3, dist: 4, target: [0.5, 1, -0.2], radius: 1 };
    for (const aspect of [1, 16 / 9, 0.5]) {
      const { view, proj } = cameraMatrices(cam, aspect);
      const m = multiply(proj, view);
      // Columns: normalised device x, y.
      for (const [nx, ny] of [[0, 0], [0.7, -0.4], [-0.95, 0.95], [0.3, 0.8]]) {
        const { origin, dir } = viewRay(cam, aspect, nx, ny);
        near(Math.hypot(...dir), 1, 1e-12, 'unit direction');
        const p = [origin[0] + dir[0] * 3.5, origin[1] + dir[1] * 3.5, origin[2] + dir[2] * 3.5];
        const x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
        const y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
        const w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
        near(x / w, nx, 1e-5, `aspect ${aspect} x`);
        near(y / w, ny, 1e-5, `aspect ${aspect} y`);
      }
    }
  });

  test('depth of the near and far planes maps to -1 and 1', () => {
    const cam = { yaw: 1, pitch: -0.2, dist: 5, target: [0, 0, 0], radius: 1.5 };
    const { view, proj } = cameraMatrices(cam, 1.3);
    const m = multiply(proj, view);
    const { origin, dir } = viewRay(cam, 1.3, 0, 0);
    const near_ = Math.max(0.01, 5 * 0.05);
    const far = 5 * 6 + 1.5 * 4;
    for (const [d, expected] of [[near_, -1], [far, 1]]) {
      const p = origin.map((o, i) => o + dir[i] * d);
      const z = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
      const w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
      near(z / w, expected, 1e-4, `depth at ${d}`);
    }
  });
});

describe('picking', () => {
  // Triangle (0,0,0), (1,0,0), (0,1,0) in the z = 0 plane.
  const pos = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]);

  test('Möller–Trumbore on a known triangle', () => {
    const down = [0, 0, -1];
    // Columns: case, origin, direction, expected { t, b1, b2 } or null.
    const cases = [
      ['inside', [0.25, 0.25, 5], down, { t: 5, b1: 0.25, b2: 0.25 }],
      ['inside from below', [0.5, 0.25, -2], [0, 0, 1], { t: 2, b1: 0.5, b2: 0.25 }],
      ['on a corner', [1, 0, 1], down, { t: 1, b1: 1, b2: 0 }],
      ['outside the hypotenuse', [0.6, 0.6, 5], down, null],
      ['left of the triangle', [-0.1, 0.5, 5], down, null],
      ['behind the origin', [0.25, 0.25, -1], down, null],
      ['parallel to the plane', [0.25, 0.25, 1], [1, 0, 0], null],
    ];
    for (const [name, origin, dir, expected] of cases) {
      const hit = rayTriangle(origin, dir, pos, 0, 1, 2);
      if (!expected) { assert.equal(hit, null, name); continue; }
      assert.ok(hit, name);
      near(hit.t, expected.t, 1e-12, `${name} t`);
      near(hit.b1, expected.b1, 1e-12, `${name} b1`);
      near(hit.b2, expected.b2, 1e-12, `${name} b2`);
    }
    // Vertices 3 and 4 coincide with 0: a degenerate triangle is skipped.
    assert.equal(rayTriangle([0.1, 0, 5], down, pos, 0, 3, 4), null);
  });

  test('the nearest triangle wins and its texture coordinates are interpolated', () => {
    // Two parallel triangles along z, the far one first in the list, in two geometries.
    const tri = (z) => new Float32Array([0, 0, z, 1, 0, z, 0, 1, z]);
    const mesh = {
      geoms: [
        { pos: tri(-3), uv: new Float32Array([0, 0, 1, 0, 0, 1]), idx: new Uint32Array([0, 1, 2]) },
        {
          pos: new Float32Array([...tri(-5), ...tri(-1)]),
          uv: new Float32Array([9, 9, 9, 9, 9, 9, 0.2, 0.4, 1.2, 0.4, 0.2, 1.4]),
          idx: new Uint32Array([0, 1, 2, 3, 4, 5]),
        },
      ],
    };
    const hit = pickMesh(mesh, [0.5, 0.25, 0], [0, 0, -1]);
    assert.deepEqual({ ...hit, u: +hit.u.toFixed(6), v: +hit.v.toFixed(6) },
      { t: 1, u: 0.7, v: 0.65, tri: 1, geom: 1 });
    assert.equal(pickMesh(mesh, [5, 5, 0], [0, 0, -1]), null);
    assert.equal(pickMesh(null, [0, 0, 0], [0, 0, -1]), null);
  });

  test('the centre of a framed mesh picks the middle of its texture', () => {
    const mesh = parseMesh(encodeMesh([QUAD]));
    const { centre, radius } = meshFrame(mesh);
    nearList(centre, [-0.5, 1, 0], 0, 'centre');
    near(radius, Math.hypot(1, 2) / 2, 1e-12, 'radius');
    const cam = {};
    resetCamera(cam, centre, radius);
    const pickAt = (x, y) => {
      const { origin, dir } = viewRay(cam, 1, x, y);
      return pickMesh(mesh, origin, dir);
    };
    // The centre lies on the diagonal shared by the quad's two triangles:
    // rounding must not let the ray slip through between them.
    const hit = pickAt(0, 0);
    assert.ok(hit, 'centre hit');
    near(hit.u, 0.5, 1e-6, 'u');
    near(hit.v, 0.5, 1e-6, 'v');
    near(hit.t, Math.hypot(...cameraEye(cam).map((e, i) => e - centre[i])), 1e-6, 't');
    // From yaw π the screen's right is -x', i.e. a larger game x and so a
    // larger u; a point above lands higher, at a smaller v.
    const right = pickAt(0.05, 0);
    const up = pickAt(0, 0.05);
    assert.ok(right.u > 0.5 && Math.abs(right.v - 0.5) < 0.02, `right: ${right.u}, ${right.v}`);
    assert.ok(up.v < 0.5, `up: ${up.v}`);
    // Far outside the quad nothing is hit.
    assert.equal(pickAt(0.99, 0.99), null);
  });
});
