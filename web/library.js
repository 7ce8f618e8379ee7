// The library browser: its client state, the tile grid with its thumbnails,
// the detail panel, the folder dialogs, selection, removal and the gender
// dialog. The page's view switcher (app.js) starts it once with
// `initLibrary` and shows or hides it; the heartbeat lives in index.html so
// that it keeps running even if a module fails to load.
import { parseMesh, Viewer } from './viewer.js';
import { api, toast, toastErr, esc, fmtNum, fmtSize, modalOpen, keyTaken } from './client.js';
import {
  slotLabel, genderBadge, genderLabel, metaOf, titleOf, addTag, tagChoices,
  filterLists, filterItems, gridGeometry, visibleRows, tilePos, moveIndex, NAV_KEYS, scanBar, emptyCase,
  textureChips, textureLine, thumbUrl, TILE_SIZES, scanReloadDue, scanKey, TEXTS, savePrefs, loadPrefs, outsideView,
} from './browse.js';
import { createGenderDialog } from './gender.js';
import { healthList, issuesOf, canShrink, healthTitle } from './health.js';

// ---------------------------------------------------------------------------
// State

const state = {
  items: [],
  view: [],
  sel: null,
  q: '',
  gender: '',
  slot: '',
  pack: null, // null: all packs; '' is the pack without a name
  fav: false,
  health: '', // '' all pieces, 'any' or one kind of problem
  sort: 'pack',
  tile: 'm', // tile size: 's', 'm' or 'l'
  roots: [],
  scan: {},
  os: '',
  tex: { f: 0, t: 0 },
  clay: false,
  flat: false,
  selMode: false,
  checked: new Set(),
  hidden: 0,
};

const $ = (id) => document.getElementById(id);

// Set by initLibrary.
let openExport = () => {};
let openEditorHook = null; // opens the texture editor: (item, f, t, onWritten)
let shrinkHook = null; // opens the shrink dialog for item IDs: (ids)
let shown = true; // the library is the view on screen (keys act on the grid only then)
let gender = null; // the gender dialog (gender.js)
let gridShownAt = 0; // when the grid first showed items (performance.now())
// The gender dialog waits this long after the first tiles appeared, so the
// user sees the library before being asked anything.
const GENDER_PROMPT_DELAY_MS = 1500;

// ---------------------------------------------------------------------------
// Remembered view settings: filters, sort, tile size and scroll position
// survive a reload of the page.

const PREFS_KEY = 'vesk.libraryView';
let restoreScroll = 0; // scroll position to restore after the first load
let prefsTimer = 0;

function readPrefs() {
  let text = null;
  try { text = localStorage.getItem(PREFS_KEY); } catch { /* storage blocked */ }
  const p = loadPrefs(text);
  Object.assign(state, { q: p.q, gender: p.gender, slot: p.slot, pack: p.pack, fav: p.fav, sort: p.sort, tile: p.tile });
  restoreScroll = p.scroll;
  $('q').value = state.q;
  $('sortSel').value = state.sort;
}

// Written a moment after the last change, so scrolling does not write on every frame.
function storePrefs() {
  clearTimeout(prefsTimer);
  prefsTimer = setTimeout(() => {
    try {
      localStorage.setItem(PREFS_KEY, savePrefs({ ...state, scroll: restoreScroll || (gridWrap ? gridWrap.scrollTop : 0) }));
    } catch { /* storage full or blocked: nothing to remember then */ }
  }, 250);
}

// ---------------------------------------------------------------------------
// Start, polling

let scanSeen = false;
let lastReload = { key: '', at: 0 }; // scan progress at the last reload during a scan
let pollTimer = 0;

async function loadState() {
  const s = (await api('/api/state')) || {};
  setRoots(Array.isArray(s.roots) ? s.roots : []);
  state.scan = s.scan || {};
  state.os = s.os || '';
  state.hidden = Number(s.hidden) || 0;
  if (state.scan.running) scanSeen = true;
  drawScanBar();
  drawToggles();
}

async function start() {
  drawDetail();
  try {
    await loadState();
    await loadItems();
  } catch (e) {
    toast(`Server nicht erreichbar: ${e.message}`, true);
  }
  drawEmpty();
  schedulePoll(state.scan.running ? 500 : 4000);
  setTimeout(() => gender.sync(true), 2500);
}

function schedulePoll(ms) {
  clearTimeout(pollTimer);
  pollTimer = setTimeout(poll, ms);
}

/** One poll cycle: state, scan bar, item reloads when a scan progressed or ended. */
async function poll() {
  clearTimeout(pollTimer);
  try {
    await loadState();
    const sc = state.scan;
    if (sc.running) {
      // A reload of a big library is costly: only when the scan moved on,
      // and at most every few seconds; the end of the scan reloads anyway.
      const now = performance.now();
      if (scanReloadDue(sc, lastReload, now)) {
        lastReload = { key: scanKey(sc), at: now };
        await loadItems();
      }
      schedulePoll(500);
      return;
    }
    lastReload = { key: '', at: 0 };
    if (scanSeen) {
      scanSeen = false;
      await loadItems();
      gender.sync(true);
    }
    drawEmpty();
    schedulePoll(4000);
  } catch {
    schedulePoll(4000);
  }
}

// Actions that start a scan on the server call this: the poll sees the end.
function scanStarted() {
  scanSeen = true;
  poll();
}

function drawScanBar() {
  const b = scanBar(state.scan);
  const bar = $('scanBar');
  bar.hidden = !b.show;
  bar.querySelector('.fill').style.width = `${b.pct}%`;
  bar.querySelector('.txt').textContent = b.text;
}

// ---------------------------------------------------------------------------
// Items, filters

/** Reloads the item list and keeps the selection by key. */
async function loadItems() {
  const keepKey = state.sel && state.sel.key;
  const items = await api('/api/items');
  performance.mark('vesk-items-reply');
  state.items = Array.isArray(items) ? items : [];
  const keep = new Set(state.items.map((it) => it.id));
  for (const id of [...state.checked]) if (!keep.has(id)) state.checked.delete(id);
  buildFilters();
  // A reload keeps the scroll position; only filter changes start at the top.
  applyFilters(true);
  if (restoreScroll && state.view.length) {
    gridWrap.scrollTop = restoreScroll;
    restoreScroll = 0;
    renderTiles();
  }
  if (state.view.length && !gridShownAt) {
    gridShownAt = performance.now();
    setTimeout(() => gender.sync(true), GENDER_PROMPT_DELAY_MS + 50);
  }
  gender.sync(false);
  if (keepKey) {
    const again = state.items.find((it) => it.key === keepKey);
    if (!again) select(null);
    else {
      state.sel = again;
      drawDetailBody();
    }
  }
  requestAnimationFrame(() => performance.mark('vesk-grid-painted'));
}

function fillSelect(sel, first, list, value) {
  sel.innerHTML = `<option value="">${esc(first)}</option>` +
    list.map((o) => `<option value="${esc(o.value)}">${esc(o.label)}</option>`).join('');
  sel.value = value;
}

