// The gender dialog: pieces whose name and folder tell no gender, asked about
// per pack (pieces without a pack per folder), with counts, so that one
// choice sets a whole group; a group can be opened to choose piece by piece.
// It opens with the focus on "Fertig", so a stray Enter changes nothing; a
// choice for all groups asks first when it touches more than a handful of
// pieces; the last choice can be taken back. The library opens it by itself
// once the grid is on screen, for groups it has not asked about before (also
// in earlier sessions), never over another dialog or a covering layer, and
// not again after "Später" on this page.
import { api, toastErr, esc, modalOpen } from './client.js';
import { GEN, slotLabel, slotRank, comparePack, unknownGender, TEXTS } from './browse.js';

// "Für alle" asks before changing more pieces than this.
const ASK_ABOVE = 5;
// Rows a group shows when opened piece by piece; the rest is set with the group.
const PIECES_SHOWN = 200;
// Thumbnails beside a group's name.
const SAMPLES = 3;
// Groups asked about, kept across sessions (browser storage).
const ASKED_KEY = 'vesk.genderAsked';
const ASKED_MAX = 5000;
// How soon a prompt that had to wait for another dialog looks again.
const RETRY_MS = 1000;

// ---------------------------------------------------------------------------
// Groups (no page access: the unit tests run this under Node)

/** The group a piece is asked in: its pack, or its folder when it has none. */
const groupKey = (it) => (it.pack ? `p:${it.pack}` : `d:${it.root || ''}|${it.dir || ''}`);

/**
 * The unknown pieces (gender "u", readable) in groups: { key, label, note,
 * items } with the pack name (or the folder), a note of the piece count and
 * the types (the most frequent first), largest group first, then by name.
 */
function genderGroups(items) {
  const by = new Map();
  for (const it of unknownGender(items)) {
    const k = groupKey(it);
    if (!by.has(k)) by.set(k, { key: k, label: it.pack || it.dir || 'Ohne Paket', items: [] });
    by.get(k).items.push(it);
  }
  const groups = [...by.values()];
  for (const g of groups) {
    const slots = new Map();
    for (const it of g.items) slots.set(it.slot, (slots.get(it.slot) || 0) + 1);
    const types = [...slots].sort((a, b) => b[1] - a[1] || slotRank(a[0]) - slotRank(b[0]))
      .map(([s, n]) => `${slotLabel(s)} ${n.toLocaleString('de-DE')}`).join(' · ');
    const n = g.items.length;
    g.note = `${n.toLocaleString('de-DE')} ${n === 1 ? 'Teil' : 'Teile'} · ${types}`;
  }
  return groups.sort((a, b) => b.items.length - a.items.length || comparePack(a.label, b.label));
}

/** The gender a group shows: the one all its pieces have now, '' when mixed, 'u' while none is set. */
function groupGender(ids, genderOf) {
  let g = null;
  for (const id of ids) {
    const x = genderOf(id);
    if (g === null) g = x;
    else if (g !== x) return '';
  }
  return g || 'u';
}

// ---------------------------------------------------------------------------
// Asked groups across sessions

function loadAsked() {
  try {
    const v = JSON.parse(localStorage.getItem(ASKED_KEY) || '[]');
    return new Set(Array.isArray(v) ? v.filter((k) => typeof k === 'string') : []);
  } catch {
    return new Set();
  }
}

function saveAsked(set) {
  try {
    localStorage.setItem(ASKED_KEY, JSON.stringify([...set].slice(-ASKED_MAX)));
  } catch { /* storage full or blocked: asked again next session */ }
}

// ---------------------------------------------------------------------------
// The dialog

/**
 * Creates the dialog's logic. opts: items() the current item list,
 * scanning() whether a scan runs, gridShown() whether the grid has been on
 * screen, reload() reloads the items (after the dialog closed).
 * Returns { sync(prompting), open() }.
 */
