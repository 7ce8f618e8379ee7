// The shrink dialog's texts: the size offered first, the plan and result
// lines, and the progress bar.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { defaultMax, shrinkLines, shrinkProgress } from '../../web/shrink.js';

const item = (...sides) => ({ tex: [{ textures: sides.map((s) => ({ w: s, h: s / 2 })) }] });

describe('shrink dialog', () => {
  test('the size offered halves the largest textures of the pieces', () => {
    // columns: pieces, size offered
    const cases = [
      [[item(4096)], 2048],
      [[item(1024, 8192)], 4096],
      [[item(2048), item(600)], 1024],
      [[item(512)], 512],
      [[item(100)], 512],
      [[], 512],
      [[{ tex: [{ textures: [{ w: 64, h: 3000 }] }] }], 2048],
    ];
    for (const [items, want] of cases) assert.equal(defaultMax(items), want, JSON.stringify(items));
  });

  const file = (over) => ({
    id: 'i', item: 'jbib_000_u', f: 0, name: 'jbib_diff_000_a_uni.ytd', size: 22369648, written: false,
    textures: [
      { name: 'gross', format: 'DXT5', w: 4096, h: 4096, levels: 13, newW: 2048, newH: 2048, newLevels: 12 },
      { name: 'bc7', format: 'BC7', w: 4096, h: 2048, levels: 1, skipped: 'Das Format BC7 ohne Mip-Stufen kann noch nicht neu geschrieben werden' },
    ],
    ...over,
  });

  test('the dry run names every texture with its sizes before and after, or why it stays', () => {
    const plan = { max: 2048, files: [file({})], halved: 1, skipped: 1, written: 0 };
    assert.deepEqual(shrinkLines(plan, false).map((l) => [l.kind, l.text]), [
      ['sum', '1 Textur in 1 Datei werden halbiert, 1 übersprungen.'],
      ['file', 'jbib_000_u · jbib_diff_000_a_uni.ytd · 21,3 MB'],
      ['tex', 'gross 4096×4096 → 2048×2048 (DXT5)'],
      ['skip', 'bc7 4096×2048 (BC7): Das Format BC7 ohne Mip-Stufen kann noch nicht neu geschrieben werden'],
    ]);
    assert.deepEqual(shrinkLines({ max: 1024, files: [] }, false),
      [{ kind: 'sum', text: 'Keine Textur der gewählten Teile ist größer als 1024 px.' }]);
    assert.deepEqual(shrinkLines(null, false), []);
  });

  test('after the run: sizes before and after per file and in all, errors, and a cancel', () => {
    const written = file({ written: true, newSize: 5 << 20 });
    const failed = file({ name: 'b.ytd', error: 'Permission denied' });
    const plan = { max: 2048, files: [written, failed], halved: 2, skipped: 2, written: 1, bytes: 22369648, newBytes: 5 << 20, cancelled: true };
    const lines = shrinkLines(plan, true);
    assert.equal(lines[0].text, '1 Datei verkleinert: vorher 21,3 MB, nachher 5,0 MB. Abgebrochen, die übrigen Dateien sind unverändert.');
    assert.equal(lines[1].text, 'jbib_000_u · jbib_diff_000_a_uni.ytd · vorher 21,3 MB → nachher 5,0 MB');
    assert.equal(lines[1].file, written);
    assert.deepEqual(lines[5], { kind: 'err', text: 'Permission denied' });
  });

  test('progress counts files', () => {
    assert.deepEqual(shrinkProgress({ files: 3, filesTotal: 12, current: 'a.ytd' }), { pct: 25, text: '3 von 12 Dateien', current: 'a.ytd' });
    assert.deepEqual(shrinkProgress({}), { pct: 0, text: '0 von 0 Dateien', current: '' });
  });
});
