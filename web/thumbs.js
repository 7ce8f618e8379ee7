// Thumbnails of pieces shown outside the library grid (the studio's clothing
// list, the Builder's rows): the picture the server stores for the piece,
// and for a piece without one a picture drawn once by the thumbnail worker
// and stored like the grid's. Pictures load lazily, so only rows that come
// into view are drawn.
import { thumbUrl } from './browse.js';

let worker = null;
let workerState = 'new'; // 'new', 'probing', 'ready' or 'off'
let probed = null; // resolves once the worker answered its probe
const waiting = new Map(); // item ID -> resolve functions of drawThumb

function startWorker() {
  workerState = 'off';
  if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function') return Promise.resolve();
  let w;
  try {
    w = new Worker(new URL('./thumb-worker.js', import.meta.url), { type: 'module' });
  } catch {
    return Promise.resolve();
  }
  workerState = 'probing';
  return new Promise((resolve) => {
    // A worker that cannot draw (or fails later) leaves the rows without pictures.
    const stop = () => {
      w.terminate();
      worker = null;
      workerState = 'off';
      for (const list of waiting.values()) for (const r of list) r(false);
      waiting.clear();
      resolve();
    };
    w.onerror = stop;
    w.onmessage = (e) => {
      const m = e.data || {};
      if (m.probe) {
        if (!m.ok) return stop();
        worker = w;
        workerState = 'ready';
        return resolve();
      }
      const list = waiting.get(m.id) || [];
      waiting.delete(m.id);
      for (const r of list) r(!!m.ok);
      return undefined;
    };
    w.postMessage({ probe: true });
  });
}

/** Draws and stores the item's thumbnail; resolves to whether that worked. */
async function drawThumb(it) {
  if (it.err || !it.ydd) return false;
  if (workerState === 'new') probed = startWorker();
  await probed;
  if (workerState !== 'ready') return false;
  return new Promise((resolve) => {
    const list = waiting.get(it.id);
    if (list) {
      list.push(resolve);
      return;
    }
    waiting.set(it.id, [resolve]);
    const first = it.tex && it.tex[0];
    worker.postMessage({ id: it.id, mtime: it.mtime, tex: !!(first && first.textures && first.textures.length) });
  });
}

/**
 * Shows the item's thumbnail in the image element `img`. The image carries
 * the class "none" while there is no picture (none stored and none could be
 * drawn), so the row can show its placeholder instead.
 */
function wireThumb(img, it) {
  if (!img) return;
  img.loading = 'lazy';
  img.decoding = 'async';
  img.draggable = false;
  if (it.err || !it.ydd) {
    img.classList.add('none');
    return;
  }
  let drawn = false;
  img.onload = () => img.classList.remove('none');
  img.onerror = async () => {
    img.classList.add('none');
    if (drawn) return;
    drawn = true;
    if (await drawThumb(it)) img.src = `${thumbUrl(it)}&r=${Date.now()}`;
  };
  img.src = thumbUrl(it);
}

/** A new image element with the class `cls` showing the item's thumbnail (see wireThumb). */
function thumbImage(it, cls = '') {
  const img = document.createElement('img');
  img.className = cls;
  img.alt = '';
  wireThumb(img, it);
  return img;
}

export { thumbImage, wireThumb, drawThumb };
