// The gender dialog: pieces whose name and folder tell no gender, each with
// its thumbnail and the choices "Männlich", "Weiblich", "Beides". It opens
// with the focus on "Fertig", so a stray Enter changes nothing; a choice for
// all rows asks first when it touches more than a handful of pieces; the last
// choice can be taken back. The library opens it by itself once the grid is
// on screen, for pieces not asked about since the page was opened, until the
// user picks "Später".
import { api, toastErr, esc, modalOpen } from './client.js';
import { GEN, slotLabel, unknownGender, TEXTS } from './browse.js';

// "Für alle" asks before changing more pieces than this.
const ASK_ABOVE = 5;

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
  const asked = new Set(); // keys the dialog has shown since the page opened
  let later = false; // "Später": no more opening by itself on this page
  let last = null; // { ids, before: Map id -> gender } of the last choice

  // The gender each row shows now ('u' until chosen).
  const rowGender = (li) => li.dataset.gender || 'u';

  function markRow(id, g) {
    const li = rows.querySelector(`li[data-id="${CSS.escape(id)}"]`);
    if (!li) return;
    li.dataset.gender = g;
    li.classList.toggle('done', g !== 'u');
    for (const b of li.querySelectorAll('button[data-g]')) {
      const on = b.dataset.g === g;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', String(on));
    }
  }

  function drawUndo() {
    const b = $('genUndo');
    b.hidden = !last;
    b.textContent = last && last.ids.length > 1 ? `Rückgängig (${last.ids.length})` : 'Rückgängig';
  }

  /** Sends gender `g` for `ids`; remembers what they showed before for the undo. */
  async function choose(ids, g) {
    const before = new Map();
    for (const id of ids) {
      const li = rows.querySelector(`li[data-id="${CSS.escape(id)}"]`);
      before.set(id, li ? rowGender(li) : 'u');
    }
    try {
      await api('/api/override/bulk', { ids, gender: g });
      for (const id of ids) markRow(id, g);
      last = { ids, before };
      drawUndo();
    } catch (e) {
      toastErr(e);
    }
  }

  // Puts every row of the last choice back, one request per earlier gender.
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
        for (const id of ids) markRow(id, g);
      }
      last = null;
      drawUndo();
    } catch (e) {
      toastErr(e);
    }
  }

  function rowHtml(it) {
    const opts3 = ['m', 'f', 'b'].map((g) => `<button data-g="${g}" data-id="${esc(it.id)}" aria-pressed="false">${esc(GEN[g])}</button>`).join('');
    const thumb = `/api/thumb/${encodeURIComponent(it.id)}?v=${encodeURIComponent(it.mtime)}`;
    return `<li data-id="${esc(it.id)}"><img class="gen-thumb" src="${esc(thumb)}" alt="" loading="lazy">` +
      `<span class="gen-name"><b>${esc(it.name)}</b> <span class="muted">${esc(slotLabel(it.slot))} · ${esc(it.pack)}</span></span>` +
      `<span class="seg" role="group" aria-label="${esc(`Geschlecht von ${it.name}`)}">${opts3}</span></li>`;
  }

  function open() {
    const u = opts.items().filter((it) => it.gender === 'u' && !it.err);
    for (const it of u) asked.add(it.key);
    rows.innerHTML = u.map(rowHtml).join('');
    last = null;
    drawUndo();
    if (!dlg.open) dlg.showModal();
    // Enter right after opening must not decide anything.
    $('genClose').focus();
  }

  /** Updates the warning toggle; with `prompting` opens the dialog for pieces not asked about yet. */
  function sync(prompting) {
    const u = unknownGender(opts.items());
    const w = $('btnGenWarn');
    w.hidden = !u.length;
    w.textContent = TEXTS.unknownGender(u.length);
    if (!prompting || later || !u.length || modalOpen() || opts.scanning() || !opts.gridShown()) return;
    if (u.some((it) => !asked.has(it.key))) open();
  }

  dlg.addEventListener('click', async (e) => {
    const b = e.target.closest('button[data-g]');
    if (!b) return;
    if (b.dataset.id) {
      choose([b.dataset.id], b.dataset.g);
      return;
    }
    const ids = [...rows.querySelectorAll('li[data-id]')].map((li) => li.dataset.id);
    if (ids.length > ASK_ABOVE && !confirm(TEXTS.genderAll(ids.length, GEN[b.dataset.g]))) return;
    choose(ids, b.dataset.g);
  });
  // A piece without a stored thumbnail keeps the row without a picture.
  rows.addEventListener('error', (e) => { if (e.target.tagName === 'IMG') e.target.classList.add('none'); }, true);
  $('genUndo').onclick = undo;
  $('genClose').onclick = () => dlg.close();
  $('genLater').onclick = () => {
    later = true;
    dlg.close();
  };
  dlg.addEventListener('close', () => { opts.reload().catch(toastErr); });
  $('btnGenWarn').onclick = open;
  return { sync, open };
}

export { createGenderDialog, ASK_ABOVE };