function buildFilters() {
  const { slots, packs } = filterLists(state.items);
  // An empty list (the first scan still runs) keeps remembered filters.
  if (state.items.length) {
    if (state.slot && !slots.some((s) => s.value === state.slot)) state.slot = '';
    if (state.pack != null && !packs.some((p) => p.value === state.pack)) state.pack = null;
  }
  fillSelect($('slotSel'), 'Alle Typen', slots, state.slot);
  // The empty pack name cannot be told apart from "all" in a select value.
  const packSel = $('packSel');
  packSel.innerHTML = '<option value="*">Alle Pakete</option>' +
    packs.map((p) => `<option value="=${esc(p.value)}">${esc(p.label)}</option>`).join('');
  packSel.value = state.pack == null ? '*' : `=${state.pack}`;
  // The problem filter shows only while some piece has a problem.
  const problems = healthList(state.items);
  if (state.items.length && state.health && !problems.some((h) => h.value === state.health)) state.health = '';
  const healthSel = $('healthSel');
  fillSelect(healthSel, 'Probleme', problems, state.health);
  healthSel.hidden = !problems.length && !state.health;
}

/** Applies the filters, updates the count and lays the grid out from the top. */
function applyFilters(keepScroll = false) {
  const v = filterItems(state.items, state);
  state.view = v;
  $('count').textContent = TEXTS.count(v.length, state.items.length);
  drawEmpty();
  if (state.checked.size) drawSelBar(); // ticked pieces may have left the view
  layoutGrid(!keepScroll);
}

function drawEmpty() {
  const c = emptyCase({
    viewCount: state.view.length, itemCount: state.items.length,
    rootCount: state.roots.length, scanning: !!state.scan.running,
  });
  const box = $('empty');
  box.hidden = !c;
  if (!c) return;
  const panels = {
    welcome: ['Willkommen im VESK Studio',
      'Wähle einen Ordner mit deinen Kleidungsdateien (.ydd und .ytd). VESK Studio liest ihn ein und zeigt jedes Teil als Kachel mit 3D-Vorschau.',
      'Ordner auswählen', () => openFolderDlg()],
    scanning: ['Einen Moment …', 'Die Dateien werden eingelesen.'],
    none: ['Keine Kleidung gefunden',
      'In den gewählten Ordnern liegen keine Dateien mit Namen wie jbib_000_u.ydd, jbib_diff_000_a_uni.ytd oder p_head_000.ydd.',
      'Anderen Ordner wählen', () => openFolderDlg()],
    nomatch: ['Keine Treffer', 'Mit diesen Filtern wird nichts angezeigt.', 'Filter zurücksetzen', resetFilters],
  };
  const [title, text, btn, act] = panels[c];
  box.dataset.case = c;
  box.innerHTML = `<div class="empty-card"><h2>${esc(title)}</h2><p>${esc(text)}</p>${btn ? `<button class="primary">${esc(btn)}</button>` : ''}</div>`;
  if (btn) box.querySelector('button').onclick = act;
}

function resetFilters() {
  state.q = '';
  state.gender = '';
  state.slot = '';
  state.pack = null;
  state.fav = false;
  state.health = '';
  $('q').value = '';
  buildFilters();
  drawToggles();
  applyFilters();
  storePrefs();
}

// Marks a toggle button as on or off, for the eye and for screen readers.
function setPressed(b, on) {
  b.classList.toggle('on', on);
  b.setAttribute('aria-pressed', String(on));
}

function drawToggles() {
  for (const b of $('genderSeg').querySelectorAll('button')) setPressed(b, b.dataset.g === state.gender);
  for (const b of $('tileSeg').querySelectorAll('button')) setPressed(b, b.dataset.size === state.tile);
  setPressed($('btnFav'), state.fav);
  setPressed($('btnSel'), state.selMode);
  const r = $('btnRestore');
  r.hidden = !(state.hidden > 0);
  r.textContent = TEXTS.hidden(state.hidden);
}

// ---------------------------------------------------------------------------
// Virtualised grid

let gridWrap = null; // set by initLibrary
let spacer = null;
const tiles = new Map(); // item ID -> { el, img, item }
let geo = gridGeometry(0, 0);
let visibleIds = new Set(); // tiles counted as visible for thumbnail rendering
let rafPending = 0;
let lastScroll = -1e9; // time of the last scroll event

function innerWidth(el) {
  const cs = getComputedStyle(el);
  return el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
}

/** Lays the grid out again; `top` scrolls back to the first row. */
function layoutGrid(top = false) {
  geo = gridGeometry(innerWidth(gridWrap), state.view.length, TILE_SIZES[state.tile]);
  spacer.style.height = `${geo.height}px`;
  if (top) gridWrap.scrollTop = 0;
  renderTiles();
}

function renderTiles() {
  rafPending = 0;
  const vr = visibleRows(geo, gridWrap.scrollTop, gridWrap.clientHeight);
  const want = new Map();
  const from = vr.from * geo.cols;
  const to = Math.min(state.view.length, (vr.to + 1) * geo.cols);
  for (let i = from; i < to; i++) want.set(state.view[i].id, i);
  for (const [id, t] of tiles) {
    if (!want.has(id)) {
      t.el.remove();
      tiles.delete(id);
    }
  }
  visibleIds = new Set();
  const frag = document.createDocumentFragment();
  for (const [id, i] of want) {
    const it = state.view[i];
    let t = tiles.get(id);
    if (!t) {
      t = makeTile(it);
      tiles.set(id, t);
      frag.appendChild(t.el);
    } else if (t.item !== it) {
      t.item = it;
      drawTileText(t);
      if (thumbUrl(it) !== t.url) loadTileImage(t);
    }
    const p = tilePos(geo, i);
    t.el.style.transform = `translate(${p.x}px, ${p.y}px)`;
    t.el.style.width = `${geo.tileW}px`;
    t.el.style.height = `${geo.tileH}px`;
    markTile(t);
    if (p.row >= vr.first && p.row <= vr.thumbTo) {
      visibleIds.add(id);
      if (t.failed && !thumbTried.has(id)) queueThumb(id);
    }
  }
  spacer.appendChild(frag);
  if (thumbQueue.length) pumpThumbs();
}

// Scrolling renders on the next frame; a size change lays the grid out again.
function wireGrid() {
  gridWrap.addEventListener('scroll', () => {
    lastScroll = performance.now();
    if (!rafPending) rafPending = requestAnimationFrame(renderTiles);
    if (!restoreScroll) storePrefs();
  }, { passive: true });
  new ResizeObserver(() => {
    const keep = gridWrap.scrollTop;
    layoutGrid(false);
    gridWrap.scrollTop = keep;
  }).observe(gridWrap);
}

const GARMENT = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M8 3 4 5.5 2 10l3 1.5V21h14v-9.5l3-1.5-2-4.5L16 3c-.6 1.7-2.2 2.8-4 2.8S8.6 4.7 8 3Z"/></svg>';

function makeTile(it) {
  const el = document.createElement('button');
  el.className = 'tile';
  el.type = 'button';
  el.dataset.id = it.id;
  el.innerHTML = `<div class="thumb">${GARMENT}<img alt="" draggable="false"><span class="badge"></span><span class="star">★</span><span class="warn-mark" aria-hidden="true">⚠</span><span class="check">✓</span></div><div class="t-title"></div><div class="t-sub"></div>`;
  const t = { el, img: el.querySelector('img'), item: it, failed: false, url: '' };
  drawTileText(t);
  if (!it.err) {
    t.img.onload = () => {
      t.failed = false;
      el.classList.add('has-img');
    };
    t.img.onerror = () => {
      t.failed = true;
      el.classList.remove('has-img');
      if (visibleIds.has(it.id) && !thumbTried.has(it.id)) queueThumb(it.id);
    };
    loadTileImage(t);
  }
  el.addEventListener('click', (e) => onTileClick(t.item, e));
  return t;
}

