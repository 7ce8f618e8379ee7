// Bringing clothing in: the add dialog, the OpenIV import dialog (a picked
// folder or dropped files), the "copy into the app" choice of the folder
// browser, the sharing line of the folder list and the detail panel's rename
// section. The library module calls the hooks this module hands it; this file
// builds its own dialogs so the page's markup stays untouched.
import { api, toast, toastErr, esc, fmtNum } from './client.js';
import { SLOT, COMP_SLOTS, PROP_SLOTS, slotLabel } from './browse.js';
import { planSummary, runToast, sizeText, uploadBatch, sessionName, renameTarget, copyCheck } from './intake-text.js';

const $ = (id) => document.getElementById(id);

let lib = null; // { state, loadItems, select, scanStarted, openFolderDlg }

// ---------------------------------------------------------------------------
// Files from a drop or a chooser

const CLOTH = /\.(ydd|ytd)$/i;
const IMPORTABLE = /\.(ydd|ytd|odd|otd|odr|oft)$/i;

/** Reads every file of a directory entry recursively, with its path in the drop. */
async function readEntry(entry, out) {
  if (entry.isFile) {
    const file = await new Promise((res, rej) => entry.file(res, rej));
    out.push({ file, rel: entry.fullPath.replace(/^\/+/, '') });
    return;
  }
  if (!entry.isDirectory) return;
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise((res, rej) => reader.readEntries(res, rej));
    if (!batch.length) break;
    for (const e of batch) await readEntry(e, out);
  }
}

/** The files of a drop as { file, rel }; dropped folders are read recursively. */
async function droppedFiles(dt) {
  const out = [];
  const entries = [...(dt.items || [])].map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
  if (entries.length && entries.every(Boolean)) {
    for (const e of entries) await readEntry(e, out);
    return out;
  }
  for (const f of dt.files || []) out.push({ file: f, rel: f.webkitRelativePath || f.name });
  return out;
}

const chosenFiles = (input) => [...input.files].map((f) => ({ file: f, rel: f.webkitRelativePath || f.name }));

/** Sends one file as the raw body; throws with the server's message. */
async function uploadRaw(url, file) {
  const r = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: file });
  if (!r.ok) {
    let msg = `Fehler ${r.status}`;
    try { msg = (await r.json()).error || msg; } catch { /* not JSON */ }
    throw new Error(msg);
  }
  return r.json();
}

function wireDrop(zone, onFiles) {
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', async (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    onFiles(await droppedFiles(e.dataTransfer));
  });
}

// ---------------------------------------------------------------------------
// Add dialog: files into the library folder

const ADD_HINT = 'Dateien werden kopiert. Ein gewählter Ordner wird dagegen an Ort und Stelle eingelesen.';

function buildAddDlg() {
  const d = document.createElement('dialog');
  d.id = 'addDlg';
  d.className = 'dlg glass';
  d.innerHTML = `
    <h2>Kleidung hinzufügen</h2>
    <div id="addDrop" class="drop-zone">.ydd- und .ytd-Dateien oder einen Ordner hier ablegen</div>
    <p id="addHint" class="muted">${ADD_HINT}</p>
    <div class="btn-row">
      <button id="addOiv">OpenIV-Export einlesen</button>
      <button id="addFiles">Dateien wählen</button>
      <button id="addFolder">Ordner auf dem PC wählen</button>
      <span class="grow"></span>
      <button id="addClose">Schließen</button>
    </div>
    <input id="addInput" type="file" multiple accept=".ydd,.ytd" hidden>`;
  document.body.append(d);
  $('addClose').onclick = () => d.close();
  $('addOiv').onclick = () => {
    d.close();
    openImportDlg();
  };
  $('addFolder').onclick = () => {
    d.close();
    lib.openFolderDlg();
  };
  $('addFiles').onclick = () => $('addInput').click();
  $('addInput').onchange = () => {
    const files = chosenFiles($('addInput'));
    $('addInput').value = '';
    addToDb(files);
  };
  wireDrop($('addDrop'), addToDb);
}

function openAddDlg() {
  $('addHint').textContent = ADD_HINT;
  if (!$('addDlg').open) $('addDlg').showModal();
}

