// Unit tests of the studio's geometry kit: matrices, the mesh builder's
// normals, material bytes and index width, primitives and the mannequins.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { m4, MB, G, hex, buildMannequin, MANNEQUINS, FINISHES, smoothNormals } from '../../web/studio-geo.js';

const near = (a, b, eps = 1e-6) => a.every((v, i) => Math.abs(v - b[i]) < eps);

describe('m4', () => {
  test('inverse undoes trs and a singular matrix gives the identity', () => {
    const cases = [
      m4.trs(1, 2, 3, 10, 20, 30, 2, 0.5, 3),
      m4.trs(-4, 0, 9, 0, 90, 0, 1),
      m4.perspective(0.8, 1.5, 0.05, 80),
      m4.lookAt([3, 2, 5], [0, 1, 0]),
    ];
    for (const m of cases) assert.ok(near(m4.multiply(m, m4.inverse(m)), m4.identity(), 1e-9));
    for (const singular of [new Array(16).fill(0), m4.trs(0, 0, 0, 0, 0, 0, 0), m4.trs(1, 1, 1, 0, 0, 0, 1, 0, 1)]) {
      assert.deepEqual(m4.inverse(singular), m4.identity());
    }
  });

  test('trs rotates as Ry·Rx·Rz and scales before turning', () => {
    const Ry = m4.trs(0, 0, 0, 0, 40, 0), Rx = m4.trs(0, 0, 0, 25, 0, 0), Rz = m4.trs(0, 0, 0, 0, 0, 70);
    const want = m4.multiply(m4.multiply(Ry, Rx), Rz);
    assert.ok(near(m4.trs(0, 0, 0, 25, 40, 70), want, 1e-12));
    // Turning +x by 90° about y points it to −z (right-handed, y up).
    assert.ok(near(m4.point(m4.trs(0, 0, 0, 0, 90, 0), [1, 0, 0]), [0, 0, -1], 1e-12));
    // sy and sz default to sx; translation is applied last.
    assert.ok(near(m4.point(m4.trs(1, 2, 3, 0, 0, 0, 2), [1, 1, 1]), [3, 4, 5]));
    assert.ok(near(m4.dir(m4.trs(5, 5, 5, 0, 0, 0, 2, 3, 4), [1, 1, 1]), [2, 3, 4]));
  });

  test('lookAt puts the target straight ahead and perspective maps near/far to −1/1', () => {
    const v = m4.lookAt([0, 1, 5], [0, 1, 0]);
    assert.ok(near(m4.point(v, [0, 1, 0]), [0, 0, -5], 1e-12));
    const p = m4.perspective(1, 1, 0.5, 10);
    assert.ok(Math.abs(m4.point(p, [0, 0, -0.5])[2] + 1) < 1e-9);
    assert.ok(Math.abs(m4.point(p, [0, 0, -10])[2] - 1) < 1e-9);
  });
});

describe('MB', () => {
  test('normals follow the cofactor matrix under non-uniform scale', () => {
    // A slanted face normal (1,1,0)/√2 under a scale of x by 4: the surface
    // flattens towards x, so the normal must tilt towards y, not towards x.
    const geo = { pos: new Float32Array([0, 0, 0]), nrm: new Float32Array([Math.SQRT1_2, Math.SQRT1_2, 0]), idx: [] };
    const mesh = new MB().add(geo, m4.trs(0, 0, 0, 0, 0, 0, 4, 1, 1)).done();
    const n = Array.from(mesh.nrm);
    const want = [1 / Math.hypot(1, 4), 4 / Math.hypot(1, 4), 0];
    assert.ok(near(n, want, 1e-6), `got ${n}`);
    // A mirroring matrix keeps normals pointing out.
    const box = new MB().add(G.box(), m4.trs(0, 0, 0, 0, 0, 0, -1, 1, 1)).done();
    for (let i = 0; i < box.verts; i++) {
      const p = [box.pos[i * 3], box.pos[i * 3 + 1], box.pos[i * 3 + 2]];
      const d = p[0] * box.nrm[i * 3] + p[1] * box.nrm[i * 3 + 1] + p[2] * box.nrm[i * 3 + 2];
      assert.ok(d > 0, `vertex ${i} normal points inwards`);
    }
  });

  test('material record, bounding box and colour parsing', () => {
    const mesh = new MB().add(G.quad(), m4.trs(1, 2, 3), '#f80', { em: 0.5, m: 1, a: 0.2 }).add(G.quad(), m4.trs(-1, 0, 0)).done();
    assert.deepEqual(Array.from(mesh.mat.slice(0, 8)), [255, 136, 0, 128, 255, 179, 51, 0]);
    assert.deepEqual(Array.from(mesh.mat.slice(32, 40)), [136, 136, 136, 0, 0, 179, 255, 0]); // defaults: #888, r 0.7, alpha 1
    assert.deepEqual(mesh.bmin, [-1.5, -0.5, 0]);
    assert.deepEqual(mesh.bmax, [1.5, 2.5, 3]);
    // {colour, expected RGB bytes}
    const colours = [['#fff', [1, 1, 1]], ['#102030', [16 / 255, 32 / 255, 48 / 255]], [undefined, [136 / 255, 136 / 255, 136 / 255]],
      ['kaputt', [136 / 255, 136 / 255, 136 / 255]], [[0.1, 0.2, 0.3], [0.1, 0.2, 0.3]]];
    for (const [c, want] of colours) assert.ok(near(hex(c), want, 1e-9), String(c));
  });

  test('indices are 16-bit up to 65,535 vertices and 32-bit above', () => {
    const quads = (n) => {
      const mb = new MB();
      for (let i = 0; i < n; i++) mb.add(G.quad(), m4.trs(i, 0, 0));
      return mb.done();
    };
    const small = quads(16383); // 65,532 vertices
    assert.ok(small.idx instanceof Uint16Array);
    const big = quads(16384); // 65,536 vertices
    assert.ok(big.idx instanceof Uint32Array);
    assert.equal(Math.max(...big.idx), 65535);
  });
});

