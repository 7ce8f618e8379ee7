// The design catalogue and the design browser: the built-in shapes drawn as
// SVG, the user's designs from the server, hiding built-ins, uploading and
// editing, and the searchable design grid that the designs view, the texture
// editor and the studio mount.
import { api, esc } from './client.js';

// ---- built-in shapes ----

const f2 = (n) => n.toFixed(2);
/** Outline of a regular polygon, first corner straight above the centre. */
function poly(n, r, cx = 50, cy = 50) {
  const pts = [];
  for (let i = 0; i < n; i++) {
    const a = -Math.PI / 2 + (i * 2 * Math.PI) / n;
    pts.push(`${f2(cx + r * Math.cos(a))} ${f2(cy + r * Math.sin(a))}`);
  }
  return `M${pts.join(' L')} Z`;
}
/** Star with n points alternating between outer radius ro and inner ri. */
function star(n, ro, ri, cx = 50, cy = 50) {
  const pts = [];
  for (let i = 0; i < 2 * n; i++) {
    const a = -Math.PI / 2 + (i * Math.PI) / n;
    const r = i % 2 ? ri : ro;
    pts.push(`${f2(cx + r * Math.cos(a))} ${f2(cy + r * Math.sin(a))}`);
  }
  return `M${pts.join(' L')} Z`;
}
/** Circle as two half arcs. */
const circ = (r, cx = 50, cy = 50) =>
  `M${f2(cx - r)} ${f2(cy)} A${f2(r)} ${f2(r)} 0 1 0 ${f2(cx + r)} ${f2(cy)} A${f2(r)} ${f2(r)} 0 1 0 ${f2(cx - r)} ${f2(cy)} Z`;
const rect = (x, y, w, h) => `M${x} ${y} H${x + w} V${y + h} H${x} Z`;

const fill = (...d) => d.map((p) => `<path d="${p}" fill="#fff" fill-rule="evenodd"/>`).join('');
const line = (w, d, extra = '') =>
  `<path d="${d}" fill="none" stroke="#fff" stroke-width="${w}" stroke-linecap="round" stroke-linejoin="round"${extra}/>`;
const svg = (body) => `<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">${body}</svg>`;