/** Uploads the clothing files of a drop or choice into a new batch folder of the library. */
async function addToDb(files) {
  const list = files.filter((f) => CLOTH.test(f.file.name));
  if (!list.length) {
    toast('Keine .ydd- oder .ytd-Dateien gefunden.', true);
    return;
  }
  const batch = uploadBatch('import_', new Date());
  let n = 0;
  try {
    for (const f of list) {
      const msg = `Lade ${++n} von ${list.length} …`;
      $('addHint').textContent = msg;
      toast(msg);
      try {
        // The path inside the drop keeps files of one name from different
        // folders (male/, female/) apart.
        await uploadRaw(`/api/lib/upload?batch=${encodeURIComponent(batch)}&name=${encodeURIComponent(f.rel || f.file.name)}`, f.file);
      } catch (e) {
        throw new Error(`Upload fehlgeschlagen: ${f.file.name}: ${e.message}`);
      }
    }
    await api('/api/lib/finish', {});
    if ($('addDlg').open) $('addDlg').close();
    toast(`${list.length} Dateien hinzugefügt.`);
    lib.scanStarted();
  } catch (e) {
    toastErr(e);
  } finally {
    $('addHint').textContent = ADD_HINT;
  }
}

// ---------------------------------------------------------------------------
// OpenIV import dialog

let source = null; // { path } or { session }
let session = ''; // the open upload session, '' when none
let running = false;

function buildImportDlg() {
  const d = document.createElement('dialog');
  d.id = 'oivDlg';
  d.className = 'dlg glass';
  d.innerHTML = `
    <h2>OpenIV-Export importieren</h2>
    <ol class="oiv-steps">
      <li>Öffne in OpenIV den Ordner mit der Kleidung (zum Beispiel ein DLC-Paket).</li>
      <li>Markiere die Dateien und wähle „Exportieren“, nicht „In openFormats exportieren“.</li>
      <li>Ziehe den exportierten Ordner hierher oder wähle ihn auf dem PC.</li>
    </ol>
    <div id="oivDrop" class="drop-zone">Ordner oder Dateien hier ablegen</div>
    <div class="btn-row"><button id="oivPick">Ordner auf dem PC wählen</button></div>
    <div id="oivResult" class="oiv-result" aria-live="polite"></div>
    <div id="oivProg" class="exp-prog" hidden><div class="bar"><div class="fill"></div></div><div class="txt"></div></div>
    <div class="btn-row end">
      <button id="oivStop" class="danger" hidden>Import abbrechen</button>
      <button id="oivClose">Schließen</button>
      <button id="oivRun" class="primary" disabled>Importieren</button>
    </div>
    <input id="oivInput" type="file" multiple hidden>`;
  document.body.append(d);
  d.addEventListener('close', () => {
    cancelSession();
    resetImport();
  });
  d.addEventListener('cancel', (e) => { if (running) e.preventDefault(); });
  $('oivClose').onclick = () => { if (!running) d.close(); };
  $('oivPick').onclick = () => {
    cancelSession();
    d.close();
    lib.openFolderDlg((path) => {
      openImportDlg();
      plan({ path });
    });
  };
  $('oivDrop').onclick = () => $('oivInput').click();
  $('oivInput').onchange = () => {
    const files = chosenFiles($('oivInput'));
    $('oivInput').value = '';
    uploadSession(files);
  };
  wireDrop($('oivDrop'), uploadSession);
  $('oivRun').onclick = runImport;
  $('oivStop').onclick = () => {
    $('oivStop').disabled = true;
    api('/api/import/stop', {}).catch(toastErr);
  };
}

function openImportDlg() {
  resetImport();
  if (!$('oivDlg').open) $('oivDlg').showModal();
}

function resetImport() {
  source = null;
  $('oivResult').innerHTML = '';
  $('oivProg').hidden = true;
  $('oivStop').hidden = true;
  $('oivRun').disabled = true;
  $('oivRun').textContent = 'Importieren';
}

/** Deletes the open upload session on the server without waiting. */
function cancelSession() {
  if (!session) return;
  const s = session;
  session = '';
  api('/api/import/cancel', { session: s }).catch(() => {});
}

async function uploadSession(files) {
  const list = files.filter((f) => IMPORTABLE.test(f.file.name));
  if (!list.length) {
    toast('Keine .ydd- oder .ytd-Dateien gefunden.', true);
    return;
  }
  cancelSession();
  resetImport();
  session = sessionName(Math.random, Date.now());
  const s = session;
  let n = 0;
  try {
    for (const f of list) {
      $('oivResult').textContent = `Lade ${++n} von ${list.length} …`;
      await uploadRaw(`/api/import/upload?s=${s}&rel=${encodeURIComponent(f.rel || f.file.name)}`, f.file);
    }
  } catch (e) {
    toastErr(e);
    cancelSession();
    resetImport();
    return;
  }
  plan({ session: s });
}

