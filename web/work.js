// The work view with its two modes: "Builder" (set gender, type and variant
// of loaded clothing and export it) and "Editor" (open loaded textures in the
// texture editor). Its clothing lives in work folders on the server, apart
// from the library. The pure helpers at the top are unit-tested under Node;
// `createWork` builds the view in the page.
import { api, toast, toastErr, esc, fmtNum } from './client.js';
import { genderLabel, titleOf, thumbUrl } from './browse.js';
import { uploadBatch } from './intake-text.js';
import { wireThumb } from './thumbs.js';

// Type labels of the work view; only these twelve component slots can be chosen.
const WORK_SLOTS = {
  head: 'Kopf', berd: 'Maske', hair: 'Haare', uppr: 'Torso', lowr: 'Hose', hand: 'Hände',
  feet: 'Schuhe', teef: 'Zähne', accs: 'Accessoires', task: 'Weste', decl: 'Decals', jbib: 'Oberteil',
};
const GENDER_CHOICES = [['m', 'Männlich'], ['f', 'Weiblich'], ['b', 'Beides']];
const VARIANT_CHOICES = [['u', 'Einheitlich (u)'], ['r', 'Rasse (r)']];

const RELOAD_MS = 700; // reload interval while a scan runs
// Rows have one fixed height, so that only the rows in view (and a margin)
// exist as elements: a work folder may hold thousands of pieces.
const ROW_H = 64;
const ROW_MARGIN = 8;
const AFTER_UPLOAD_MS = 400;
const AFTER_ADD_MS = 500;

const TITLES = {
  Builder: ['Builder', 'Bestehende Kleidung laden, Geschlecht und Typ festlegen und als fertige FiveM-Ressource exportieren.'],
  Editor: ['Editor', 'Kleidung laden, die nicht in die Datenbank kommt, und direkt bearbeiten.'],
};
const CLEAR_CONFIRM = 'Alle geladenen Dateien aus der Werkstatt entfernen? Deine Originaldateien bleiben unverändert.';

// ---------------------------------------------------------------------------
// Pure helpers

/** Items that can be ticked for an export: readable and not a prop. */
const canTick = (it) => !it.err && !it.prop;

/** The variant a row shows: "r" stays, anything else is "u". */
const rowSkin = (it) => (it.skin === 'r' ? 'r' : 'u');

/**
 * Body of POST /api/override for a row: its gender (empty while unknown),
 * slot and variant, with `change` ({ gender } | { slot } | { skin }) applied.
 */
function overrideBody(it, change) {
  return { id: it.id, gender: it.gender === 'u' ? '' : it.gender, slot: it.slot, skin: rowSkin(it), ...change };
}

/** The files of a list whose names end in .ydd or .ytd, in any case. */
function clothingFiles(files) {
  return [...files].filter((f) => /\.(ydd|ytd)$/i.test(f.name || ''));
}

/** The ticked IDs that still belong to an item that can be ticked. */
function keepTicked(ticked, items) {
  const ok = new Set(items.filter(canTick).map((it) => it.id));
  return new Set([...ticked].filter((id) => ok.has(id)));
}

/** The header tick box: { checked, mixed, disabled } for the items and ticks. */
function headerTick(items, ticked) {
  const able = items.filter(canTick);
  const n = able.filter((it) => ticked.has(it.id)).length;
  return { checked: able.length > 0 && n === able.length, mixed: n > 0 && n < able.length, disabled: able.length === 0 };
}

/** Label of a texture file's button in the Editor: letter · race. */
const texLabel = (file) => `${file.letter || '?'} · ${file.race || '?'}`;

/** Label of the export button: the number of ticked items in parentheses. */
const exportLabel = (n) => `Exportieren … (${n})`;

/**
 * The second line of a row: the type in the work view's words (a prop's
 * slot as it is), the gender and, for a readable model, its triangles.
 */
function rowFacts(it) {
  const parts = [WORK_SLOTS[it.slot] || it.slot || '?', genderLabel(it.gender)];
  if (!it.err && it.ydd) parts.push(`${fmtNum(it.tris)} Dreiecke`);
  return parts.join(' · ');
}

/** The loaded pieces as a count. */
const countLabel = (n) => (n === 1 ? '1 Teil' : `${fmtNum(n)} Teile`);

/**
 * Rows that exist for a scroll position: the rows in view and `margin` rows
 * on either side, as indices `from` (inclusive) to `to` (exclusive).
 */
function rowRange(scrollTop, viewHeight, count, rowH = ROW_H, margin = ROW_MARGIN) {
  const top = Math.max(0, scrollTop);
  const first = Math.floor(top / rowH);
  const last = Math.ceil((top + Math.max(0, viewHeight)) / rowH);
  return { from: Math.min(count, Math.max(0, first - margin)), to: Math.min(count, last + margin) };
}