const SHAPES = [
  ['circle', 'Kreis', 'Formen', fill(circ(46))],
  ['ring', 'Ring', 'Formen', fill(circ(46) + circ(32))],
  ['square', 'Quadrat', 'Formen', fill(rect(6, 6, 88, 88))],
  ['rounded', 'Abgerundet', 'Formen', fill('M26 6 H74 A20 20 0 0 1 94 26 V74 A20 20 0 0 1 74 94 H26 A20 20 0 0 1 6 74 V26 A20 20 0 0 1 26 6 Z')],
  ['triangle', 'Dreieck', 'Formen', fill(poly(3, 50, 50, 56))],
  ['diamond', 'Raute', 'Formen', fill(poly(4, 48))],
  ['hex', 'Sechseck', 'Formen', fill(poly(6, 48))],
  ['star5', 'Stern', 'Formen', fill(star(5, 48, 20, 50, 53))],
  ['star8', 'Stern 8', 'Formen', fill(star(8, 48, 30))],
  ['burst', 'Zacken', 'Formen', fill(star(16, 48, 38))],
  ['heart', 'Herz', 'Formen', fill('M50 88 C20 66 6 50 6 32 C6 18 17 8 30 8 C39 8 46 13 50 20 C54 13 61 8 70 8 C83 8 94 18 94 32 C94 50 80 66 50 88 Z')],
  ['bolt', 'Blitz', 'Formen', fill('M58 4 L18 56 H46 L38 96 L82 40 H54 Z')],
  ['cross', 'Kreuz', 'Formen', fill('M38 6 H62 V38 H94 V62 H62 V94 H38 V62 H6 V38 H38 Z')],
  ['arrow', 'Pfeil', 'Formen', fill('M6 38 H56 V16 L94 50 L56 84 V62 H6 Z')],
  ['moon', 'Halbmond', 'Formen', fill('M62 6 A44 44 0 1 0 94 70 A36 36 0 1 1 62 6 Z')],
  ['drop', 'Tropfen', 'Formen', fill('M50 6 C50 6 18 44 18 64 A32 32 0 0 0 82 64 C82 44 50 6 50 6 Z')],
  ['flame', 'Flamme', 'Formen', fill('M50 4 C56 24 78 36 78 62 A28 28 0 0 1 22 62 C22 48 30 40 36 34 C36 46 42 52 48 52 C44 36 46 18 50 4 Z')],
  ['crown', 'Krone', 'Formen', fill('M8 78 L14 26 L34 50 L50 18 L66 50 L86 26 L92 78 Z M12 84 H88 V94 H12 Z')],
  ['shield', 'Schild', 'Formen', fill('M50 4 L90 18 V46 C90 70 72 88 50 96 C28 88 10 70 10 46 V18 Z')],
  ['crest', 'Wappen mit Stern', 'Badges', fill('M50 4 L90 18 V46 C90 70 72 88 50 96 C28 88 10 70 10 46 V18 Z ' + star(5, 26, 11))],
  ['medal', 'Abzeichen', 'Badges', fill(circ(46) + circ(38) + star(5, 26, 11, 50, 52))],
  ['medal2', 'Abzeichen Ring', 'Badges', fill(circ(46) + circ(40), star(5, 28, 12, 50, 52))],
  ['banner', 'Banner', 'Badges', fill('M4 34 H96 L86 50 L96 66 H4 L14 50 Z')],
  ['ribbon', 'Schleife', 'Badges', fill('M50 42 L10 18 V66 Z M50 42 L90 18 V66 Z M44 48 L30 94 L42 86 L50 96 L58 86 L70 94 L56 48 Z', circ(10, 50, 42))],
  ['wings', 'Flügel', 'Badges', fill('M46 40 C34 22 16 20 4 24 C12 30 14 36 10 40 C18 42 20 48 16 52 C26 54 30 60 28 64 C38 62 46 54 46 40 Z M54 40 C66 22 84 20 96 24 C88 30 86 36 90 40 C82 42 80 48 84 52 C74 54 70 60 72 64 C62 62 54 54 54 40 Z')],
  ['stars3', 'Drei Sterne', 'Badges', fill(star(5, 18, 8, 50, 28) + star(5, 18, 8, 26, 66) + star(5, 18, 8, 74, 66))],
  ['racing', 'Rennstreifen', 'Streifen', fill(rect(28, 0, 16, 100) + rect(54, 0, 8, 100))],
  ['stripes3', 'Drei Streifen', 'Streifen', fill(rect(10, 0, 18, 100) + rect(41, 0, 18, 100) + rect(72, 0, 18, 100))],
  ['diag', 'Diagonal', 'Streifen', fill('M0 20 L20 0 H36 L0 36 Z M0 62 L62 0 H78 L0 78 Z M22 100 L100 22 V38 L38 100 Z M64 100 L100 64 V80 L80 100 Z')],
  ['chevron', 'Chevron', 'Streifen', fill('M6 14 L50 46 L94 14 V34 L50 66 L6 34 Z M6 48 L50 80 L94 48 V68 L50 100 L6 68 Z')],
  ['hbars', 'Querbalken', 'Streifen', fill(rect(0, 14, 100, 14) + rect(0, 43, 100, 14) + rect(0, 72, 100, 14))],
  ['checker', 'Karo', 'Muster', fill([0, 1, 2, 3].flatMap((r) => [0, 1, 2, 3].filter((c) => (c + r) % 2 === 0).map((c) => rect(c * 25, r * 25, 25, 25))).join(''))],
  ['dots', 'Punkte', 'Muster', fill([0, 1, 2, 3].flatMap((r) => [0, 1, 2, 3].map((c) => circ(8, 12.5 + 25 * c, 12.5 + 25 * r))).join(''))],
  ['waves', 'Wellen', 'Muster', [24, 50, 76].map((y) => line(7, `M4 ${y} Q17 ${y - 10} 30 ${y} T56 ${y} T82 ${y} T108 ${y}`)).join('')],
  ['zigzag', 'Zickzack', 'Muster', [30, 62, 94].map((y) => line(6, `M4 ${y} L20 ${y - 16} L36 ${y} L52 ${y - 16} L68 ${y} L84 ${y - 16} L100 ${y}`)).join('')],
  ['frame', 'Rahmen', 'Rahmen', fill(rect(4, 4, 92, 92) + rect(12, 12, 76, 76))],
  ['frameround', 'Kreisrahmen', 'Rahmen', fill(circ(46) + circ(40))],
  ['dash', 'Gestrichelter Kreis', 'Rahmen', `<path d="${circ(42)}" fill="none" stroke="#fff" stroke-width="5" stroke-linecap="butt" stroke-dasharray="12 8"/>`],
];

