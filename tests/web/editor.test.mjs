// The texture editor's pure logic: undo history limits and merging, brush
// stamp spacing, object hit tests and transforms, the seam rules of painting
// on the model, shape outlines, layer records and the flat pane's view maths.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHistory, paintSteps, MAX_STEPS } from '../../web/editor-history.js';
import {
  strokePoints, hitObject, topObjectAt, handleAt, handlesOf, rotationFor, scaleFor, uvToPixel, seamJump, moveJump,
  nextBrushSize, toLocal, toWorld,
} from '../../web/editor-tools.js';
import { newLayer, polygonPoints, layerFields, unionBox, boxRect, glows } from '../../web/editor-layers.js';
import { fitView, zoomView, toTexture, toPane, MARGIN } from '../../web/editor-uv.js';

const near = (a, b, eps = 1e-6) => assert.ok(Math.abs(a - b) <= eps, `${a} ≉ ${b}`);

test('history: undo and redo walk the steps; a new action clears redo; the 25th step drops the oldest', () => {
  const h = createHistory({ mergeMs: 0 });
  assert.equal(h.undo('x'), null);
  h.push('s0');
  h.push('s1');
  assert.equal(h.undo('s2'), 's1');
  assert.equal(h.undo('s1'), 's0');
  assert.equal(h.redo('s0'), 's1');
  assert.ok(h.canRedo);
  h.push('t');
  assert.ok(!h.canRedo, 'a new action clears redo');

  const full = createHistory({ mergeMs: 0 });
  for (let i = 0; i < MAX_STEPS + 1; i++) full.push(`s${i}`);
  assert.equal(full.size, MAX_STEPS);
  const seen = [];
  for (let s; (s = full.undo('now')) !== null;) seen.push(s);
  assert.equal(seen.at(-1), 's1', 'the oldest step is gone');
});

test('history: painting steps of large textures are kept within a byte budget', () => {
  // Columns: texture width, height, painting steps kept.
  const sizes = [[2048, 2048, 24], [4096, 4096, 24], [8192, 4096, 12], [8192, 8192, 6], [16384, 16384, 1]];
  for (const [w, h, n] of sizes) assert.equal(paintSteps(w, h), n, `${w}×${h}`);

  // Steps costing 10 each within 35: three stay, the oldest go first; steps
  // without pixels cost nothing and never push painting out.
  const h = createHistory({ mergeMs: 0, maxBytes: 35, costOf: (s) => s.cost });
  for (let i = 0; i < 5; i++) h.push({ id: `p${i}`, cost: 10 });
  assert.equal(h.size, 3);
  assert.equal(h.bytes, 30);
  h.push({ id: 'fields', cost: 0 });
  assert.equal(h.size, 4);
  // Undo hands the step out and keeps the current state for redo.
  assert.equal(h.undo({ id: 'now', cost: 10 }).id, 'fields');
  assert.equal(h.bytes, 40);
  assert.equal(h.undo({ id: 'fields', cost: 0 }).id, 'p4');
  assert.equal(h.bytes, 30);
  h.push({ id: 'new', cost: 10 }); // clears redo
  assert.equal(h.bytes, 30);
  assert.equal(h.size, 3);
  // A single step larger than the budget still stays: the newest is never dropped.
  const big = createHistory({ mergeMs: 0, maxBytes: 5, costOf: (s) => s.cost });
  big.push({ cost: 10 });
  big.push({ cost: 10 });
  assert.equal(big.size, 1);
});

test('history: quick changes of one kind on one layer form one step', () => {
  const h = createHistory();
  // Columns: kind, layer, time (ms), whether a new step starts.
  const rows = [['op', 'L2', 0, true], ['op', 'L2', 1000, false], ['op', 'L2', 2400, false], ['op', 'L3', 2500, true],
    ['name', 'L3', 2600, true], ['name', 'L3', 4200, true], ['', 'L3', 4300, true], ['', 'L3', 4301, true]];
  for (const [kind, layer, at, fresh] of rows) assert.equal(h.push({ kind, layer, at }, kind, layer, at), fresh, `${kind} ${layer} ${at}`);
  h.cut();
  assert.equal(h.push('x', 'op', 'L2', 4302), true, 'cut ends the merge');
});

test('stroke points keep the spacing across segments', () => {
  const size = 50; // spacing 6 px
  let carry = 0;
  const all = [];
  for (const [x0, x1] of [[0, 10], [10, 13], [13, 40]]) {
    const r = strokePoints(x0, 0, x1, 0, size, carry);
    carry = r.carry;
    all.push(...r.points.map((p) => p[0]));
  }
  assert.deepEqual(all.map((x) => Math.round(x * 1000) / 1000), [6, 12, 18, 24, 30, 36]);
  assert.deepEqual(strokePoints(0, 0, 0, 0, 10).points, []);
  assert.equal(strokePoints(0, 0, 100, 0, 2).points.length, 100, 'spacing never below one pixel');
});