function createGenderDialog(opts) {
  const $ = (id) => document.getElementById(id);
  const dlg = $('genDlg');
  const rows = $('genRows');
  const asked = loadAsked();
  let later = false; // "Später": no more opening by itself on this page
  let last = null; // { before: Map id -> gender } of the last choice
  let groups = []; // what the open dialog shows
  let byKey = new Map();
  const chosen = new Map(); // id -> gender chosen in the open dialog
  let retry = 0;

  const genderOf = (id) => chosen.get(id) || 'u';

  function markButtons(box, g) {
    for (const b of box.querySelectorAll(':scope > .seg button[data-g]')) {
      const on = b.dataset.g === g;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', String(on));
    }
  }

  // Redraws the state of the rows that hold any of `ids`.
  function mark(ids) {
    const keys = new Set();
    for (const id of ids) {
      const li = rows.querySelector(`li.gen-piece[data-id="${CSS.escape(id)}"]`);
      if (li) {
        const g = genderOf(id);
        li.classList.toggle('done', g !== 'u');
        markButtons(li, g);
      }
    }
    for (const gr of groups) if (gr.items.some((it) => ids.includes(it.id))) keys.add(gr.key);
    for (const k of keys) {
      const li = rows.querySelector(`li.gen-group[data-key="${CSS.escape(k)}"]`);
      if (!li) continue;
      const ids2 = byKey.get(k).items.map((it) => it.id);
      const g = groupGender(ids2, genderOf);
      li.classList.toggle('done', ids2.every((id) => genderOf(id) !== 'u'));
      markButtons(li.querySelector('.gen-head'), g);
    }
  }

  function drawUndo() {
    const b = $('genUndo');
    b.hidden = !last;
    b.textContent = last && last.before.size > 1 ? `Rückgängig (${last.before.size.toLocaleString('de-DE')})` : 'Rückgängig';
  }

  /** Sends gender `g` for `ids`; remembers what they showed before for the undo. */
  async function choose(ids, g) {
    const before = new Map(ids.map((id) => [id, genderOf(id)]));
    try {
      await api('/api/override/bulk', { ids, gender: g });
      for (const id of ids) chosen.set(id, g);
      mark(ids);
      last = { before };
      drawUndo();
    } catch (e) {
      toastErr(e);
    }
  }

  // Puts every piece of the last choice back, one request per earlier gender.
  async function undo() {
    if (!last) return;
    const byGender = new Map();
    for (const [id, g] of last.before) {
      if (!byGender.has(g)) byGender.set(g, []);
      byGender.get(g).push(id);
    }
    try {
      for (const [g, ids] of byGender) {
        // An empty gender takes the set one back ("u": nothing was set).
        await api('/api/override/bulk', { ids, gender: g === 'u' ? '' : g });
        for (const id of ids) {
          if (g === 'u') chosen.delete(id);
          else chosen.set(id, g);
        }
        mark(ids);
      }
      last = null;
      drawUndo();
    } catch (e) {
      toastErr(e);
    }
  }

  const choices = (attrs, label) => `<span class="seg" role="group" aria-label="${esc(label)}">${['m', 'f', 'b']
    .map((g) => `<button data-g="${g}" ${attrs} aria-pressed="false">${esc(GEN[g])}</button>`).join('')}</span>`;
  const thumb = (it) => `<img class="gen-thumb" src="${esc(`/api/thumb/${encodeURIComponent(it.id)}?v=${encodeURIComponent(it.mtime)}`)}" alt="" loading="lazy">`;

  function groupHtml(gr) {
    const more = gr.items.length > 1 ? `<button class="gen-more" data-more="${esc(gr.key)}" aria-expanded="false">Einzeln</button>` : '';
    return `<li class="gen-group" data-key="${esc(gr.key)}"><div class="gen-head">` +
      `<span class="gen-thumbs">${gr.items.slice(0, SAMPLES).map(thumb).join('')}</span>` +
      `<span class="gen-name"><b>${esc(gr.label)}</b> <span class="muted">${esc(gr.note)}</span></span>` +
      `${choices(`data-key="${esc(gr.key)}"`, `Geschlecht aller Teile von ${gr.label}`)}${more}</div></li>`;
  }

  function pieceHtml(it) {
    return `<li class="gen-piece" data-id="${esc(it.id)}">${thumb(it)}` +
      `<span class="gen-name"><b>${esc(it.name)}</b> <span class="muted">${esc(slotLabel(it.slot))}</span></span>` +
      `${choices(`data-id="${esc(it.id)}"`, `Geschlecht von ${it.name}`)}</li>`;
  }

  // Opens or closes a group's pieces; they exist in the page only while open.
  function togglePieces(key, button) {
    const li = rows.querySelector(`li.gen-group[data-key="${CSS.escape(key)}"]`);
    const open = li.querySelector('ul.gen-pieces');
    if (open) {
      open.remove();
      button.setAttribute('aria-expanded', 'false');
      button.textContent = 'Einzeln';
      return;
    }
    const gr = byKey.get(key);
    const shown = gr.items.slice(0, PIECES_SHOWN);
    const rest = gr.items.length - shown.length;
    li.insertAdjacentHTML('beforeend', `<ul class="gen-pieces">${shown.map(pieceHtml).join('')}` +
      `${rest > 0 ? `<li class="muted gen-rest">… und ${rest.toLocaleString('de-DE')} weitere: die Wahl oben gilt für alle.</li>` : ''}</ul>`);
    button.setAttribute('aria-expanded', 'true');
    button.textContent = 'Zuklappen';
    mark(shown.map((it) => it.id));
  }

  function open() {
    groups = genderGroups(opts.items());
    byKey = new Map(groups.map((g) => [g.key, g]));
    chosen.clear();
    for (const g of groups) asked.add(g.key);
    saveAsked(asked);
    rows.innerHTML = groups.map(groupHtml).join('');
    last = null;
    drawUndo();
    if (!dlg.open) dlg.showModal();
    // Enter right after opening must not decide anything.
    $('genClose').focus();
  }

  /**
   * Updates the warning toggle; with `prompting` opens the dialog for groups
   * not asked about yet. What the prompt decided stays readable on the
   * dialog's data-prompt: "wait" (something else is open, looked at again
   * shortly), "open" or "none" (nothing new to ask).
   */
  function sync(prompting) {
    const u = unknownGender(opts.items());
    const w = $('btnGenWarn');
    w.hidden = !u.length;
    w.textContent = TEXTS.unknownGender(u.length);
    if (!prompting || later || !u.length || opts.scanning() || !opts.gridShown()) return;
    if (dlg.open) return;
    if (modalOpen()) {
      dlg.dataset.prompt = 'wait';
      clearTimeout(retry);
      retry = setTimeout(() => sync(true), RETRY_MS);
      return;
    }
    const fresh = genderGroups(opts.items()).some((g) => !asked.has(g.key));
    dlg.dataset.prompt = fresh ? 'open' : 'none';
    if (fresh) open();
  }

  dlg.addEventListener('click', (e) => {
    const more = e.target.closest('button[data-more]');
    if (more) {
      togglePieces(more.dataset.more, more);
      return;
    }
    const b = e.target.closest('button[data-g]');
    if (!b) return;
    if (b.dataset.id) {
      choose([b.dataset.id], b.dataset.g);
      return;
    }
    if (b.dataset.key) {
      choose(byKey.get(b.dataset.key).items.map((it) => it.id), b.dataset.g);
      return;
    }
    const ids = groups.flatMap((gr) => gr.items.map((it) => it.id));
    if (ids.length > ASK_ABOVE && !confirm(TEXTS.genderAll(ids.length, GEN[b.dataset.g]))) return;
    choose(ids, b.dataset.g);
  });
  // A piece without a stored thumbnail keeps its place without a picture.
  rows.addEventListener('error', (e) => { if (e.target.tagName === 'IMG') e.target.classList.add('none'); }, true);
  $('genUndo').onclick = undo;
  $('genClose').onclick = () => dlg.close();
  $('genLater').onclick = () => {
    later = true;
    dlg.close();
  };
  dlg.addEventListener('close', () => {
    // The rows leave the page with the dialog.
    rows.innerHTML = '';
    groups = [];
    byKey = new Map();
    chosen.clear();
    opts.reload().catch(toastErr);
  });
  $('btnGenWarn').onclick = open;
  return { sync, open };
}

export { createGenderDialog, genderGroups, groupGender, ASK_ABOVE, PIECES_SHOWN };