// ---------------------------------------------------------------------------
// Markup

const options = (list, value) => list.map(([v, label]) => `<option value="${esc(v)}"${v === value ? ' selected' : ''}>${esc(label)}</option>`).join('');

// The thumbnail, the title (the user's own, else the name) with the pack,
// the type, gender and triangles, and the error of an unreadable piece.
function rowName(it) {
  return `<div class="wname"><img class="wthumb" alt="" data-thumb><div class="wtext">
      <div class="line"><b>${esc(titleOf(it))}</b> <span class="muted">${esc(it.pack || 'Ohne Paket')}</span></div>
      ${it.err ? `<div class="line werr" title="${esc(it.err)}">${esc(it.err)}</div>` : `<div class="line muted small">${esc(rowFacts(it))}</div>`}</div></div>`;
}

function builderRow(it, ticked) {
  const able = canTick(it);
  const genders = it.gender === 'u' ? [['', 'Wählen …'], ...GENDER_CHOICES] : GENDER_CHOICES;
  const slots = Object.entries(WORK_SLOTS);
  // A slot outside the twelve (a prop's) is shown as its word, so the disabled list tells the truth.
  if (!WORK_SLOTS[it.slot]) slots.unshift([it.slot, it.slot || '?']);
  const n = (it.tex || []).length;
  return `<div class="wrow wgrid-b" role="listitem" data-id="${esc(it.id)}">
    <input type="checkbox" data-tick aria-label="Für den Export auswählen"${able && ticked.has(it.id) ? ' checked' : ''}${able ? '' : ' disabled'}>
    ${rowName(it)}
    <select data-f="gender" aria-label="Geschlecht">${options(genders, it.gender === 'u' ? '' : it.gender)}</select>
    <select data-f="slot" aria-label="Typ"${able ? '' : ' disabled'}>${options(slots, it.slot)}</select>
    <select data-f="skin" aria-label="Variante">${options(VARIANT_CHOICES, rowSkin(it))}</select>
    <span class="muted small">${n} ${n === 1 ? 'Texturdatei' : 'Texturdateien'}</span>
  </div>`;
}

function editorRow(it) {
  const files = it.tex || [];
  const buttons = files.length
    ? files.map((f, i) => `<button data-tex="${i}" title="${esc(f.name)}">${esc(texLabel(f))}</button>`).join('')
    : '<span class="muted">keine Textur</span>';
  return `<div class="wrow wgrid-e" role="listitem" data-id="${esc(it.id)}">
    ${rowName(it)}
    <span class="wslot">${esc(WORK_SLOTS[it.slot] || it.slot)}</span>
    <div class="wtex">${buttons}</div>
  </div>`;
}

const SHELL = `<div class="work-head">
    <div class="work-title"><h2></h2> <span class="work-count muted"></span><p class="muted"></p></div>
    <div class="btn-row">
      <button data-act="packs">Gespeicherte Pakete</button>
      <button data-act="files">Dateien wählen</button>
      <button data-act="folder">Ordner laden</button>
      <button data-act="clear" class="danger">Leeren</button>
      <button data-act="export" class="primary"></button>
    </div>
    <input type="file" multiple accept=".ydd,.ytd" hidden>
  </div>
  <div class="work-cols wgrid-b">
    <input type="checkbox" data-all aria-label="Alle auswählen">
    <span>Teil</span><span>Geschlecht</span><span>Typ</span><span>Variante</span><span>Texturen</span>
  </div>
  <div class="work-empty" hidden><h2>Noch nichts geladen</h2>
    <p class="muted">Wähle .ydd- und .ytd-Dateien mit Namen wie jbib_000_u.ydd und jbib_diff_000_a_uni.ytd, lade einen Ordner oder ziehe beides hierher.</p></div>
  <div class="work-list"><div class="wspacer" role="list"></div></div>
  <div class="work-drop" hidden><div>Dateien oder Ordner hier ablegen</div></div>`;

// ---------------------------------------------------------------------------
// Dropped folders

// Every file below a dropped entry; folders are read completely (the reader
// hands out its entries in batches).
async function entryFiles(entry) {
  if (!entry) return [];
  if (entry.isFile) return [await new Promise((res, rej) => entry.file(res, rej))];
  if (!entry.isDirectory) return [];
  const reader = entry.createReader();
  const out = [];
  for (;;) {
    const batch = await new Promise((res, rej) => reader.readEntries(res, rej));
    if (!batch.length) break;
    for (const e of batch) out.push(...(await entryFiles(e)));
  }
  return out;
}