async function plan(src) {
  source = src;
  $('oivResult').textContent = 'Prüfe den Ordner …';
  $('oivRun').disabled = true;
  let p;
  try {
    p = await api('/api/import/plan', src);
  } catch (e) {
    toastErr(e);
    resetImport();
    return;
  }
  const s = planSummary(p);
  const groups = (p.groups || []).map((g) => `
    <li><b>${esc(g.dlc)}</b> <span class="muted">${esc(s.genderLabel(g.gender))}</span>
      <span>${esc(s.groupCounts(g))}</span>
      <span class="muted">${esc(s.groupStatus(g))}</span></li>`).join('');
  $('oivResult').innerHTML = `
    <div class="chips">${s.chips.map((c) => `<span class="chip on">${esc(c)}</span>`).join('')}</div>
    <ul class="oiv-groups">${groups}</ul>
    ${s.notes.map((t) => `<p class="oiv-note">${esc(t)}</p>`).join('')}`;
  $('oivRun').textContent = s.runLabel;
  $('oivRun').disabled = s.count === 0;
}

async function runImport() {
  if (!source || running) return;
  running = true;
  $('oivRun').disabled = true;
  $('oivPick').disabled = true;
  $('oivClose').disabled = true;
  $('oivResult').textContent = 'Kopiere Dateien in die App …';
  $('oivProg').hidden = false;
  $('oivStop').hidden = false;
  $('oivStop').disabled = false;
  const bar = $('oivProg');
  let timer = 0;
  const tick = async () => {
    try {
      const g = await api('/api/import/progress');
      if (g && g.running) {
        const pct = g.bytesTotal > 0 ? Math.min(100, (100 * g.bytes) / g.bytesTotal) : 0;
        bar.querySelector('.fill').style.width = `${pct}%`;
        bar.querySelector('.txt').textContent = `${fmtNum(g.files)} von ${fmtNum(g.filesTotal)} Dateien · ${sizeText(g.bytes)} von ${sizeText(g.bytesTotal)}`;
      }
    } catch { /* the next tick tries again */ }
    if (running) timer = setTimeout(tick, 250);
  };
  timer = setTimeout(tick, 150);
  try {
    const r = await api('/api/import/run', source);
    if (source.session) session = ''; // the run removed the session folder
    const t = runToast(r);
    running = false;
    $('oivDlg').close();
    toast(t.text, t.err);
    lib.scanStarted();
  } catch (e) {
    running = false;
    toastErr(e);
    resetImport();
  } finally {
    running = false;
    clearTimeout(timer);
    $('oivPick').disabled = false;
    $('oivClose').disabled = false;
    $('oivProg').hidden = true;
    $('oivStop').hidden = true;
  }
}

// ---------------------------------------------------------------------------
// Folder browser: copy into the app, or add in place
//
// Copying starts unticked: a library folder is read where it lies. Ticked,
// the first click on the button only asks the server what the copy would
// take and shows it with the free space; the copy runs on the second click,
// and not at all when it would not fit.

let shownPath = ''; // the folder the browser shows
let measured = null; // { path, fits } once the trial run for a folder has answered
let measuring = 0; // counts trial runs; an answer for an older one is dropped

function extendFolderDlg() {
  const row = document.createElement('label');
  row.className = 'fb-copy';
  row.innerHTML = '<input id="fbCopy" type="checkbox"> In die App kopieren (zum Weitergeben)';
  const info = document.createElement('p');
  info.id = 'fbCopyInfo';
  info.className = 'fb-copy-info';
  info.setAttribute('role', 'status');
  info.hidden = true;
  const dlg = $('folderDlg');
  dlg.insertBefore(row, dlg.querySelector('.btn-row'));
  dlg.insertBefore(info, dlg.querySelector('.btn-row'));
  $('fbCopy').addEventListener('change', () => folderShown(shownPath));
}

function showCopyInfo(text, warn = false) {
  const info = $('fbCopyInfo');
  info.hidden = !text;
  info.textContent = text;
  info.classList.toggle('warn', warn);
}

/** The folder browser shows `path` (or the box changed): an earlier check no longer holds. */
function folderShown(path) {
  shownPath = path || '';
  measured = null;
  measuring++;
  showCopyInfo('');
  $('fbOk').textContent = 'Diesen Ordner einlesen';
  $('fbOk').disabled = !shownPath;
}

async function checkCopy(path) {
  const token = ++measuring;
  const ok = $('fbOk');
  ok.disabled = true;
  showCopyInfo('Prüfe, wie viel kopiert wird …');
  try {
    const r = await api('/api/lib/import', { path, dry: true });
    if (token !== measuring) return;
    const c = copyCheck(r);
    measured = { path, fits: c.fits };
    showCopyInfo(c.text, !c.fits);
    ok.textContent = c.button || 'Diesen Ordner einlesen';
    ok.disabled = !c.fits;
  } catch (e) {
    if (token !== measuring) return;
    showCopyInfo(e.message, true);
    ok.disabled = false;
  }
}

