// The export dialog: choose what to export (scope), name the resource, watch
// the planner's dry run while typing and run the real export with its
// download link. The pure helpers at the top are unit-tested under Node;
// `initExport` wires the dialog of the page.
import { api, toast, toastErr, esc, fmtSize } from './client.js';

const PREVIEW_DELAY_MS = 250; // dry run after the last change of name or scope
const PROGRESS_POLL_MS = 300;
const NO_DIR = 'Nur ZIP (optional zusätzlich als Ordner)';

// ---------------------------------------------------------------------------
// Pure helpers

/**
 * Resource name suggested for a pack: lowered, the freemode prefix and then
 * a gender prefix removed, other characters than a-z, 0-9 and _ made one
 * underscore, underscores trimmed at both ends.
 */
function prefillName(pack) {
  return String(pack || '').toLowerCase()
    .replace(/^mp_[mf]_freemode_01_mp_[mf]_/, '')
    .replace(/^mp_[mf]_/, '')
    .replace(/[^a-z0-9_]+/g, '_')
    .replace(/^_+|_+$/g, '');
}

/**
 * The pack a name is suggested from: none when IDs were given, else the pack
 * of the pack filter (null: no filter), else that of the first item in view.
 */
function prefillPack({ idsGiven, packFilter, view }) {
  if (idsGiven) return '';
  if (packFilter != null) return packFilter;
  return view.length ? view[0].pack || '' : '';
}

const byText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

/**
 * Scope entries { key, label, ids }: the given IDs (when any) under their
 * label, the current view, everything, and one entry per pack in plain text
 * order.
 */
function scopeList({ ids = [], idsLabel = 'Auswahl', view = [], items = [] }) {
  const list = [];
  if (ids.length) list.push({ key: 'ids', label: `${idsLabel} (${ids.length})`, ids: [...ids] });
  list.push({ key: 'view', label: `Aktuelle Ansicht (${view.length})`, ids: view.map((it) => it.id) });
  list.push({ key: 'all', label: `Alles (${items.length})`, ids: items.map((it) => it.id) });
  const packs = [...new Set(items.map((it) => it.pack || ''))].sort(byText);
  for (const p of packs) {
    list.push({ key: `pack:${p}`, label: `Paket: ${p || 'ohne Name'}`, ids: items.filter((it) => (it.pack || '') === p).map((it) => it.id) });
  }
  return list;
}

/** The scope chosen when the dialog opens: the given IDs, else the filtered pack, else the view. */
function defaultScope(list, packFilter) {
  if (list[0].key === 'ids') return 'ids';
  if (packFilter != null && list.some((s) => s.key === `pack:${packFilter}`)) return `pack:${packFilter}`;
  return 'view';
}

const pad3 = (n) => String(n).padStart(3, '0');

const GENDER_WORD = { m: 'männlich', f: 'weiblich' };

/**
 * The split notices of a plan: per gender with more than one collection,
 * "Aufgeteilt in N Sammlungen" with the reasons the collections before were
 * full. Plans without `collections` were not split.
 */
function splitLines(plan) {
  const cols = (plan && plan.collections) || [];
  const out = [];
  for (const g of ['m', 'f']) {
    const mine = cols.filter((c) => c.gender === g);
    if (mine.length < 2) continue;
    const reasons = [...new Set(mine.map((c) => c.reason).filter(Boolean))];
    out.push({ kind: 'split', text: `Aufgeteilt in ${mine.length} Sammlungen (${GENDER_WORD[g]}): ${reasons.join('; ')}.` });
  }
  return out;
}

/**
 * Lines of the plan area for a plan (null members are empty lists):
 * { kind: 'warn' | 'split' | 'sum' | 'coll' | 'row', text }. A split plan
 * heads each collection's rows with its DLC name.
 */
function planLines(plan) {
  const rows = (plan && plan.rows) || [];
  const files = (plan && plan.files) || [];
  const out = ((plan && plan.warn) || []).map((w) => ({ kind: 'warn', text: w }));
  if (!plan) return out;
  out.push(...splitLines(plan));
  const g = { m: 0, f: 0 };
  for (const r of rows) if (r.gender in g) g[r.gender]++;
  out.push({ kind: 'sum', text: `${g.m} männliche und ${g.f} weibliche Teile, ${files.length} Dateien. Neue Nummern:` });
  // Where each collection's rows begin, when the plan is split.
  const heads = new Map();
  if (plan.collections) {
    let at = 0;
    for (const c of plan.collections) {
      heads.set(at, c);
      at += c.drawables;
    }
  }
  rows.forEach((r, i) => {
    const c = heads.get(i);
    if (c) out.push({ kind: 'coll', text: `Sammlung ${c.dlc} · ${c.drawables} ${c.drawables === 1 ? 'Teil' : 'Teile'}` });
    const n = (r.tex || []).length;
    out.push({ kind: 'row', text: `${r.gender} ${r.slot}_${pad3(r.index)} ← ${r.from} · ${n} ${n === 1 ? 'Textur' : 'Texturen'}` });
  });
  return out;
}