// Loads the tile's stored thumbnail; a piece whose files changed since
// (a texture written back) gets its thumbnail rendered anew when none is stored.
function loadTileImage(t) {
  const it = t.item;
  if (it.err) return;
  t.url = thumbUrl(it);
  if (t.failed || t.el.classList.contains('has-img')) thumbTried.delete(it.id);
  t.img.src = t.url;
}

function drawTileText(t) {
  const it = t.item;
  t.el.classList.toggle('err', !!it.err);
  t.el.classList.toggle('fav', metaOf(it).fav);
  const problems = healthTitle(it);
  t.el.classList.toggle('health', !!problems);
  const badge = t.el.querySelector('.badge');
  badge.textContent = genderBadge(it.gender);
  badge.title = genderLabel(it.gender);
  t.el.querySelector('.t-title').textContent = titleOf(it);
  t.el.querySelector('.t-sub').textContent = `${slotLabel(it.slot)} · ${it.pack}`;
  t.el.title = [it.err || '', problems].filter(Boolean).join('\n');
  t.el.setAttribute('aria-label', `${titleOf(it)}, ${slotLabel(it.slot)}, ${it.pack || 'Ohne Paket'}, ${genderLabel(it.gender)}${metaOf(it).fav ? ', Favorit' : ''}${problems ? ', Probleme' : ''}`);
}

function markTile(t) {
  const ticked = state.checked.has(t.item.id);
  const sel = !!state.sel && state.sel.id === t.item.id;
  t.el.classList.toggle('checked', ticked);
  t.el.classList.toggle('selected', sel);
  // In selection mode a tile is a toggle; otherwise the open piece is the current one.
  if (state.selMode || state.checked.size) t.el.setAttribute('aria-pressed', String(ticked));
  else t.el.removeAttribute('aria-pressed');
  if (sel) t.el.setAttribute('aria-current', 'true');
  else t.el.removeAttribute('aria-current');
}

function markAllTiles() {
  for (const t of tiles.values()) markTile(t);
}

function redrawTile(item) {
  const t = tiles.get(item.id);
  if (t) {
    t.item = item;
    drawTileText(t);
  }
}

function onTileClick(it, e) {
  if (state.selMode || e.ctrlKey || e.metaKey) {
    if (state.checked.has(it.id)) state.checked.delete(it.id);
    else state.checked.add(it.id);
    markAllTiles();
    drawSelBar();
    return;
  }
  select(it);
}

// Scrolls the grid so that tile `index` is fully in view.
function scrollToIndex(index) {
  const p = tilePos(geo, index);
  const top = gridWrap.scrollTop;
  const h = gridWrap.clientHeight;
  if (p.y < top) gridWrap.scrollTop = p.y;
  else if (p.y + geo.tileH > top + h) gridWrap.scrollTop = p.y + geo.tileH - h;
  renderTiles();
}

// ---------------------------------------------------------------------------
// Thumbnails: rendered in the browser one at a time, for visible tiles only.

const THUMB_SIZE = 384;
const THUMB_YAW = Math.PI + 0.5;
const THUMB_PITCH = 0.1;
const thumbQueue = [];
const thumbTried = new Set(); // IDs rendered (or attempted) in this page's life
const SCROLL_CALM_MS = 200; // thumbnails wait until scrolling has paused this long
let thumbBusy = false;
let thumbViewer = null;
let thumbWake = 0;

function queueThumb(id) {
  if (!thumbQueue.includes(id)) thumbQueue.push(id);
  pumpThumbs();
}

// Thumbnails are drawn in a worker with its own WebGL2 context when the
// browser can (OffscreenCanvas), so heavy pieces never stall typing and
// scrolling; otherwise on the page, one at a time.
const WORKER_JOBS = 2; // jobs in the worker at once: one fetching while one draws
let workerState = 'new'; // 'new', 'probing', 'ready' or 'off' (draw on the page)
let thumbWorker = null;
const workerJobs = new Map(); // item ID -> item, jobs sent to the worker

function startThumbWorker() {
  workerState = 'off';
  if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function') return;
  let w;
  try {
    w = new Worker(new URL('./thumb-worker.js', import.meta.url), { type: 'module' });
  } catch {
    return;
  }
  workerState = 'probing';
  w.onmessage = (e) => {
    const m = e.data || {};
    if (m.probe) {
      if (m.ok) {
        thumbWorker = w;
        workerState = 'ready';
      } else {
        w.terminate();
        workerState = 'off';
      }
      pumpThumbs();
      return;
    }
    const it = workerJobs.get(m.id);
    workerJobs.delete(m.id);
    if (m.ok && it) {
      const again = tiles.get(m.id);
      if (again) again.img.src = `${thumbUrl(again.item)}&r=${Date.now()}`;
    }
    pumpThumbs();
  };
  w.onerror = () => {
    // A worker that fails to load leaves the drawing to the page.
    w.terminate();
    thumbWorker = null;
    workerState = 'off';
    for (const id of workerJobs.keys()) thumbTried.delete(id);
    workerJobs.clear();
    pumpThumbs();
  };
  w.postMessage({ probe: true });
}

// The next queued ID of a tile in view, taken off the queue; '' when none.
function nextThumb() {
  for (;;) {
    const at = thumbQueue.findIndex((id) => visibleIds.has(id) && tiles.has(id));
    if (at < 0) {
      thumbQueue.length = 0;
      return '';
    }
    const [id] = thumbQueue.splice(at, 1);
    const it = tiles.get(id).item;
    if (thumbTried.has(id) || it.err || !it.ydd) continue;
    thumbTried.add(id);
    return id;
  }
}

async function pumpThumbs() {
  if (workerState === 'new') startThumbWorker();
  if (workerState === 'probing') return; // the probe's answer pumps again
  if (workerState === 'ready') {
    const calm = performance.now() - lastScroll;
    if (calm < SCROLL_CALM_MS) {
      clearTimeout(thumbWake);
      thumbWake = setTimeout(pumpThumbs, SCROLL_CALM_MS - calm + 10);
      return;
    }
    while (workerJobs.size < WORKER_JOBS) {
      const id = nextThumb();
      if (!id) break;
      const it = tiles.get(id).item;
      workerJobs.set(id, it);
      const first = it.tex && it.tex[0];
      thumbWorker.postMessage({ id, mtime: it.mtime, tex: !!(first && first.textures && first.textures.length) });
    }
    return;
  }
  if (thumbBusy) return;
  thumbBusy = true;
  try {
    for (;;) {
      // Rendering competes with scrolling for the main thread; tiles that are
      // only scrolled past are never rendered.
      const calm = performance.now() - lastScroll;
      if (calm < SCROLL_CALM_MS) {
        clearTimeout(thumbWake);
        thumbWake = setTimeout(pumpThumbs, SCROLL_CALM_MS - calm + 10);
        break;
      }
      const at = thumbQueue.findIndex((id) => visibleIds.has(id) && tiles.has(id));
      if (at < 0) {
        thumbQueue.length = 0;
        break;
      }
      const [id] = thumbQueue.splice(at, 1);
      const t = tiles.get(id);
      const it = t.item;
      if (thumbTried.has(id) || it.err || !it.ydd) continue;
      thumbTried.add(id);
      try {
        await renderThumb(it);
        const again = tiles.get(id);
        if (again) again.img.src = `${thumbUrl(again.item)}&r=${Date.now()}`;
      } catch {
        // A thumbnail that cannot be made leaves the placeholder in place.
      }
      await new Promise((r) => setTimeout(r, 0));
    }
  } finally {
    thumbBusy = false;
  }
}