/** The files of a drop, with dropped folders read recursively. */
async function droppedFiles(dt) {
  const entries = [...(dt.items || [])].map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
  if (!entries.length || entries.some((e) => !e)) return [...(dt.files || [])];
  const out = [];
  for (const e of entries) out.push(...(await entryFiles(e)));
  return out;
}

// ---------------------------------------------------------------------------
// The view

/**
 * Builds the work view into `opts.el`. Options: openFolderDlg(cb) (folder
 * picker), openExport(ids, label), openEditor({ item, f, t, onWrite }) (the
 * texture editor; absent until it exists), openSavedPacks() (likewise).
 * Returns { show(mode), hide() } with mode "Builder" or "Editor".
 */
function createWork(opts) {
  const el = opts.el;
  el.innerHTML = SHELL;
  const q = (sel) => el.querySelector(sel);
  const list = q('.work-list');
  const fileIn = q('input[type=file]');
  const drop = q('.work-drop');

  let mode = 'Builder';
  let items = [];
  let ticked = new Set();
  let visible = false;
  let timer = 0;

  const spacer = q('.wspacer');
  const allBox = q('[data-all]');
  const rendered = new Map(); // item ID -> { el, sig } of the rows that exist
  let rafPending = 0;

  // What a row shows; a row is built again only when this changes.
  const rowSig = (it) => JSON.stringify([mode, ticked.has(it.id), it.name, titleOf(it), it.pack, it.gender, it.slot, it.skin,
    it.prop, it.err || '', it.tris, thumbUrl(it), (it.tex || []).map((f) => [f.letter, f.race, f.name])]);

  function rowElement(it) {
    const t = document.createElement('template');
    t.innerHTML = mode === 'Builder' ? builderRow(it, ticked) : editorRow(it);
    const row = t.content.firstElementChild;
    wireThumb(row.querySelector('img[data-thumb]'), it);
    return row;
  }

  // Keeps the rows of the visible range (plus margin), positioned by index.
  function renderRows() {
    rafPending = 0;
    const { from, to } = rowRange(list.scrollTop, list.clientHeight, items.length);
    const want = new Map();
    for (let i = from; i < to; i++) want.set(items[i].id, i);
    for (const [id, r] of rendered) {
      if (!want.has(id)) {
        r.el.remove();
        rendered.delete(id);
      }
    }
    for (const [id, i] of want) {
      const it = items[i];
      const sig = rowSig(it);
      let r = rendered.get(id);
      if (!r || r.sig !== sig) {
        const row = rowElement(it);
        if (r) r.el.replaceWith(row);
        else spacer.appendChild(row);
        r = { el: row, sig };
        rendered.set(id, r);
      }
      r.el.style.transform = `translateY(${i * ROW_H}px)`;
    }
  }

  function draw() {
    const [title, sub] = TITLES[mode];
    q('.work-title h2').textContent = title;
    q('.work-title p').textContent = sub;
    q('.work-count').textContent = items.length ? countLabel(items.length) : '';
    el.dataset.mode = mode;
    q('[data-act=packs]').hidden = mode !== 'Editor';
    q('[data-act=export]').hidden = mode !== 'Builder';
    q('[data-act=clear]').disabled = items.length === 0;
    const ex = q('[data-act=export]');
    ex.textContent = exportLabel(ticked.size);
    ex.disabled = ticked.size === 0;
    q('.work-empty').hidden = items.length > 0;
    list.hidden = items.length === 0;
    q('.work-cols').hidden = mode !== 'Builder' || items.length === 0;
    const h = headerTick(items, ticked);
    allBox.checked = h.checked;
    allBox.indeterminate = h.mixed;
    allBox.disabled = h.disabled;
    spacer.style.height = `${items.length * ROW_H}px`;
    renderRows();
  }

  // Every later reload goes through this one timer, so hiding the view stops them all.
  function loadLater(ms) {
    clearTimeout(timer);
    if (visible) timer = setTimeout(load, ms);
  }

  async function load() {
    clearTimeout(timer);
    let r;
    try {
      r = await api('/api/work');
    } catch (e) {
      toastErr(e);
      return;
    }
    items = Array.isArray(r && r.items) ? r.items : [];
    ticked = keepTicked(ticked, items);
    draw();
    if (r.scan && r.scan.running) loadLater(RELOAD_MS);
  }

  const itemOf = (node) => {
    const row = node.closest('[data-id]');
    return row ? items.find((it) => it.id === row.dataset.id) : null;
  };

  async function override(it, change) {
    try {
      await api('/api/override', overrideBody(it, change));
      Object.assign(it, change);
      draw();
    } catch (e) {
      toastErr(e);
      draw();
    }
  }

  async function uploadFiles(chosen) {
    const files = clothingFiles(chosen);
    if (!files.length) {
      toast('Keine .ydd- oder .ytd-Dateien gefunden.', true);
      return;
    }
    const batch = uploadBatch('upload_', new Date());
    let n = 0;
    for (const f of files) {
      toast(`Lade ${++n} von ${files.length} …`);
      const r = await fetch(`/api/work/upload?batch=${encodeURIComponent(batch)}&name=${encodeURIComponent(f.name)}`,
        { method: 'POST', body: f }).catch(() => null);
      if (!r || !r.ok) {
        toast(`Upload fehlgeschlagen: ${f.name}`, true);
        return;
      }
    }
    try {
      await api('/api/work/rescan', {});
    } catch (e) {
      toastErr(e);
      return;
    }
    toast(`${files.length} Dateien geladen.`);
    loadLater(AFTER_UPLOAD_MS);
  }

  function addFolder() {
    opts.openFolderDlg(async (path) => {
      try {
        await api('/api/work/add', { path });
        toast('Ordner wird eingelesen …');
        loadLater(AFTER_ADD_MS);
      } catch (e) {
        toastErr(e);
      }
    });
  }

  async function clearAll() {
    if (!confirm(CLEAR_CONFIRM)) return;
    try {
      await api('/api/work/clear', {});
      ticked = new Set();
      await load();
    } catch (e) {
      toastErr(e);
    }
  }

  function openTexture(it, f) {
    if (!opts.openEditor) {
      toast('Der Textur-Editor ist noch nicht verfügbar.');
      return;
    }
    opts.openEditor({ item: it, f, t: 0, onWrite: load });
  }

  const actions = {
    packs: () => (opts.openSavedPacks ? opts.openSavedPacks() : toast('Der Textur-Editor ist noch nicht verfügbar.')),
    files: () => fileIn.click(),
    folder: addFolder,
    clear: clearAll,
    export: () => opts.openExport([...ticked], 'Werkstatt: ausgewählte Teile'),
  };
  q('.work-head').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-act]');
    if (b && actions[b.dataset.act]) actions[b.dataset.act]();
  });
  fileIn.onchange = () => {
    const chosen = [...fileIn.files];
    fileIn.value = '';
    uploadFiles(chosen);
  };

  list.addEventListener('scroll', () => {
    if (!rafPending) rafPending = requestAnimationFrame(renderRows);
  }, { passive: true });
  new ResizeObserver(() => renderRows()).observe(list);

  el.addEventListener('change', (e) => {
    const t = e.target;
    if (t.matches('[data-all]')) {
      ticked = t.checked ? new Set(items.filter(canTick).map((it) => it.id)) : new Set();
      draw();
      return;
    }
    const it = itemOf(t);
    if (!it) return;
    if (t.matches('[data-tick]')) {
      if (t.checked && canTick(it)) ticked.add(it.id);
      else ticked.delete(it.id);
      draw();
    } else if (t.dataset.f) {
      if (t.dataset.f === 'gender' && !t.value) return;
      override(it, { [t.dataset.f]: t.value });
    }
  });
  list.addEventListener('click', (e) => {
    const b = e.target.closest('button[data-tex]');
    const it = b && itemOf(b);
    if (it) openTexture(it, Number(b.dataset.tex));
  });

  // Dropping files or folders anywhere on the view loads them. The counter
  // keeps the overlay up while the pointer moves over child elements.
  let dragDepth = 0;
  const hasFiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes('Files');
  el.addEventListener('dragenter', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    dragDepth++;
    drop.hidden = false;
  });
  el.addEventListener('dragover', (e) => {
    if (hasFiles(e)) e.preventDefault();
  });
  el.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (!dragDepth) drop.hidden = true;
  });
  el.addEventListener('drop', async (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    dragDepth = 0;
    drop.hidden = true;
    let files;
    try {
      files = await droppedFiles(e.dataTransfer);
    } catch (err) {
      toastErr(err);
      return;
    }
    uploadFiles(files);
  });

  return {
    show(m) {
      mode = TITLES[m] ? m : 'Builder';
      visible = true;
      el.hidden = false;
      draw();
      load();
    },
    hide() {
      visible = false;
      clearTimeout(timer);
      el.hidden = true;
    },
  };
}

export {
  WORK_SLOTS, canTick, rowSkin, overrideBody, clothingFiles, keepTicked, headerTick,
  texLabel, exportLabel, countLabel, rowRange, createWork,
};