describe('primitives', () => {
  test('unit sizes, memoised, smooth normals unit length', () => {
    // {primitive, min, max}
    const cases = [
      [G.box(), [-0.5, -0.5, -0.5], [0.5, 0.5, 0.5]],
      [G.cyl(12), [-0.5, -0.5, -0.5], [0.5, 0.5, 0.5]],
      [G.sph(16), [-0.5, -0.5, -0.5], [0.5, 0.5, 0.5]],
      [G.torus(32, 0.05), [-0.55, -0.55, -0.05], [0.55, 0.55, 0.05]],
      [G.quad(), [-0.5, -0.5, 0], [0.5, 0.5, 0]],
    ];
    for (const [geo, lo, hi] of cases) {
      const mesh = new MB().add(geo).done();
      assert.ok(near(mesh.bmin, lo, 0.02) && near(mesh.bmax, hi, 0.02), `${mesh.bmin} ${mesh.bmax}`);
      for (let i = 0; i < mesh.verts; i++) {
        assert.ok(Math.abs(Math.hypot(mesh.nrm[i * 3], mesh.nrm[i * 3 + 1], mesh.nrm[i * 3 + 2]) - 1) < 1e-5);
      }
    }
    assert.equal(G.box(), G.box());
    assert.notEqual(G.cyl(12), G.cyl(16));
    // Two triangles meeting at a fold share the averaged normal.
    const fold = smoothNormals({ pos: new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1]), idx: [0, 1, 2, 3, 4, 5] });
    assert.ok(near(Array.from(fold.nrm.slice(0, 3)), [Math.SQRT1_2, 0, Math.SQRT1_2], 1e-6));
  });
});

// Welds vertices by position and counts how often each undirected edge is
// used: a closed surface uses every edge exactly twice.
function openEdges(mesh) {
  const id = new Map();
  const weld = (i) => {
    const r = (v) => Math.round(v * 1e4) || 0; // −0 and 0 are one position
    const k = `${r(mesh.pos[i * 3])},${r(mesh.pos[i * 3 + 1])},${r(mesh.pos[i * 3 + 2])}`;
    if (!id.has(k)) id.set(k, id.size);
    return id.get(k);
  };
  const uses = new Map();
  for (let t = 0; t < mesh.idx.length; t += 3) {
    const v = [weld(mesh.idx[t]), weld(mesh.idx[t + 1]), weld(mesh.idx[t + 2])];
    if (v[0] === v[1] || v[1] === v[2] || v[0] === v[2]) continue; // degenerate at a pole
    for (let e = 0; e < 3; e++) {
      const a = v[e], b = v[(e + 1) % 3];
      const k = a < b ? `${a}:${b}` : `${b}:${a}`;
      uses.set(k, (uses.get(k) || 0) + 1);
    }
  }
  return [...uses.values()].filter((n) => n !== 2).length;
}

describe('mannequins', () => {
  test('every kind is finite, closed and stands on the floor 1 m below its origin', () => {
    assert.deepEqual(MANNEQUINS.map((m) => m.id), ['male', 'female', 'torsoM', 'torsoF', 'ghost']);
    assert.equal(FINISHES.length, 9);
    for (const kind of ['male', 'female', 'torsoM', 'torsoF']) {
      const mesh = buildMannequin(kind, '#d9dce1', '#2a2c31');
      assert.ok(mesh.verts > 500, kind);
      assert.ok(mesh.pos.every(Number.isFinite) && mesh.nrm.every(Number.isFinite), `${kind} has non-finite values`);
      assert.equal(openEdges(mesh), 0, `${kind} is not closed`);
      assert.ok(Math.abs(mesh.bmin[1] + 1) < 0.03, `${kind} foot at ${mesh.bmin[1]}`);
      assert.ok(mesh.bmax[1] > 0.5 && mesh.bmax[1] < 0.95, `${kind} top at ${mesh.bmax[1]}`);
      // Body: roughness 0.38, not metallic.
      assert.equal(mesh.mat[4], 0);
      assert.equal(mesh.mat[5], Math.round(0.38 * 255));
    }
    const male = buildMannequin('male'), female = buildMannequin('female');
    assert.ok(male.bmax[1] > female.bmax[1], 'the male figure is taller');
    assert.equal(buildMannequin('ghost').verts, 0);
    // Busts carry a metallic stand in the stand colour.
    const bust = buildMannequin('torsoM', '#ffffff', '#102030');
    const last = bust.verts - 1;
    assert.deepEqual(Array.from(bust.mat.slice(last * 8, last * 8 + 5)), [16, 32, 48, 0, 204]);
  });
});