async function renderThumb(it) {
  if (!thumbViewer) {
    const canvas = document.createElement('canvas');
    canvas.width = THUMB_SIZE;
    canvas.height = THUMB_SIZE;
    thumbViewer = new Viewer(canvas, { preserve: true, static: true, dpr: 1 });
  }
  const mr = await fetch(`/api/mesh/${encodeURIComponent(it.id)}`);
  if (!mr.ok) throw new Error('Mesh nicht lesbar');
  const mesh = parseMesh(await mr.arrayBuffer());
  let bmp = null;
  const first = it.tex && it.tex[0];
  if (first && first.textures && first.textures.length) {
    const tr = await fetch(`/api/tex/${encodeURIComponent(it.id)}/0/0?max=256`);
    if (tr.ok) bmp = await createImageBitmap(await tr.blob());
  }
  const v = thumbViewer;
  v.setMesh(mesh);
  v.setTexture(bmp);
  v.yaw = THUMB_YAW;
  v.pitch = THUMB_PITCH;
  const png = await v.snapshot();
  v.setMesh(null);
  v.setTexture(null);
  if (bmp) bmp.close();
  const r = await fetch(`/api/thumb/${encodeURIComponent(it.id)}`, { method: 'POST', headers: { 'Content-Type': 'image/png' }, body: png });
  if (!r.ok) throw new Error(`Fehler ${r.status}`);
}

// ---------------------------------------------------------------------------
// Detail panel

let viewer = null;
let viewerErr = '';
let selToken = 0;
let flatUrl = '';
let noteTimer = 0;
let notePending = null; // { key, text } while a note waits to be saved

function drawDetail() {
  const has = !!state.sel;
  const app = $('app');
  const wasOpen = app.classList.contains('show-detail');
  app.classList.toggle('show-detail', has);
  // Without a selection the panel steps aside and the grid takes its width;
  // the open piece stays in view when the grid narrows again.
  app.classList.toggle('no-detail', !has);
  if (has !== wasOpen && gridWrap) {
    const keep = has ? state.view.indexOf(state.sel) : -1;
    layoutGrid(false);
    if (keep >= 0) scrollToIndex(keep);
  }
  $('detailEmpty').hidden = has;
  $('detailMain').hidden = !has;
  if (has) drawDetailBody();
}

function ensureViewer() {
  if (viewer || viewerErr) return viewer;
  try {
    viewer = new Viewer($('stageCanvas'));
    viewer.useTex = !state.clay;
  } catch (e) {
    viewerErr = e.message;
  }
  return viewer;
}

function setNote(html) {
  const n = $('stageNote');
  n.innerHTML = html;
  n.hidden = !html;
}

/** Selects an item (null clears), draws the body and loads the preview. */
function select(it) {
  const changed = (state.sel && state.sel.id) !== (it && it.id);
  state.sel = it || null;
  if (changed) state.tex = { f: 0, t: 0 };
  markAllTiles();
  drawDetail();
  // A new piece starts at the top of the panel, with its title and close button in view.
  if (changed) {
    $('detailBody').scrollTop = 0;
    $('detail').scrollTop = 0;
  }
  if (it && changed) loadPreview();
  if (!it) {
    selToken++;
    if (viewer) {
      viewer.setMesh(null);
      viewer.setTexture(null);
    }
  }
}

async function loadPreview() {
  const token = ++selToken;
  const it = state.sel;
  const v = ensureViewer();
  setFlat(null);
  if (!v) {
    setNote(`<b>3D-Vorschau nicht möglich</b><span>${esc(viewerErr)}</span>`);
    return;
  }
  v.setMesh(null);
  v.setTexture(null);
  setNoModel(false);
  if (!it.ydd || it.err) {
    // Without a readable model the texture is the preview: shown at once,
    // with the note above it instead of over it.
    setNoModel(true);
    setNote(`<b>${esc(it.ydd ? 'Keine 3D-Vorschau' : 'Kein Modell')}</b><span>${esc(it.ydd ? it.err : 'Zu diesem Eintrag gibt es keine .ydd-Datei.')}</span>`);
    await applyTexture(token);
    return;
  }
  setNote('<span>Lade 3D-Vorschau …</span>');
  try {
    const r = await fetch(`/api/mesh/${encodeURIComponent(it.id)}`);
    if (!r.ok) throw new Error('Mesh nicht lesbar');
    const buf = await r.arrayBuffer();
    if (token !== selToken) return;
    const mesh = parseMesh(buf);
    v.setMesh(mesh);
    v.resetView();
    setNote('');
  } catch (e) {
    if (token !== selToken) return;
    setNote(`<b>3D-Vorschau nicht möglich</b><span>${esc(e.message)}</span>`);
    return;
  }
  await applyTexture(token);
}

function setNoModel(on) {
  $('stage').classList.toggle('no-model', on);
}

function setFlat(url) {
  if (flatUrl) URL.revokeObjectURL(flatUrl);
  flatUrl = url || '';
  const img = $('stageFlat');
  if (url) img.src = url;
  else img.removeAttribute('src');
}

// Loads the chosen texture into the viewer and the flat image.
async function applyTexture(token = selToken) {
  const it = state.sel;
  if (!it) return;
  const { f, t } = state.tex;
  const file = it.tex && it.tex[f];
  if (!file || !file.textures || !file.textures[t]) {
    if (viewer) viewer.setTexture(null);
    setFlat(null);
    return;
  }
  try {
    const r = await fetch(`/api/tex/${encodeURIComponent(it.id)}/${f}/${t}?max=1024`);
    if (!r.ok) throw new Error(await errorText(r));
    const blob = await r.blob();
    const bmp = await createImageBitmap(blob);
    if (token !== selToken) {
      bmp.close();
      return;
    }
    if (viewer) viewer.setTexture(bmp);
    bmp.close();
    setFlat(URL.createObjectURL(blob));
  } catch (e) {
    if (token !== selToken) return;
    if (viewer) viewer.setTexture(null);
    setFlat(null);
    // The model's own note (if any) stays first.
    const n = $('stageNote');
    const before = $('stage').classList.contains('no-model') && !n.hidden ? n.innerHTML : '';
    setNote(`${before}<b>Textur nicht darstellbar</b><span>${esc(e.message)}</span>`);
  }
}

async function errorText(r) {
  try {
    const j = await r.json();
    if (j && j.error) return j.error;
  } catch { /* not JSON */ }
  return `Fehler ${r.status}`;
}

function drawStageTools() {
  const tools = $('stageTools');
  setPressed(tools.querySelector('[data-tool=clay]'), state.clay);
  setPressed(tools.querySelector('[data-tool=wire]'), !!(viewer && viewer.wire));
  setPressed(tools.querySelector('[data-tool=spin]'), !!(viewer && viewer.autoRotate));
  setPressed(tools.querySelector('[data-tool=flat]'), state.flat);
  $('stage').classList.toggle('flat', state.flat);
}

// The stage tools switch the viewer toggles.
function wireStage() {
  $('stageTools').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-tool]');
    if (!b) return;
    const tool = b.dataset.tool;
    if (tool === 'flat') state.flat = !state.flat;
    else if (tool === 'clay') {
      state.clay = !state.clay;
      if (viewer) viewer.useTex = !state.clay;
    } else if (viewer) {
      if (tool === 'wire') viewer.wire = !viewer.wire;
      else if (tool === 'spin') viewer.autoRotate = !viewer.autoRotate;
      else if (tool === 'reset') viewer.resetView();
    }
    drawStageTools();
  });
}