test('objects: local frame round trip, hits, handles, rotation and scaling', () => {
  const o = { kind: 'shape', shape: 'rect', x: 100, y: 100, w: 80, h: 40, rot: 30, flip: true, vis: true, strokeW: 0 };
  const [lx, ly] = toLocal(o, 130, 90);
  const [wx, wy] = toWorld(o, lx, ly);
  near(wx, 130);
  near(wy, 90);
  // Columns: point, hit.
  for (const [p, hit] of [[[100, 100], true], [[100 + 38 * Math.cos(Math.PI / 6), 100 + 38 * Math.sin(Math.PI / 6)], true],
    [[100, 130], false], [[200, 100], false]]) {
    assert.equal(hitObject(o, p[0], p[1]), hit, `${p}`);
  }
  const tiny = { ...o, rot: 0, flip: false, w: 4, h: 4 };
  assert.ok(hitObject(tiny, 112, 100), 'small objects are widened');
  assert.ok(!hitObject(tiny, 116, 100));

  const layers = [{ kind: 'base', vis: true }, { ...o, id: 'a' }, { ...o, id: 'b', vis: false }, { ...o, id: 'c', x: 300 }];
  assert.equal(topObjectAt(layers, 100, 100).id, 'a', 'hidden layers are skipped');
  assert.equal(topObjectAt(layers, 300, 100).id, 'c');

  const flat = { ...o, rot: 0, flip: false };
  const h = handlesOf(flat);
  assert.deepEqual(h.corners[2], [140, 120]);
  assert.deepEqual(h.rotate, [100, 54]);
  assert.deepEqual(handleAt(flat, 141, 121), { kind: 'corner', index: 2 });
  assert.deepEqual(handleAt(flat, 100, 60), { kind: 'rotate' });
  assert.equal(handleAt(flat, 120, 100), null);

  // Columns: pointer, snap, rotation.
  for (const [p, snap, deg] of [[[100, 0], false, 0], [[200, 100], false, 90], [[0, 100], false, -90],
    [[200, 90], true, 90], [[200, 90], false, 84.3]]) {
    assert.equal(rotationFor(flat, p[0], p[1], snap), deg, `${p} ${snap}`);
  }

  assert.deepEqual(scaleFor(flat, 180, 120, false), { w: 160, h: 80 }, 'proportional from the centre');
  assert.deepEqual(scaleFor(flat, 180, 110, true), { w: 160, h: 20 }, 'free scaling of a shape');
  assert.deepEqual(scaleFor({ ...flat, shape: 'line', strokeW: 12 }, 180, 101, true), { w: 160, h: 12 });
  const text = { kind: 'text', x: 0, y: 0, w: 100, h: 50, size: 40, rot: 0 };
  assert.deepEqual(scaleFor(text, 100, 10, false), { size: 80 });
  assert.deepEqual(scaleFor(text, 0.1, 0.1, false), { size: 6 });
});

test('painting on the model: wrapped coordinates, seams and jumps', () => {
  assert.deepEqual(uvToPixel(1.25, -0.25, 200, 100), [50, 75]);
  assert.ok(seamJump([0.1, 0.5], [0.9, 0.5]), 'across a seam');
  assert.ok(!seamJump([0.1, 0.5], [0.15, 0.52]));
  assert.ok(moveJump(210, 0, 1000, 1000));
  assert.ok(!moveJump(150, 150, 1000, 1000));
  assert.equal(nextBrushSize(60, true), 70);
  assert.equal(nextBrushSize(60, false), 51);
  assert.equal(nextBrushSize(400, true), 400);
  assert.equal(nextBrushSize(2, false), 2);
});

test('layers: records, shapes and the dirty-box helpers', () => {
  const text = newLayer('text', 3, { W: 1000, x: 10, y: 20 });
  assert.equal(text.id, 'L3');
  assert.equal(text.size, 70);
  const line = newLayer('shape', 4, { W: 1000, shape: 'line' });
  assert.equal(line.name, 'Linie');
  assert.equal(line.strokeW, 12);
  const design = newLayer('image', 5, { W: 1000, aspect: 2 });
  near(design.w, 264);
  near(design.h, 132);
  assert.equal(newLayer('base', 1).name, 'Original-Textur');
  assert.deepEqual(Object.keys(layerFields({ ...text, canvas: {} })).includes('canvas'), false);

  // Columns: shape, corner count, first corner.
  for (const [shape, n, first] of [['tri', 3, [0, -50]], ['diamond', 4, [50, 0]], ['hex', 6, [0, -50]],
    ['star', 10, [0, -50]], ['star8', 16, [0, -50]], ['burst', 32, [0, -50]]]) {
    const pts = polygonPoints(shape, 100, 100);
    assert.equal(pts.length, n, shape);
    near(pts[0][0], first[0]);
    near(pts[0][1], first[1]);
  }
  near(Math.hypot(...polygonPoints('star', 100, 100)[1]), 21);

  assert.deepEqual(unionBox(null, [1, 2, 3, 4]), [1, 2, 3, 4]);
  assert.deepEqual(unionBox([0, 5, 3, 6], [1, 2, 9, 4]), [0, 2, 9, 6]);
  assert.deepEqual(boxRect([-3.5, 2.2, 10.1, 4], 8, 8), [0, 2, 8, 2]);
  assert.equal(boxRect([9, 9, 12, 12], 8, 8), null);
  assert.ok(glows({ kind: 'raster', glow: false }, true));
  assert.ok(!glows({ kind: 'base', glow: false }, true));
});

test('flat pane: fit, zoom around the pointer within limits, mapping both ways', () => {
  const v = fitView(1000, 600, 2048, 1024);
  near(v.scale, (1000 - 2 * MARGIN) / 2048);
  const [x, y] = toTexture(v, 500, 300);
  near(x, 1024);
  near(y, 512);
  const z = zoomView(v, 300, 200, -400);
  const before = toTexture(v, 300, 200);
  const after = toTexture(z, 300, 200);
  near(before[0], after[0], 1e-6);
  near(before[1], after[1], 1e-6);
  let far = v;
  for (let i = 0; i < 50; i++) far = zoomView(far, 0, 0, -1000);
  near(far.scale, v.fit * 12);
  for (let i = 0; i < 80; i++) far = zoomView(far, 0, 0, 1000);
  near(far.scale, v.fit * 0.2);
  const p = toPane(z, 100, 50);
  const back = toTexture(z, p[0], p[1]);
  near(back[0], 100);
  near(back[1], 50);
});
