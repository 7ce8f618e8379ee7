// Unit tests of the studio's scene rules: reading stored scenes, undo
// history, snapping, camera presets, room overrides and photo names.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  readScene, History, cameraPreset, photoName, snapToWall, snapHanging, restHeight, newSceneId, newObjId,
} from '../../web/studio-scene.js';
import { roomOf } from '../../web/studio-rooms.js';

describe('readScene', () => {
  test('keeps valid objects, drops and names the rest, never throws', () => {
    const doc = {
      v: 2, name: 'x'.repeat(80), room: { id: 'neu', o: { w: 40 } },
      objs: [
        { id: 'oa1', t: 'prop', k: 'rail', x: 1, y: 0, z: 'kaputt', s: 9, p: { len: 99, mat: 'Gummi' } },
        { id: 'ob2', t: 'man', k: 'riese', x: 0, y: 1, z: 0 },
        { id: 'oc3', t: 'garment', parent: 'weg', p: { key: 'k:a.ydd', id: 'x', mode: 'worn' } },
        { id: 'od4', t: 'prop', k: 'raumschiff' },
        { id: 'oe5', t: 'garment', p: {} },
        { id: 'oa1', t: 'text', p: { text: 't'.repeat(300), size: 0 } },
        null,
      ],
    };
    const before = JSON.stringify(doc);
    const { scene, dropped } = readScene(doc);
    assert.equal(JSON.stringify(doc), before, 'the input stays as it was');
    assert.equal(scene.name.length, 60);
    assert.equal(scene.room.id, 'slat');
    assert.deepEqual(scene.objs.map((o) => o.t), ['prop', 'man', 'garment', 'text']);
    const [rail, man, garment, text] = scene.objs;
    assert.deepEqual([rail.z, rail.s, rail.p.len, rail.p.mat], [0, 3, 3.5, 'Chrom']);
    assert.equal(man.k, 'male');
    assert.equal(garment.parent, undefined, 'a worn garment without its figure hangs free');
    assert.equal(garment.p.mode, 'free');
    assert.notEqual(text.id, 'oa1', 'duplicate ids are replaced');
    assert.equal(text.p.text.length, 120);
    assert.equal(text.p.size, 0.1);
    assert.equal(dropped.length, 5); // newer version, unknown room, unknown prop, garment without key, null
    assert.match(dropped[0], /neueren Version/);
    // {input, scene expected}
    for (const [input, ok] of [[null, false], [42, false], [[], false], ['{}', false], [{}, true], [{ objs: 'x' }, true]]) {
      assert.equal(!!readScene(input).scene, ok, JSON.stringify(input));
    }
  });
});

describe('History', () => {
  test('undo/redo, 80 steps at most, quick edits of one field merge', () => {
    const h = new History();
    for (let i = 0; i < 100; i++) h.push(`s${i}`, '', i * 1000);
    let cur = 'now';
    let n = 0;
    for (let s; (s = h.back(cur)); n++) cur = s;
    assert.equal(n, 80);
    assert.equal(cur, 's20');
    assert.equal(h.forward(cur), 's21');
    const m = new History();
    m.push('a', 'x', 0);
    m.push('b', 'x', 500);
    m.push('c', 'x', 1300);
    m.push('d', 'y', 1400);
    assert.deepEqual(m.undo, ['a', 'd']);
    m.push('e', '', 1450);
    assert.equal(m.redo.length, 0);
  });
});

describe('placing', () => {
  const R = roomOf({ id: 'slat', o: {} });
  test('wall snapping faces into the room, only within reach', () => {
    const o = { x: 3.2, y: 1.5, z: 0, ry: 0 };
    assert.equal(snapToWall(o, R, 0.7, 0.02), true);
    assert.deepEqual([o.x, o.ry], [3.5 - 0.02, -90]);
    const far = { x: 0, y: 1, z: 0, ry: 10 };
    assert.equal(snapToWall(far, R, 0.7), false);
    assert.equal(far.ry, 10);
    assert.equal(snapToWall(far, R, 100), true);
    assert.equal(far.z, -3);
  });
  test('hanging snaps to the nearest hook or rail point within reach', () => {
    const anchors = { hooks: [{ p: [2, 1.7, 0], ry: 45 }], rails: [{ a: [-1, 1.65, 0], b: [1, 1.65, 0] }] };
    const g = { x: 0.3, y: 1.2, z: 0.2, ry: 0 };
    const at = snapHanging(g, anchors);
    assert.ok(Math.abs(at[0] - 0.3) < 1e-9 && at[1] === 1.65 && at[2] === 0, String(at));
    assert.equal(g.ry + 0, 0); // came from +z: faces +z
    const back = { x: 0.3, y: 1.2, z: -0.2, ry: 0 };
    snapHanging(back, anchors);
    assert.equal(Math.abs(back.ry), 180);
    const hook = { x: 2.1, y: 1, z: 0.1, ry: 0 };
    snapHanging(hook, anchors);
    assert.deepEqual([hook.x, hook.ry], [2, 45]);
    assert.equal(snapHanging({ x: 0, y: 1.6, z: 0.6 }, anchors), null);
    assert.equal(snapHanging({ x: 0, y: -0.5, z: 0 }, anchors), null, 'more than 1.2 m below the rail');
  });
  test('standing things rest on the highest surface within 0.35 m of their base', () => {
    const tops = [{ y: 0.2, x0: -1, x1: 1, z0: -1, z1: 1 }, { y: 0.76, x0: 0, x1: 1, z0: 0, z1: 1 }, { y: 0.5, r: 0.5, cx: 3, cz: 0 }];
    // {x, z, base, expected}
    const cases = [[0.5, 0.5, 0, 0.2], [0.5, 0.5, 0.5, 0.76], [-0.5, 0.5, 0.5, 0.2], [5, 5, 0, 0], [3.2, 0, 0.2, 0.5], [3.6, 0, 0.2, 0]];
    for (const [x, z, base, want] of cases) assert.equal(restHeight(x, z, base, tops), want, `${x},${z},${base}`);
  });
});

test('camera presets, room overrides, ids and photo names', () => {
  const R = roomOf({ id: 'gallery', o: { w: 20, d: 4.3, h: 1, refl: 'x', floor: 'Lava' } });
  assert.deepEqual([R.w, R.d, R.h, R.refl, R.floor], [16, 4.5, 2.4, 0.12, 'Beton']);
  assert.deepEqual(roomOf({ id: 'gibtsnicht' }).id, 'slat');
  assert.deepEqual(cameraPreset('Vorne', R), { yaw: 0, pitch: 0.08, dist: 4.5 * 0.95 + 1.8, target: [0, 1.15, -0.45], fov: 0.8 });
  assert.equal(cameraPreset('Oben', R).dist, 1.35 * 16);
  assert.match(newSceneId(), /^s-[a-z0-9]{10}$/);
  assert.match(newObjId(), /^o[a-z0-9]+$/);
  assert.notEqual(newObjId(), newObjId());
  assert.equal(photoName('Mein Laden: Größe/2'), 'Mein_Laden__Größe_2.png');
});