const tagChipsHtml = (tags) => tags.map((t, i) => `<span class="tag">${esc(t)}<button data-i="${i}" title="Tag entfernen" aria-label="${esc(`Tag „${t}“ entfernen`)}">×</button></span>`).join('');

/** Redraws the detail panel's tags, leaving the tag field (its text and focus) alone. */
function drawTagChips(it) {
  const box = $('dTags');
  if (!box) return;
  for (const old of box.querySelectorAll('.tag')) old.remove();
  box.querySelector('#dTag').insertAdjacentHTML('beforebegin', tagChipsHtml(metaOf(it).tags));
}

// The field being typed in and its text, so that a redraw of the detail body
// (an item reload while typing) keeps both.
function typedField() {
  const el = document.activeElement;
  if (!el || !$('detailBody').contains(el) || !el.id || !('value' in el)) return null;
  return { id: el.id, value: el.value, from: el.selectionStart, to: el.selectionEnd };
}

function restoreTyped(t) {
  const el = t && $(t.id);
  if (!el) return;
  el.value = t.value;
  el.focus({ preventScroll: true });
  try { el.setSelectionRange(t.from, t.to); } catch { /* not a text field */ }
}

function drawDetailBody() {
  const it = state.sel;
  if (!it) return;
  // The old tag field is removed below; its leaving must not save what it holds.
  const oldTag = $('dTag');
  if (oldTag) oldTag.onblur = null;
  const typed = typedField();
  drawStageTools();
  const m = metaOf(it);
  const chips = textureChips(it);
  const cur = chips.find((c) => c.f === state.tex.f && c.t === state.tex.t);
  const note = notePending && notePending.key === it.key ? notePending.text : m.note;
  const files = [];
  if (it.ydd) files.push(it.ydd);
  for (const a of it.alts || []) files.push(a);
  for (const x of it.tex || []) files.push(x);
  const texBlock = chips.length
    ? `<div class="chips">${chips.map((c) => `<button class="chip${c === cur ? ' on' : ''}" data-f="${c.f}" data-t="${c.t}" title="${esc(`${c.tex.name} · ${c.tex.w}×${c.tex.h} · ${c.tex.format}`)}">${esc(c.label)}</button>`).join('')}</div>` +
      (cur ? `<div class="tex-line">${openEditorHook ? '<button id="dEdit" class="primary">Im Editor bearbeiten</button>' : ''}<a class="link" download href="/api/tex/${encodeURIComponent(it.id)}/${cur.f}/${cur.t}?dl=1">Als PNG speichern</a><span class="muted">${esc(textureLine(cur.tex))}</span></div>` : '')
    : '<p class="muted">Keine passende .ytd-Datei gefunden.</p>';
  // Without a readable model there are no model figures to show.
  const model = it.ydd && !it.err;
  const fig = (n) => (model ? fmtNum(n) : '–');
  const rows = [
    ['Typ', slotLabel(it.slot)], ['Geschlecht', genderLabel(it.gender)], ['Dreiecke', fig(it.tris)],
    ['Eckpunkte', fig(it.verts)], ['Teilmodelle', fig(it.geoms)], ['Detailstufe', it.lod || '–'],
    ['Dateigröße', fmtSize(it.size)], ['Ordner', it.dir],
  ];
  $('detailBody').innerHTML = `
    <div class="d-head">
      <input id="dTitle" class="d-title" maxlength="80" placeholder="${esc(it.name)}" value="${esc(m.title)}" aria-label="Titel">
      <button id="dFav" class="icon-btn${m.fav ? ' on' : ''}" title="Favorit" aria-label="Favorit" aria-pressed="${m.fav}">★</button>
      <button id="dBack" class="icon-btn" title="Schließen" aria-label="Schließen">✕</button>
    </div>
    <div class="d-name muted">${esc(it.name)} · ${esc(it.pack || 'Ohne Paket')}</div>
    ${it.err ? (it.ydd
    ? `<div class="d-err"><b>Datei nicht lesbar.</b> ${esc(it.err)}</div>`
    : `<div class="d-err d-info"><b>Kein Modell.</b> ${esc(it.err)}</div>`) : ''}
    ${healthBlock(it)}
    <section><h3>Texturen</h3>${texBlock}</section>
    <section><h3>Tags</h3>
      <div id="dTags" class="tags">${tagChipsHtml(m.tags)}<input id="dTag" maxlength="30" placeholder="Tag hinzufügen" aria-label="Tag hinzufügen"></div>
    </section>
    <section><h3>Notiz</h3><textarea id="dNote" maxlength="2000" rows="3" aria-label="Notiz">${esc(note)}</textarea></section>
    <section id="dRename" class="d-rename"></section>
    <section><h3>Daten</h3><dl class="facts">${rows.map(([k, v]) => `<dt>${esc(k)}</dt><dd>${esc(v)}</dd>`).join('')}</dl></section>
    <section><h3>Dateien</h3>
      <ul class="files">${files.map((x) => `<li${x.err ? ' class="bad"' : ''} title="${esc(x.err || x.path)}"><span>${esc(x.name)}</span><span class="muted">${fmtSize(x.size)}</span></li>`).join('')}</ul>
      <div class="btn-row">
        <button id="dReveal">Im Explorer zeigen</button>
        <button id="dHide">Aus Datenbank entfernen</button>
        <button id="dTrash" class="danger">Dateien in Papierkorb</button>
      </div>
    </section>`;
  wireDetailBody(it);
  restoreTyped(typed);
}

// What the scan found wrong with the piece, and the fix where one exists.
function healthBlock(it) {
  const list = issuesOf(it);
  if (!list.length) return '';
  const fix = canShrink(it) && shrinkHook ? '<div class="btn-row"><button id="dShrink">Texturen verkleinern …</button></div>' : '';
  return `<section class="d-health"><h3>Probleme</h3><ul>${list.map((h) => `<li data-kind="${esc(h.kind)}">${esc(h.text)}</li>`).join('')}</ul>${fix}</section>`;
}

function wireDetailBody(it) {
  const body = $('detailBody');
  $('dBack').onclick = () => select(null);
  const shrink = $('dShrink');
  if (shrink) shrink.onclick = () => shrinkHook([it.id]);
  $('dFav').onclick = () => saveMeta(it, { fav: !metaOf(it).fav });
  const title = $('dTitle');
  title.onchange = () => saveMeta(it, { title: title.value.trim() });
  title.onkeydown = (e) => { if (e.key === 'Enter') title.blur(); };
  const edit = $('dEdit');
  if (edit) {
    // After a write-back the items and the preview come from the changed file.
    edit.onclick = () => openEditorHook(it, state.tex.f, state.tex.t, async () => {
      await loadItems();
      applyTexture();
    });
  }
  for (const c of body.querySelectorAll('.chip')) {
    c.onclick = () => {
      state.tex = { f: Number(c.dataset.f), t: Number(c.dataset.t) };
      drawDetailBody();
      applyTexture();
    };
  }
  // Tags: the field stays while the list changes, so typing goes on undisturbed.
  $('dTags').addEventListener('click', (e) => {
    const b = e.target.closest('.tag button');
    if (!b) return;
    const tags = [...metaOf(it).tags];
    tags.splice(Number(b.dataset.i), 1);
    saveMeta(it, { tags }, null, 'tags');
    drawTagChips(it); // at once: the change is applied before it is saved
  });
  const tagIn = $('dTag');
  const addFromInput = () => {
    const tags = metaOf(it).tags;
    const next = addTag(tags, tagIn.value);
    tagIn.value = '';
    if (next === tags) return;
    saveMeta(it, { tags: next }, null, 'tags');
    drawTagChips(it);
  };
  tagIn.onkeydown = (e) => {
    if (e.key === 'Enter' || e.key === ',') {
      e.preventDefault();
      addFromInput();
    }
  };
  tagIn.onblur = () => { if (tagIn.value.trim()) addFromInput(); };
  const note = $('dNote');
  note.oninput = () => {
    notePending = { key: it.key, text: note.value };
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => {
      const p = notePending;
      notePending = null;
      // The item object may have been replaced by a reload; save on the current one.
      const cur = state.items.find((x) => x.key === p.key) || it;
      saveMeta(cur, { note: p.text }, null, false);
    }, 600);
  };
  $('dReveal').onclick = () => api(`/api/reveal/${encodeURIComponent(it.id)}`, {}).catch(toastErr);
  $('dHide').onclick = () => removeItems([it.id], false);
  $('dTrash').onclick = () => removeItems([it.id], true);
  if (hooks.detailSection) hooks.detailSection(it, $('dRename'));
}