/** IDs of the pieces with an oversized texture dictionary that halving makes smaller, each once. */
function shrinkIds(plan) {
  const big = (plan && plan.oversized) || [];
  return [...new Set(big.filter((o) => o.shrink).map((o) => o.id))];
}

/** Elapsed time as m:ss. */
function fmtElapsed(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/**
 * Progress bar of a running export from the server's progress record
 * { running, files, filesTotal, bytes, bytesTotal, current } and the time
 * since the start: { pct, text, current }. Bytes decide the fill when known,
 * else files.
 */
function progressView(p, elapsedMs) {
  const files = Number(p.files) || 0;
  const filesTotal = Number(p.filesTotal) || 0;
  const bytes = Number(p.bytes) || 0;
  const bytesTotal = Number(p.bytesTotal) || 0;
  const share = bytesTotal > 0 ? bytes / bytesTotal : filesTotal > 0 ? files / filesTotal : 0;
  const pct = Math.min(100, Math.max(0, share * 100));
  const parts = [`${files} von ${filesTotal} Dateien`];
  if (bytesTotal > 0) parts.push(`${fmtSize(bytes)} von ${fmtSize(bytesTotal)}`);
  parts.push(fmtElapsed(elapsedMs));
  return { pct, text: parts.join(' · '), current: p.current || '' };
}

// ---------------------------------------------------------------------------
// The dialog

const $ = (id) => document.getElementById(id);

let getLibrary = () => ({ view: [], items: [], pack: null });
let openFolderDlg = null;
let openShrink = null; // the shrink dialog for item IDs
let scopes = [];
let dir = '';
let previewTimer = 0;
let previewToken = 0;
let running = false;
let progressTimer = 0;
let progressKnown = true; // false once the server answered that it reports no progress

function drawLines(lines, error, plan = null) {
  const box = $('expPlan');
  const html = [];
  if (error) html.push(`<div class="p-err">${esc(error)}</div>`);
  // Oversized texture dictionaries: the pieces they belong to can be shrunk from here.
  const big = shrinkIds(plan);
  if (big.length && openShrink) {
    html.push(`<div class="p-big"><button id="expShrink">Texturen verkleinern …</button> <span class="muted">${esc(`für ${big.length} ${big.length === 1 ? 'Teil' : 'Teile'} mit Dateien über 16 MB`)}</span></div>`);
  }
  for (const l of lines) html.push(`<div class="p-${l.kind}">${esc(l.text)}</div>`);
  box.innerHTML = html.join('');
  const b = $('expShrink');
  if (b) b.onclick = () => openShrink(big);
}

// The request of the dialog's current fields; `dry` false for the real run.
function request(dry) {
  const s = scopes.find((x) => x.key === $('expScope').value) || scopes[0];
  return {
    name: $('expName').value.trim(), author: $('expAuthor').value, version: $('expVersion').value,
    ids: s ? s.ids : [], dir, dry,
  };
}

function schedulePreview() {
  clearTimeout(previewTimer);
  previewToken++;
  if (!$('expName').value.trim()) {
    drawLines([]);
    return;
  }
  previewTimer = setTimeout(preview, PREVIEW_DELAY_MS);
}

async function preview() {
  if (running) return;
  const token = ++previewToken;
  try {
    const plan = await api('/api/export', request(true));
    if (token === previewToken && !running) drawLines(planLines(plan), '', plan);
  } catch (e) {
    if (token !== previewToken || running) return;
    drawLines(planLines(e.data && e.data.plan), e.message, e.data && e.data.plan);
  }
}

/** Plans the open dialog again (files it plans may have changed). */
function refreshExport() {
  if ($('expDlg').open && !running) schedulePreview();
}

function drawDir() {
  $('expDir').textContent = dir || NO_DIR;
}

/**
 * Opens the dialog. `ids` (optional) are item IDs chosen elsewhere (the
 * selection bar, the work view); `label` names them in the scope list.
 */
function openExport(ids = [], label = 'Auswahl') {
  const lib = getLibrary();
  scopes = scopeList({ ids, idsLabel: label, view: lib.view, items: lib.items });
  const sel = $('expScope');
  sel.innerHTML = scopes.map((s) => `<option value="${esc(s.key)}">${esc(s.label)}</option>`).join('');
  sel.value = defaultScope(scopes, ids.length ? null : lib.pack);
  const name = $('expName');
  if (!name.value.trim()) name.value = prefillName(prefillPack({ idsGiven: ids.length > 0, packFilter: lib.pack, view: lib.view }));
  drawDir();
  if (!running) drawLines([]);
  const dlg = $('expDlg');
  if (!dlg.open) dlg.showModal();
  schedulePreview();
}

function showProgress(on) {
  $('expProg').hidden = !on;
  $('expCancel').hidden = !on;
}

// Polls the progress of the running export while its request is open. A
// server without progress reports (404) leaves the bar hidden for good.
function pollProgress(started) {
  clearTimeout(progressTimer);
  if (!running || !progressKnown) return;
  progressTimer = setTimeout(async () => {
    if (!running) return;
    try {
      const p = await api('/api/export/progress');
      if (!running) return;
      if (p && p.running) {
        const v = progressView(p, Date.now() - started);
        $('expProg').querySelector('.fill').style.width = `${v.pct}%`;
        $('expProg').querySelector('.txt').textContent = v.text;
        $('expProg').querySelector('.cur').textContent = v.current;
        showProgress(true);
      }
    } catch (e) {
      if (e.status === 404) {
        progressKnown = false;
        return;
      }
    }
    pollProgress(started);
  }, PROGRESS_POLL_MS);
}

// The result leads the plan box, so that it is in view however long the plan
// is; the whole line "Fertig: <zip> herunterladen" is the download link.
function drawDone(plan) {
  drawLines(planLines(plan), '', plan);
  const box = $('expPlan');
  const done = document.createElement('div');
  done.className = 'p-done';
  const zip = plan.zip || '';
  done.innerHTML = `<a class="link" download href="/api/export/${encodeURIComponent(zip)}"><b>Fertig:</b> ${esc(zip)} herunterladen</a>` +
    (plan.dir ? `<div>Ordner geschrieben nach <span class="mono">${esc(plan.dir)}</span></div>` : '');
  box.prepend(done);
  box.scrollTop = 0;
}

async function runExport() {
  if (running) return;
  const go = $('expGo');
  const req = request(false);
  running = true;
  clearTimeout(previewTimer);
  previewToken++;
  go.disabled = true;
  go.textContent = 'Exportiere …';
  // The result of an earlier run must not stand for this one.
  for (const d of $('expPlan').querySelectorAll('.p-done')) d.remove();
  const started = Date.now();
  pollProgress(started);
  try {
    const plan = await api('/api/export', req);
    drawDone(plan);
    toast('Export fertig');
  } catch (e) {
    if (e.data && e.data.cancelled) toast('Export abgebrochen.');
    else toastErr(e);
    if (e.data && 'plan' in e.data) drawLines(planLines(e.data.plan), e.message);
  } finally {
    running = false;
    clearTimeout(progressTimer);
    showProgress(false);
    go.disabled = false;
    go.textContent = 'Exportieren';
  }
}

async function cancelExport() {
  try {
    await api('/api/export/cancel', {});
  } catch (e) {
    toastErr(e);
  }
}

function pickDir() {
  if (!openFolderDlg) return;
  openFolderDlg((path) => {
    dir = path;
    drawDir();
  });
}

/**
 * Wires the dialog. opts.library() returns { view, items, pack } of the
 * library browser; opts.openFolderDlg(cb) is the folder picker;
 * opts.openShrink(ids) (optional) the shrink dialog for oversized pieces.
 */
function initExport(opts) {
  getLibrary = opts.library;
  openFolderDlg = opts.openFolderDlg;
  openShrink = opts.openShrink || null;
  $('expName').addEventListener('input', schedulePreview);
  $('expScope').addEventListener('change', schedulePreview);
  $('expDirBtn').onclick = pickDir;
  $('expGo').onclick = runExport;
  $('expCancel').onclick = cancelExport;
  $('expClose').onclick = () => $('expDlg').close();
}

export {
  prefillName, prefillPack, scopeList, defaultScope, planLines, splitLines, shrinkIds, progressView, fmtElapsed,
  initExport, openExport, refreshExport,
};
