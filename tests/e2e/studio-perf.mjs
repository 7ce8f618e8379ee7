// Measures the studio's frame time under SwiftShader: a furnished room with
// 6 figures and 20 props, drawn at the page's view size. Not a test; prints
// milliseconds per frame and the draw-call and triangle counts.
// Run: BUILD=build node tests/e2e/studio-perf.mjs
import { launchBrowser, startProgram, openAppPage } from './app-harness.mjs';

const chrome = await launchBrowser();
const prog = await startProgram();
const errors = [];
try {
  const page = await openAppPage(chrome.browser, prog, errors, { width: 1400, height: 900 });
  await page.click('#railStudio');
  await page.locator('.st-canvas').waitFor();
  const r = await page.evaluate(async () => {
    const m = await import('/studio.js');
    const s = m.studioState();
    s.scene.objs.length = 0;
    const props = ['rail', 'rail', 'shelfunit', 'shelfunit', 'podR', 'podR', 'plant1', 'plant1', 'table', 'sofa',
      'armchair', 'counter', 'mirrorstand', 'vitrine', 'cubes', 'crates', 'rugR', 'floorlamp', 'pendant', 'railround'];
    const bodies = ['male', 'female', 'torsoM', 'torsoF', 'male', 'female'];
    let i = 0;
    const obj = (t, k, x, z, y) => ({ id: `op${i++}`, t, k, x, y, z, rx: 0, ry: 0, rz: 0, s: 1, p: t === 'man' ? { body: k, finish: '#d9dce1', stand: '#2a2c31' } : {} });
    props.forEach((k, n) => s.scene.objs.push(obj('prop', k, -3 + (n % 5) * 1.5, -2.4 + Math.floor(n / 5) * 1.2, k === 'pendant' ? 3.2 : 0)));
    bodies.forEach((k, n) => s.scene.objs.push(obj('man', k, -2.5 + n, 0.8, 1)));
    m.measureFrames(2); // builds and uploads every mesh once
    return m.measureFrames(20);
  });
  console.log(JSON.stringify(r));
} finally {
  await prog.stop();
  await chrome.stop();
}