// Metadata saves per item key, one after the other: each request is sent
// once the one before it has answered, and carries the item's metadata as it
// is then, so quick changes (two tags typed in a row) build on each other.
const metaSaves = new Map(); // key -> { chain, pending }

/** The current item object of a key (a reload replaces the objects), else `it`. */
const currentOf = (it) => state.items.find((x) => x.key === it.key) || it;

/**
 * Applies `change` to the item's metadata at once and saves it; the reply
 * becomes the item's meta unless later changes are still on their way.
 * `redraw`: 'body' redraws the detail body, 'tags' only its tag list, false
 * nothing (the note being typed).
 */
function saveMeta(it, change, after, redraw = 'body') {
  it.meta = { ...metaOf(it), ...change };
  const q = metaSaves.get(it.key) || { chain: Promise.resolve(), pending: 0 };
  metaSaves.set(it.key, q);
  q.pending++;
  const run = async () => {
    const cur = currentOf(it);
    // A reload in between brought a new object: the change goes onto it.
    if (cur !== it) cur.meta = { ...metaOf(cur), ...change };
    let ok = true;
    try {
      const m = await api(`/api/meta/${encodeURIComponent(cur.id)}`, metaOf(cur));
      if (q.pending === 1 && m) cur.meta = m;
    } catch (e) {
      toastErr(e);
      ok = false;
    }
    if (--q.pending === 0) metaSaves.delete(it.key);
    redrawTile(cur);
    if (state.fav && 'fav' in change) applyFilters(true);
    if (state.sel && state.sel.key === cur.key) {
      if (redraw === 'body') drawDetailBody();
      else if (redraw === 'tags') drawTagChips(cur);
    }
    if (after) after();
    return ok;
  };
  const done = q.chain.then(run);
  q.chain = done;
  return done;
}

// ---------------------------------------------------------------------------
// Folder browser and folder list

let fbPick = null; // callback in picker mode
// Hooks of other modules: addFolder(path) → true when it took the folder,
// folderShown(path) after each listing, detailSection(item, element),
// libDlgOpened().
let hooks = {};
let fbPath = '';

// The folder picked last (in any mode), so the browser opens where the user
// was instead of in a root such as the app's own library folder.
const LAST_FOLDER_KEY = 'vesk.lastFolder';

function lastFolder() {
  try { return localStorage.getItem(LAST_FOLDER_KEY) || ''; } catch { return ''; }
}

function rememberFolder(path) {
  try { localStorage.setItem(LAST_FOLDER_KEY, path); } catch { /* storage blocked: start at a root then */ }
}

/**
 * Opens the folder browser at the folder picked last, else at the last
 * library root, else at the drive list. With a callback it is a picker: the
 * chosen folder goes to the callback instead of becoming a library root.
 */
function openFolderDlg(cb) {
  fbPick = typeof cb === 'function' ? cb : null;
  const dlg = $('folderDlg');
  dlg.classList.toggle('picker', !!fbPick);
  $('fbGo').value = '';
  if (!dlg.open) dlg.showModal();
  const starts = [lastFolder(), state.roots.length ? state.roots[state.roots.length - 1] : ''].filter(Boolean);
  fbOpenFirst([...new Set(starts), '']);
}

// Opens the first of the folders that can be listed (one that was removed meanwhile is passed over).
async function fbOpenFirst(paths) {
  for (const p of paths) if (await fbLoad(p, { quiet: true })) return;
}

/**
 * Lists folder `path` ('' = the drive list) in the browser; false when it
 * cannot be opened. The error goes to the hint line (a toast would sit behind
 * the dialog), unless quiet.
 */
async function fbLoad(path, { quiet = false } = {}) {
  let r;
  try {
    r = await api(`/api/fs${path ? `?path=${encodeURIComponent(path)}` : ''}`);
  } catch (e) {
    if (!quiet) {
      const hint = $('fbHint');
      hint.textContent = `${e.message} (${path})`;
      hint.classList.add('fb-hint-err');
    }
    return false;
  }
  $('fbHint').classList.remove('fb-hint-err');
  fbPath = r.path || '';
  $('fbPath').textContent = fbPath || 'Dieser PC';
  $('fbQuick').innerHTML = (r.quick || []).map((q) => `<button data-path="${esc(q.path)}">${esc(q.name)}</button>`).join('');
  const rows = [];
  if (r.parent !== null && r.parent !== undefined && fbPath) rows.push(`<li><button class="up" data-path="${esc(r.parent)}">Nach oben</button></li>`);
  for (const d of r.dirs || []) rows.push(`<li><button data-path="${esc(d.path)}">${esc(d.name)}</button></li>`);
  if (!(r.dirs || []).length) rows.push('<li class="muted">Keine Unterordner.</li>');
  $('fbList').innerHTML = rows.join('');
  $('fbHint').textContent = !fbPath ? 'Wähle zuerst ein Laufwerk.'
    : r.clothing > 0 ? TEXTS.folderFiles(r.clothing) : 'Unterordner werden mit eingelesen.';
  $('fbOk').disabled = !fbPath;
  if (hooks.folderShown) hooks.folderShown(fbPath);
  return true;
}

/** A path typed or pasted into the field, without the quotes a copied path may carry. */
const typedPath = (text) => String(text || '').trim().replace(/^["'„“]+|["'“”]+$/g, '').trim();

// Folder browser: rows open folders; the button adds or picks the open one.
function wireFolderDlg() {
  $('folderDlg').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-path]');
    if (b) fbLoad(b.dataset.path);
  });
  $('fbGoForm').addEventListener('submit', async (e) => {
    e.preventDefault();
    const path = typedPath($('fbGo').value);
    if (path && await fbLoad(path)) $('fbGo').value = '';
  });
  $('fbCancel').onclick = () => $('folderDlg').close();
  $('fbOk').onclick = async () => {
    if (!fbPath) return;
    const path = fbPath;
    rememberFolder(path);
    if (fbPick) {
      const cb = fbPick;
      fbPick = null;
      $('folderDlg').close();
      cb(path);
      return;
    }
    if (hooks.addFolder && await hooks.addFolder(path)) return;
    try {
      await api('/api/roots', { add: path });
      toast('Ordner wird eingelesen …');
      $('folderDlg').close();
      scanStarted();
    } catch (e) {
      toastErr(e);
    }
  };
}

