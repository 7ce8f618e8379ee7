// Renders tile thumbnails away from the page's main thread: an OffscreenCanvas
// with its own WebGL2 context and a still viewer. The page posts
// { id, mtime, tex } jobs (tex: whether the item has a first texture) and
// gets { id, ok } back once the thumbnail is stored on the server. Fetching
// and decoding of the next job overlap the drawing of the current one;
// drawing itself runs one job at a time because the jobs share the viewer.
import { parseMesh, Viewer } from './viewer.js';

const THUMB_SIZE = 384;
const THUMB_YAW = Math.PI + 0.5;
const THUMB_PITCH = 0.1;

let viewer = null;
let drawing = Promise.resolve();

function ensureViewer() {
  if (!viewer) {
    const canvas = new OffscreenCanvas(THUMB_SIZE, THUMB_SIZE);
    viewer = new Viewer(canvas, { preserve: true, static: true, dpr: 1 });
  }
  return viewer;
}

// Mesh and texture of an item, fetched and decoded in parallel.
async function fetchParts(job) {
  const id = encodeURIComponent(job.id);
  const meshP = fetch(`/api/mesh/${id}`).then(async (r) => {
    if (!r.ok) throw new Error('Mesh nicht lesbar');
    return parseMesh(await r.arrayBuffer());
  });
  const texP = job.tex
    ? fetch(`/api/tex/${id}/0/0?max=256`).then(async (r) => (r.ok ? createImageBitmap(await r.blob()) : null)).catch(() => null)
    : Promise.resolve(null);
  const [mesh, bmp] = await Promise.all([meshP, texP.catch(() => null)]);
  return { mesh, bmp };
}

async function draw(mesh, bmp) {
  const v = ensureViewer();
  v.setMesh(mesh);
  v.setTexture(bmp);
  v.yaw = THUMB_YAW;
  v.pitch = THUMB_PITCH;
  try {
    return await v.snapshot();
  } finally {
    v.setMesh(null);
    v.setTexture(null);
    if (bmp) bmp.close();
  }
}

async function run(job) {
  const { mesh, bmp } = await fetchParts(job);
  // Drawing waits for the job before it; fetching above did not.
  const turn = drawing.then(() => draw(mesh, bmp));
  drawing = turn.catch(() => {});
  const png = await turn;
  const r = await fetch(`/api/thumb/${encodeURIComponent(job.id)}`, { method: 'POST', headers: { 'Content-Type': 'image/png' }, body: png });
  if (!r.ok) throw new Error(`Fehler ${r.status}`);
}

self.onmessage = async (e) => {
  const job = e.data || {};
  if (job.probe) {
    // The page asks once whether this worker can draw at all.
    try {
      ensureViewer();
      self.postMessage({ probe: true, ok: true });
    } catch (err) {
      self.postMessage({ probe: true, ok: false, error: String(err && err.message) });
    }
    return;
  }
  try {
    await run(job);
    self.postMessage({ id: job.id, ok: true });
  } catch {
    self.postMessage({ id: job.id, ok: false });
  }
};