/** The built-in designs in display order. */
const BUILTIN = SHAPES.map(([key, name, cat, body]) => ({
  id: `b:${key}`, name, cat, builtin: true, w: 100, h: 100, svg: svg(body),
}));
const builtinById = new Map(BUILTIN.map((b) => [b.id, b]));

// ---- hidden built-ins ----

const HIDDEN_KEY = 'vesk.hiddenBuiltin';
let hidden = new Set();
let storageOK = true;
try {
  const raw = localStorage.getItem(HIDDEN_KEY);
  if (raw) hidden = new Set(JSON.parse(raw).filter((x) => typeof x === 'string'));
} catch {
  storageOK = false; // the set then lives in memory until the page reloads
}
function saveHidden() {
  if (!storageOK) return;
  try { localStorage.setItem(HIDDEN_KEY, JSON.stringify([...hidden])); } catch { storageOK = false; }
}
function hideBuiltin(ids) {
  for (const id of ids) if (builtinById.has(id)) hidden.add(id);
  saveHidden();
  notify();
}
function unhideBuiltin() {
  hidden.clear();
  saveHidden();
  notify();
}
const hiddenBuiltinCount = () => hidden.size;

// Every mounted grid re-renders when the catalogue changes.
const listeners = new Set();
const notify = () => { for (const fn of listeners) fn(); };

// ---- user designs ----

let userAssets = [];