/**
 * Takes the server's list of library roots; the open folder list follows it,
 * so it never shows a root that a pack, a clear or another window changed.
 */
function setRoots(roots) {
  const changed = roots.length !== state.roots.length || roots.some((r, i) => r !== state.roots[i]);
  state.roots = roots;
  if (changed && $('libDlg').open) drawLibDlg();
}

/** Reloads the server's state (roots, scan, hidden count) and draws it. */
const reloadState = () => loadState();

function openLibDlg() {
  drawLibDlg();
  if (hooks.libDlgOpened) hooks.libDlgOpened();
  const dlg = $('libDlg');
  if (!dlg.open) dlg.showModal();
}

function drawLibDlg() {
  const list = $('libRoots');
  list.innerHTML = state.roots.length
    ? state.roots.map((r) => `<li data-root="${esc(r)}"><span class="path" title="${esc(r)}">${esc(r)}</span><button data-act="rescan">Neu einlesen</button><button data-act="remove">Entfernen</button></li>`).join('')
    : '<li class="muted">Noch kein Ordner hinzugefügt.</li>';
}

// Folder list: rescan or remove a root, add one, trash everything.
function wireLibDlg() {
  $('libRoots').addEventListener('click', async (e) => {
    const b = e.target.closest('button[data-act]');
    if (!b) return;
    // The row names its root: the list of roots may have changed since it was drawn.
    const root = b.closest('li').dataset.root;
    try {
      if (b.dataset.act === 'rescan') {
        await api('/api/roots', { rescan: root });
        $('libDlg').close();
        scanStarted();
      } else {
        const r = await api('/api/roots', { remove: root });
        setRoots((r && Array.isArray(r.roots)) ? r.roots : []);
        toast('Ordner entfernt. Deine Dateien bleiben unverändert.');
        drawLibDlg();
        await loadItems();
      }
    } catch (err) {
      toastErr(err);
    }
  });
  $('libAdd').onclick = () => {
    $('libDlg').close();
    openFolderDlg();
  };
  $('libTrashAll').onclick = async () => {
    const ids = state.items.map((it) => it.id);
    if (!ids.length) return;
    if (!confirm(`Alle ${ids.length} Einträge mit ihren Dateien in den Papierkorb verschieben?`)) return;
    if (!confirm('Wirklich? Die Dateien verlassen deine Ordner und liegen danach im Ordner „trash“ im Datenordner von VESK Studio.')) return;
    $('libDlg').close();
    await removeItems(ids, true, true);
  };
  $('libClose').onclick = () => $('libDlg').close();
}

// ---------------------------------------------------------------------------
// Selection, removal, gender

function drawSelBar() {
  const n = state.checked.size;
  const bar = $('selBar');
  bar.hidden = !(state.selMode || n > 0);
  $('selCount').textContent = n ? TEXTS.checked(n) : 'Klicke Einträge an';
  for (const b of bar.querySelectorAll('[data-needs-sel]')) b.disabled = n === 0 || bulkBusy;
  // Ticked pieces that the filters hide would be changed unseen: say so.
  const out = n ? outsideView(state.checked, state.view) : 0;
  const warn = $('selOutside');
  warn.hidden = !out;
  warn.textContent = out ? TEXTS.outside(out) : '';
}

function setSelMode(on) {
  state.selMode = on;
  if (!on) {
    state.checked.clear();
    closeTagBox();
  }
  drawToggles();
  drawSelBar();
  markAllTiles();
}

const checkedItems = () => state.items.filter((it) => state.checked.has(it.id));

let bulkBusy = false;

// The selection bar's progress line while a bulk change is saved.
function showBulkProgress(text) {
  const p = $('selProg');
  p.hidden = !text;
  p.querySelector('.txt').textContent = text || '';
}

/**
 * One metadata change for every ticked piece, saved by the server in one
 * step: `change` is { fav }, { tag } (added) or { untag } (removed). The reply's metadata replaces the
 * pieces' own; the result is toasted with `done(changed)`.
 */
async function bulkMeta(change, label, done) {
  const list = checkedItems();
  if (!list.length || bulkBusy) return;
  bulkBusy = true;
  drawSelBar();
  showBulkProgress(label);
  try {
    const r = await api('/api/items/meta', { ids: list.map((it) => it.id), ...change });
    const metas = (r && r.meta) || {};
    for (const it of state.items) {
      const m = metas[it.id];
      if (!m) continue;
      it.meta = m;
      redrawTile(it);
    }
    if (state.fav && 'fav' in change) applyFilters(true);
    if (state.sel && metas[state.sel.id]) drawDetailBody();
    toast(done(Number(r && r.changed) || 0));
  } catch (e) {
    toastErr(e);
  } finally {
    bulkBusy = false;
    showBulkProgress('');
    drawSelBar();
  }
}

// The selection bar's tag field: 'add' puts a tag on every ticked piece,
// 'remove' takes it off again. It offers the tags already in use: those of
// the library when adding, those of the ticked pieces when removing.
let tagMode = '';

function openTagBox(mode) {
  tagMode = mode;
  const add = mode === 'add';
  const input = $('selTagIn');
  input.value = '';
  input.placeholder = add ? 'Tag für alle ausgewählten Teile' : 'Tag, der bei den ausgewählten Teilen wegfällt';
  $('selTagOk').textContent = add ? 'Hinzufügen' : 'Entfernen';
  $('selTagList').innerHTML = tagChoices(add ? state.items : checkedItems())
    .slice(0, 200).map((c) => `<option value="${esc(c.tag)}">${esc(`${c.tag} (${fmtNum(c.count)})`)}</option>`).join('');
  $('selTagBox').hidden = false;
  input.focus();
}

function closeTagBox() {
  tagMode = '';
  $('selTagBox').hidden = true;
}

function confirmTagBox() {
  // The same cleaning as a tag typed in the detail panel, at most 40 characters.
  const [tag] = addTag([], $('selTagIn').value, 40);
  if (!tag || !state.checked.size) return;
  const n = TEXTS.checked(state.checked.size);
  const mode = tagMode;
  closeTagBox();
  if (mode === 'add') bulkMeta({ tag }, `Ergänze Tag „${tag}“ bei ${n} …`, (c) => TEXTS.tagged(c, tag));
  else bulkMeta({ untag: tag }, `Entferne Tag „${tag}“ bei ${n} …`, (c) => TEXTS.untagged(c, tag));
}

// Selection bar actions.
function wireSelBar() {
  $('selAll').onclick = () => {
    for (const it of state.view) state.checked.add(it.id);
    markAllTiles();
    drawSelBar();
  };
  $('selFav').onclick = () => {
    const list = checkedItems();
    const fav = !list.every((it) => metaOf(it).fav);
    bulkMeta({ fav }, `Speichere Favoriten für ${TEXTS.checked(list.length)} …`, fav ? TEXTS.favOn : TEXTS.favOff);
  };
  $('selTag').onclick = () => openTagBox('add');
  $('selUntag').onclick = () => openTagBox('remove');
  $('selTagOk').onclick = confirmTagBox;
  $('selTagCancel').onclick = () => closeTagBox();
  $('selTagIn').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      confirmTagBox();
    } else if (e.key === 'Escape') {
      // Escape closes the field only, not the selection mode.
      e.preventDefault();
      e.stopPropagation();
      closeTagBox();
    }
  });
  $('selGender').onchange = async () => {
    const g = $('selGender').value;
    $('selGender').value = '';
    if (!g) return;
    try {
      await api('/api/override/bulk', { ids: [...state.checked], gender: g });
      toast('Geschlecht gesetzt.');
      await loadItems();
    } catch (e) {
      toastErr(e);
    }
  };
  $('selExport').onclick = () => openExport([...state.checked], 'Auswahl');
  $('selShrink').onclick = () => shrinkHook && shrinkHook([...state.checked]);
  $('selHide').onclick = () => removeItems([...state.checked], false, false, true);
  $('selTrash').onclick = () => removeItems([...state.checked], true, false, true);
  $('selCancel').onclick = () => setSelMode(false);
}