/**
 * The folder browser's choice in its normal mode: true when this module took
 * the folder (checked the copy, or copied it into the app), false when the
 * library should add it in place.
 */
async function addFolder(path) {
  if (!$('fbCopy').checked) return false;
  if (!measured || measured.path !== path) {
    await checkCopy(path);
    return true;
  }
  if (!measured.fits) return true;
  showCopyInfo('Kopiere Dateien in die App …');
  $('fbOk').disabled = true;
  try {
    await api('/api/lib/import', { path });
    toast('Dateien wurden in die App kopiert. Lese ein …');
    $('folderDlg').close();
    lib.scanStarted();
  } catch (e) {
    showCopyInfo(e.message, true);
    toastErr(e);
  } finally {
    $('fbOk').disabled = false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Folder list: the sharing line

function extendLibDlg() {
  const box = document.createElement('div');
  box.className = 'lib-share';
  box.innerHTML = `
    <p id="shareLine" class="muted"></p>
    <div class="btn-row">
      <button id="sharePack">In App speichern</button>
      <button id="shareZip">App als ZIP weitergeben</button>
      <button id="shareClear" class="danger">Datenbank leeren</button>
    </div>
    <div id="shareProg" class="exp-prog" hidden><div class="bar"><div class="fill"></div></div><div class="txt"></div></div>`;
  const dlg = $('libDlg');
  dlg.insertBefore(box, dlg.querySelector('.btn-row'));
  $('sharePack').onclick = async () => {
    $('sharePack').disabled = true;
    try {
      const r = await api('/api/lib/pack', {});
      toast(r.folders > 0 ? `${r.folders} Ordner mit ${r.copied} Dateien in die App kopiert.` : 'Alles liegt schon in der App.');
      await refreshRoots();
      lib.scanStarted();
    } catch (e) {
      toastErr(e);
    } finally {
      $('sharePack').disabled = false;
      drawShareLine();
    }
  };
  $('shareZip').onclick = async () => {
    try {
      const i = await api('/api/share/info');
      if (i.outside > 0) {
        toast(`${i.outside} Ordner liegen noch außerhalb der App. Klicke zuerst auf „In App speichern“.`, true);
        return;
      }
      const a = document.createElement('a');
      a.href = '/api/share';
      a.download = '';
      document.body.append(a);
      a.click();
      a.remove();
      toast('ZIP wird erstellt. Der Download startet gleich.');
      watchShare();
    } catch (e) {
      toastErr(e);
    }
  };
  $('shareClear').onclick = async () => {
    if (!confirm('Alle Ordner aus der Datenbank entfernen? Deine Dateien bleiben unverändert.')) return;
    try {
      await api('/api/lib/clear', {});
      toast('Datenbank geleert.');
      await refreshRoots();
      await lib.loadItems();
      lib.scanStarted();
    } catch (e) {
      toastErr(e);
    }
    drawShareLine();
  };
}

// The roots changed on the server: the library's state and its open folder list follow.
const refreshRoots = () => lib.reloadState();

async function drawShareLine() {
  try {
    const i = await api('/api/share/info');
    const out = i.outside > 0 ? `, ${i.outside} Ordner noch außerhalb` : '';
    $('shareLine').textContent = `Aktuell ${sizeText(i.bytes)} Kleidung in der App${out}.`;
  } catch {
    $('shareLine').textContent = '';
  }
}

// Shows how far the share archive is while the server writes it.
function watchShare() {
  const box = $('shareProg');
  let seen = false;
  let tries = 0;
  const tick = async () => {
    let g = null;
    try { g = await api('/api/share/progress'); } catch { /* try again */ }
    if (g && g.running) {
      seen = true;
      box.hidden = false;
      const pct = g.bytesTotal > 0 ? Math.min(100, (100 * g.bytes) / g.bytesTotal) : 0;
      box.querySelector('.fill').style.width = `${pct}%`;
      box.querySelector('.txt').textContent = `ZIP: ${fmtNum(g.files)} von ${fmtNum(g.filesTotal)} Dateien · ${sizeText(g.bytes)} von ${sizeText(g.bytesTotal)}`;
    } else if (seen || ++tries > 20) {
      box.hidden = true;
      return;
    }
    setTimeout(tick, 400);
  };
  setTimeout(tick, 200);
}

// ---------------------------------------------------------------------------
// Detail panel: rename and renumber

let renameTimer = 0;
// What the user chose for the shown piece: the detail body is redrawn on
// every item reload, and the choice must survive that.
let draft = null; // { key, slot, num, skin }

/** Fills the rename section of the detail panel for item `it`. */
function renameSection(it, el) {
  if (!el) return;
  const slots = it.prop ? PROP_SLOTS : COMP_SLOTS;
  const slotOpts = slots.map((s) => `<option value="${s}"${s === it.slot ? ' selected' : ''}>${esc(SLOT[s] ? slotLabel(s) : s)}</option>`).join('');
  el.innerHTML = `<h3>Umbenennen &amp; Renummerieren</h3>
    <div class="rn-row">
      <select id="rnSlot" title="Typ">${slotOpts}</select>
      <input id="rnNum" type="number" min="0" max="999" value="${Number(it.num) || 0}" title="Nummer">
      ${it.prop ? '' : `<select id="rnSkin" title="Variante"><option value="u"${it.skin !== 'r' ? ' selected' : ''}>u (Standard)</option><option value="r"${it.skin === 'r' ? ' selected' : ''}>r (Hautton)</option></select>`}
    </div>
    <div id="rnPlan" class="rn-plan muted">Ändere Typ, Nummer oder Variante, um die neuen Dateinamen zu sehen.</div>
    <div class="btn-row"><button id="rnGo" disabled>Umbenennen</button><button id="rnCopy" disabled>Als Kopie anlegen</button></div>`;
  const want = () => ({
    slot: $('rnSlot').value,
    num: Math.trunc(Number($('rnNum').value)),
    skin: $('rnSkin') ? $('rnSkin').value : '',
  });
  const changed = (w) => w.slot !== it.slot || w.num !== it.num || (!it.prop && w.skin !== (it.skin || 'u'));
  let ops = [];
  const preview = async () => {
    const w = want();
    ops = [];
    $('rnGo').disabled = true;
    $('rnCopy').disabled = true;
    if (!changed(w)) {
      $('rnPlan').textContent = 'Ändere Typ, Nummer oder Variante, um die neuen Dateinamen zu sehen.';
      return;
    }
    try {
      const r = await api(`/api/rename/${encodeURIComponent(it.id)}`, { ...w, dry: true });
      ops = r.ops || [];
      const base = (p) => p.split(/[\\/]/).pop();
      $('rnPlan').innerHTML = `<ul class="rn-ops">${ops.map((o) => `<li><span>${esc(base(o.from))}</span> → <b>${esc(base(o.to))}</b></li>`).join('')}</ul>`;
      $('rnGo').disabled = !ops.length;
      $('rnCopy').disabled = !ops.length;
    } catch (e) {
      $('rnPlan').innerHTML = `<span class="err">${esc(e.message)}</span>`;
    }
  };
  const schedule = () => {
    draft = { key: it.key, ...want() };
    clearTimeout(renameTimer);
    renameTimer = setTimeout(preview, 250);
  };
  for (const id of ['rnSlot', 'rnNum', 'rnSkin']) if ($(id)) $(id).addEventListener('input', schedule);
  if (draft && draft.key === it.key) {
    $('rnSlot').value = draft.slot;
    $('rnNum').value = String(draft.num);
    if ($('rnSkin') && draft.skin) $('rnSkin').value = draft.skin;
    schedule();
  } else {
    draft = null;
  }
  const run = async (copy) => {
    const w = want();
    if (!copy && !confirm(`${ops.length} Dateien umbenennen?`)) return;
    try {
      await api(`/api/rename/${encodeURIComponent(it.id)}`, { ...w, copy, dry: false });
      draft = null;
      toast(copy ? 'Kopie angelegt.' : 'Umbenannt.');
      await lib.loadItems();
      const next = renameTarget(lib.state.items, it, w);
      if (next) lib.select(next);
    } catch (e) {
      toastErr(e);
    }
  };
  $('rnGo').onclick = () => run(false);
  $('rnCopy').onclick = () => run(true);
}

// ---------------------------------------------------------------------------

/**
 * Builds the dialogs and returns the hooks the library module calls.
 * opts: { state, loadItems, select, scanStarted, openFolderDlg } of the library.
 */
function initIntake(opts) {
  lib = opts;
  buildAddDlg();
  buildImportDlg();
  extendFolderDlg();
  extendLibDlg();
  $('btnAdd').onclick = openAddDlg;
  // Files dropped on the library grid go into the library like chosen ones.
  if ($('gridWrap')) wireDrop($('gridWrap'), addToDb);
}

export { initIntake, openAddDlg, openImportDlg, addToDb, addFolder, folderShown, drawShareLine, renameSection };