const assetUrl = (a) => (a.builtin
  ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(a.svg)}`
  : `/api/asset/${encodeURIComponent(a.id)}`);
const assetSrc = (a) => (a.builtin ? `svg:${a.id}` : `/api/asset/${encodeURIComponent(a.id)}`);
/** The image address of a source stored in a project; '' for an unknown built-in. */
function srcToUrl(src) {
  if (typeof src !== 'string') return '';
  if (src.startsWith('svg:')) {
    const b = builtinById.get(src.slice(4));
    return b ? assetUrl(b) : '';
  }
  return src;
}

const allAssets = () => [...userAssets, ...BUILTIN.filter((b) => !hidden.has(b.id))];

async function loadAssets() {
  try {
    const list = await api('/api/assets');
    if (Array.isArray(list)) userAssets = list;
  } catch { /* the previous list stays */ }
  notify();
  return allAssets();
}

const imageCache = new Map();
/** A promise of a loaded image element for a source, cached per source. */
function loadImage(src) {
  if (imageCache.has(src)) return imageCache.get(src);
  const p = new Promise((resolve, reject) => {
    const url = srcToUrl(src);
    if (!url) { reject(new Error('Bild nicht ladbar')); return; }
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('Bild nicht ladbar'));
    img.src = url;
  });
  p.catch(() => imageCache.delete(src));
  imageCache.set(src, p);
  return p;
}

const MAX_UPLOAD_SIDE = 2048;
/** Decodes a picture in the browser, scales it to at most 2048 px and stores it as PNG. */
async function uploadFile(file, cat) {
  let bmp;
  try {
    bmp = await createImageBitmap(file);
  } catch {
    bmp = await decodeWithImage(file).catch(() => null);
  }
  if (!bmp) throw new Error(`„${file.name}“ ist kein lesbares Bild.`);
  const scale = Math.min(1, MAX_UPLOAD_SIDE / Math.max(bmp.width, bmp.height));
  const w = Math.max(1, Math.round(bmp.width * scale));
  const h = Math.max(1, Math.round(bmp.height * scale));
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  canvas.getContext('2d').drawImage(bmp, 0, 0, w, h);
  const blob = await new Promise((res) => canvas.toBlob(res, 'image/png'));
  const name = file.name.replace(/\.[^.]*$/, '');
  const q = new URLSearchParams({ name, cat: cat || 'Eigene' });
  const r = await fetch(`/api/assets?${q}`, { method: 'POST', body: blob });
  let data = null;
  try { data = await r.json(); } catch { data = null; }
  if (!r.ok) throw new Error((data && data.error) || 'Hochladen fehlgeschlagen');
  userAssets = [data, ...userAssets.filter((a) => a.id !== data.id)];
  notify();
  return data;
}
// SVG files do not always pass createImageBitmap; an image element reads them.
function decodeWithImage(file) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => { URL.revokeObjectURL(url); resolve(img); };
    img.onerror = () => { URL.revokeObjectURL(url); reject(new Error('kein Bild')); };
    img.src = url;
  });
}

async function updateAsset(id, patch) {
  let a;
  try {
    a = await api(`/api/assets/${encodeURIComponent(id)}`, patch);
  } catch (e) {
    throw new Error(e.data && e.data.error ? e.data.error : 'Speichern fehlgeschlagen');
  }
  userAssets = userAssets.map((x) => (x.id === id ? a : x));
  notify();
  return a;
}

async function deleteAsset(id) {
  const r = await fetch(`/api/assets/${encodeURIComponent(id)}`, { method: 'DELETE' }).catch(() => null);
  if (!r || !r.ok) throw new Error('Löschen fehlgeschlagen');
  userAssets = userAssets.filter((x) => x.id !== id);
  notify();
}

// ---- the design grid ----

const FIRST_CATS = ['Eigene', 'Formen', 'Badges', 'Streifen', 'Muster', 'Rahmen'];
/** The categories present in list: the six fixed ones first, the rest by German collation. */
function categoriesOf(list) {
  const present = new Set(list.map((a) => a.cat));
  const rest = [...present].filter((c) => !FIRST_CATS.includes(c)).sort((a, b) => a.localeCompare(b, 'de'));
  return [...FIRST_CATS.filter((c) => present.has(c)), ...rest];
}
/** Whether a design fits the category ('' = all) and every word of the query. */
function matches(a, cat, query) {
  if (cat && a.cat !== cat) return false;
  const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
  const text = [a.name, a.cat, ...(a.tags || [])].join(' ').toLowerCase();
  return terms.every((t) => text.includes(t));
}

/**
 * Mounts the searchable design grid in `root`.
 * opts.onPick(design, tile, event), opts.onDblPick(design, tile),
 * opts.onRender(shown, total). Returns { render, setSelected, destroy }.
 */
function mountAssetBrowser(root, opts = {}) {
  let cat = '';
  let selected = '';
  root.classList.add('dz-browser');
  root.innerHTML = `<input type="search" class="dz-search" placeholder="Designs suchen" autocomplete="off">
    <div class="dz-cats" role="group" aria-label="Kategorien"></div>
    <div class="dz-grid"></div>`;
  const search = root.querySelector('.dz-search');
  const cats = root.querySelector('.dz-cats');
  const grid = root.querySelector('.dz-grid');

  function render() {
    const list = allAssets();
    const present = categoriesOf(list);
    if (cat && !present.includes(cat)) cat = '';
    cats.innerHTML = ['', ...present].map((c) =>
      `<button type="button" data-cat="${esc(c)}" class="${c === cat ? 'on' : ''}">${c ? esc(c) : 'Alle'}</button>`).join('');
    const q = search.value;
    const shown = list.filter((a) => matches(a, cat, q));
    if (!shown.length) {
      const filtered = !!cat || !!q.trim();
      grid.innerHTML = `<p class="dz-none muted">${userAssets.length || filtered ? 'Keine Treffer.' : 'Noch keine Designs.'}</p>`;
    } else {
      grid.innerHTML = shown.map((a, i) => `<button type="button" class="dz-tile${a.id === selected ? ' selected' : ''}" data-i="${i}" title="${esc(a.name)}">
        <img loading="lazy" alt="" src="${esc(assetUrl(a))}"><span>${esc(a.name)}</span></button>`).join('');
    }
    grid.shown = shown;
    if (opts.onRender) opts.onRender(shown.length, list.length);
  }

  search.addEventListener('input', render);
  cats.addEventListener('click', (e) => {
    const b = e.target.closest('button[data-cat]');
    if (!b) return;
    cat = b.dataset.cat;
    render();
  });
  grid.addEventListener('click', (e) => {
    const t = e.target.closest('.dz-tile');
    if (t && opts.onPick) opts.onPick(grid.shown[+t.dataset.i], t, e);
  });
  grid.addEventListener('dblclick', (e) => {
    const t = e.target.closest('.dz-tile');
    if (t && opts.onDblPick) opts.onDblPick(grid.shown[+t.dataset.i], t);
  });
  function setSelected(id) {
    selected = id || '';
    for (const t of grid.querySelectorAll('.dz-tile')) {
      t.classList.toggle('selected', grid.shown[+t.dataset.i].id === selected);
    }
  }
  listeners.add(render);
  render();
  return { render, setSelected, destroy: () => listeners.delete(render) };
}

export {
  BUILTIN, assetUrl, assetSrc, srcToUrl, loadAssets, allAssets, hideBuiltin, unhideBuiltin, hiddenBuiltinCount,
  loadImage, uploadFile, updateAsset, deleteAsset, mountAssetBrowser, categoriesOf, matches,
};