/**
 * Hides items or moves their files to the trash, after a confirmation.
 * `ticked`: the IDs are the selection bar's, whose hidden ones are named.
 */
async function removeItems(ids, files, confirmed = false, ticked = false) {
  if (!ids.length) return;
  const n = ids.length;
  const what = n === 1 ? 'diesen Eintrag' : `${fmtNum(n)} Einträge`;
  // Pieces the filters hide are named first: the user cannot see them.
  const out = ticked ? outsideView(ids, state.view) : 0;
  const unseen = out ? `${TEXTS.outside(out)} und ${out === 1 ? 'ist' : 'sind'} mit dabei.\n\n` : '';
  const text = unseen + (files
    ? `Die Dateien für ${what} in den Papierkorb verschieben? Sie landen im Ordner „trash“ im Datenordner von VESK Studio.`
    : `${n === 1 ? 'Diesen Eintrag' : `${fmtNum(n)} Einträge`} aus der Datenbank entfernen? Die Dateien bleiben, wo sie sind.`);
  if (!confirmed && !confirm(text)) return;
  try {
    const r = await api('/api/items/remove', { ids, files });
    state.hidden = Number(r.hidden) || 0;
    const gone = new Set(ids);
    for (const id of ids) state.checked.delete(id);
    if (state.sel && gone.has(state.sel.id)) select(null);
    drawToggles();
    drawSelBar();
    await loadItems();
    toast(files ? TEXTS.moved(Number(r.moved) || 0) : TEXTS.removed(Number(r.removed) || 0));
  } catch (e) {
    toastErr(e);
  }
}

// The restore toggle brings every hidden item back.
function wireRestore() {
  $('btnRestore').onclick = async () => {
    try {
      const r = await api('/api/items/restore', {});
      state.hidden = Number(r && r.hidden) || 0;
      drawToggles();
      await loadItems();
      toast('Entfernte Einträge sind wieder da.');
    } catch (e) {
      toastErr(e);
    }
  };
}

// ---------------------------------------------------------------------------
// Header controls, keyboard, start

let searchTimer = 0;

// Search (applied 120 ms after the last keystroke), filters, sort, toggles.
function wireHeader() {
  // Every filter change is drawn and remembered for the next visit.
  const changed = () => {
    drawToggles();
    applyFilters();
    storePrefs();
  };
  $('q').addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      state.q = $('q').value;
      changed();
    }, 120);
  });
  $('genderSeg').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-g]');
    if (!b) return;
    state.gender = b.dataset.g;
    changed();
  });
  $('slotSel').onchange = () => {
    state.slot = $('slotSel').value;
    changed();
  };
  $('packSel').onchange = () => {
    const v = $('packSel').value;
    state.pack = v === '*' ? null : v.slice(1);
    changed();
  };
  $('btnFav').onclick = () => {
    state.fav = !state.fav;
    changed();
  };
  $('healthSel').onchange = () => {
    state.health = $('healthSel').value;
    changed();
  };
  $('sortSel').onchange = () => {
    state.sort = $('sortSel').value;
    changed();
  };
  // Tile size: the grid keeps the first tile in view at its new size.
  $('tileSeg').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-size]');
    if (!b || b.dataset.size === state.tile) return;
    const first = Math.floor(gridWrap.scrollTop / (geo.tileH + 12)) * geo.cols;
    state.tile = b.dataset.size;
    drawToggles();
    layoutGrid(false);
    if (state.view.length) gridWrap.scrollTop = tilePos(geo, Math.min(first, state.view.length - 1)).y;
    renderTiles();
    storePrefs();
  });
  $('btnSel').onclick = () => setSelMode(!state.selMode);
  $('btnAdd').onclick = () => openFolderDlg();
}

const narrow = matchMedia('(max-width: 1019.98px)');

// Escape closes the sliding detail panel, "/" focuses the search, arrows
// move the selection through the view; only while the library is shown and
// nothing covers it (a dialog, the texture editor, the sign-in card).
function onKey(e) {
  if (!shown || modalOpen()) return;
  if (e.key === 'Escape') {
    if (narrow.matches && state.sel) {
      e.preventDefault();
      select(null);
    } else if (state.selMode || state.checked.size) {
      e.preventDefault();
      setSelMode(false);
    }
    return;
  }
  if (keyTaken(e.target, e.key)) return;
  if (e.key === '/') {
    e.preventDefault();
    $('q').focus();
    return;
  }
  if (!NAV_KEYS.has(e.key) || e.altKey || e.ctrlKey || e.metaKey) return;
  const inGrid = gridWrap.contains(document.activeElement) || document.activeElement === document.body;
  if (!inGrid || !state.view.length) return;
  e.preventDefault();
  const cur = state.sel ? state.view.findIndex((it) => it.id === state.sel.id) : -1;
  const pageRows = Math.max(1, Math.floor(gridWrap.clientHeight / (geo.tileH + 12)));
  const next = moveIndex(cur, e.key, geo.cols, state.view.length, pageRows);
  if (next < 0 || next === cur) return;
  scrollToIndex(next);
  select(state.view[next]);
  const t = tiles.get(state.view[next].id);
  if (t) t.el.focus({ preventScroll: true });
}

/**
 * Wires the library's part of the page and starts loading and polling. Call
 * once. opts.openExport(ids) opens the export dialog for selected item IDs.
 */
function initLibrary(opts = {}) {
  if (opts.openExport) openExport = opts.openExport;
  if (opts.hooks) hooks = opts.hooks;
  if (opts.openEditor) openEditorHook = opts.openEditor;
  if (opts.shrink) shrinkHook = opts.shrink;
  gridWrap = $('gridWrap');
  spacer = $('spacer');
  readPrefs();
  drawToggles();
  gender = createGenderDialog({
    items: () => state.items,
    scanning: () => !!state.scan.running,
    gridShown: () => shown && gridShownAt > 0 && performance.now() - gridShownAt >= GENDER_PROMPT_DELAY_MS,
    reload: () => loadItems(),
  });
  wireGrid();
  wireStage();
  wireFolderDlg();
  wireLibDlg();
  wireSelBar();
  wireRestore();
  wireHeader();
  document.addEventListener('keydown', onKey);
  drawSelBar();
  start();
}

/** Shows the library again: the grid is laid out anew, keeping its scroll position. */
function showLibrary() {
  shown = true;
  layoutGrid(false);
}

/** The library leaves the screen; its polling goes on (the scan bar and the item list stay current). */
function hideLibrary() {
  shown = false;
}

/** IDs of the ticked items (the selection bar's selection). */
const checkedIds = () => [...state.checked];

export {
  state, initLibrary, showLibrary, hideLibrary, poll, loadItems, applyFilters, select,
  openFolderDlg, openLibDlg, checkedIds, scanStarted, reloadState,
};
