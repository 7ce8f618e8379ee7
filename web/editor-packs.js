// Packs of the texture editor: several items grouped under a name and
// switched between without leaving the editor, stored as studio documents
// of kind "packs". The pack bar, the item picker and the saved packs dialog.
import { api, esc } from './client.js';
import { thumbUrl } from './browse.js';

const SLOT_LABELS = {
  head: 'Kopf', berd: 'Maske', hair: 'Haare', uppr: 'Torso', lowr: 'Hose', hand: 'Hände', feet: 'Schuhe',
  teef: 'Zähne', accs: 'Accessoires', task: 'Weste', decl: 'Decals', jbib: 'Oberteil',
};
const SAVE_DELAY = 400;
const PICK_ROWS = 120;

const slotLabel = (slot) => SLOT_LABELS[slot] || slot || '';

/** A new pack id: "p-", six random base-36 characters, the last four base-36 digits of the time. */
function newPackId() {
  const rnd = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `p-${rnd}${Date.now().toString(36).slice(-4)}`;
}

const entryOf = (it, f, t) => ({ key: it.key, id: it.id, f, t, name: it.name, slot: it.slot, pack: it.pack || '' });

/** Items a pack can hold: without error, with a drawable and textures; library and work folders. */
async function packableItems() {
  const [lib, work] = await Promise.all([
    api('/api/items').catch(() => []),
    api('/api/work').catch(() => ({ items: [] })),
  ]);
  const all = [...(Array.isArray(lib) ? lib : []), ...((work && work.items) || [])];
  return all.filter((it) => !it.err && it.ydd && it.tex && it.tex.some((x) => x.textures && x.textures.length));
}

/** The pack document and, per entry, the current item (by key first, then id). */
async function loadPack(id, toast) {
  let doc;
  try {
    doc = await api(`/api/doc/packs/${encodeURIComponent(id)}`);
  } catch (e) {
    if (toast) toast(e.message, true);
    return null;
  }
  if (!doc || !Array.isArray(doc.items)) return null;
  doc.id = id;
  const items = await packableItems();
  const found = doc.items.map((e) => ({
    ...e, item: items.find((it) => it.key === e.key) || items.find((it) => it.id === e.id) || null,
  }));
  return { doc, found };
}

async function storePack(doc) {
  const body = { v: 1, name: doc.name, active: doc.active, items: doc.items };
  const r = await fetch(`/api/doc/packs/${encodeURIComponent(doc.id)}`, {
    method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  if (!r.ok) {
    const data = await r.json().catch(() => null);
    throw new Error((data && data.error) || 'Speichern fehlgeschlagen');
  }
}

// A 160 × 200 picture of the 3D pane on the editor's background.
async function packThumb(doc, snapshot) {
  const blob = snapshot ? await snapshot() : null;
  if (!blob) return;
  const img = await createImageBitmap(blob);
  const c = document.createElement('canvas');
  c.width = 160;
  c.height = 200;
  const g = c.getContext('2d');
  g.fillStyle = '#10151f';
  g.fillRect(0, 0, 160, 200);
  const k = Math.min(160 / img.width, 200 / img.height);
  g.drawImage(img, (160 - img.width * k) / 2, (200 - img.height * k) / 2, img.width * k, img.height * k);
  img.close();
  const png = await new Promise((res) => c.toBlob(res, 'image/png'));
  if (png) await fetch(`/api/doc/packs/${encodeURIComponent(doc.id)}/thumb`, { method: 'PUT', body: png });
}

/**
 * The pack bar of the open editor. opts: el, item, f, t, pack (document or
 * null), toast, snapshot () → PNG blob of the 3D pane, switchTo (item, f, t, pack).
 */
function createPackBar(opts) {
  const { el, toast } = opts;
  let doc = opts.pack ? { ...opts.pack, items: [...opts.pack.items] } : null;
  let found = [];
  let timer = 0;
  let alive = true;

  const ensureDoc = () => {
    if (!doc) doc = { id: newPackId(), name: 'Neues Paket', active: 0, items: [entryOf(opts.item, opts.f, opts.t)] };
    return doc;
  };
  const save = () => {
    clearTimeout(timer);
    timer = setTimeout(async () => {
      try {
        await storePack(doc);
        await packThumb(doc, opts.snapshot).catch(() => {});
      } catch (e) {
        if (alive) toast(e.message, true);
      }
    }, SAVE_DELAY);
  };

  async function resolve() {
    if (!doc) return;
    const items = await packableItems();
    found = doc.items.map((e) => items.find((it) => it.key === e.key) || items.find((it) => it.id === e.id) || null);
    if (alive) render();
  }

  function render() {
    const cur = opts.item;
    const entries = doc ? doc.items : [entryOf(cur, opts.f, opts.t)];
    el.innerHTML = `
      ${doc ? `<input class="ed-pname" maxlength="60" value="${esc(doc.name)}" aria-label="Paketname">` : '<span class="muted">Kein Paket</span>'}
      <div class="ed-pchips">${entries.map((e, i) => {
        const it = doc ? found[i] : cur;
        const on = e.key === cur.key && e.f === opts.f && e.t === opts.t;
        return `<span class="ed-pchip${on ? ' on' : ''}${it ? '' : ' missing'}" data-i="${i}">
          ${it ? `<img alt="" src="${esc(thumbUrl(it))}" onerror="this.remove()">` : ''}
          <button data-pact="go" title="${esc(e.name)}">${esc(e.name)} <span class="muted">${esc(slotLabel(e.slot))}${it ? '' : ' · fehlt'}</span></button>
          ${doc ? '<button data-pact="rm" title="Aus dem Paket nehmen">×</button>' : ''}</span>`;
      }).join('')}</div>
      <button data-pact="add">+ Teil</button>
      <button data-pact="list">Pakete ▾</button>`;
  }

  el.addEventListener('click', async (e) => {
    const b = e.target.closest('[data-pact]');
    if (!b) return;
    const chip = b.closest('.ed-pchip');
    const i = chip ? Number(chip.dataset.i) : -1;
    if (b.dataset.pact === 'add') return openPicker(async (it, f) => {
      ensureDoc().items.push(entryOf(it, f, 0));
      save();
      await resolve();
    });
    if (b.dataset.pact === 'list') return openPacksDialog({ toast, open: async (id) => {
      const p = await loadPack(id, toast);
      // The editor may have been closed (or switched) while the pack loaded.
      if (!p || !alive) return;
      const entry = p.found[p.doc.active] || p.found.find((x) => x.item);
      if (!entry || !entry.item) { toast('Kein Teil dieses Pakets ist in der Bibliothek.', true); return; }
      opts.switchTo(entry.item, entry.f, entry.t, p.doc);
    } });
    if (!doc) return undefined;
    if (b.dataset.pact === 'rm') {
      doc.items.splice(i, 1);
      found.splice(i, 1);
      doc.active = Math.min(doc.active, Math.max(0, doc.items.length - 1));
      save();
      return render();
    }
    if (b.dataset.pact === 'go') {
      const it = found[i];
      if (!it) { toast('Dieses Teil ist nicht mehr in der Bibliothek.', true); return undefined; }
      doc.active = i;
      save();
      return opts.switchTo(it, doc.items[i].f, doc.items[i].t, doc);
    }
    return undefined;
  });
  el.addEventListener('change', (e) => {
    if (!e.target.classList.contains('ed-pname') || !doc) return;
    doc.name = e.target.value.slice(0, 60) || 'Neues Paket';
    save();
  });

  render();
  resolve();
  return { destroy() { alive = false; if (timer) { clearTimeout(timer); storePack(doc).catch(() => {}); } } };
}

// The searchable item picker: name, pack, slot and title; one button per texture file letter.
async function openPicker(onPick) {
  const dlg = document.createElement('dialog');
  dlg.className = 'dlg glass ed-picker';
  dlg.innerHTML = `<h2>Teil hinzufügen</h2><input type="search" placeholder="Name, Paket oder Typ suchen" autocomplete="off">
    <ul class="ed-plist"><li class="muted">Lädt …</li></ul><div class="btn-row end"><button data-close>Schließen</button></div>`;
  document.body.appendChild(dlg);
  dlg.showModal();
  const items = await packableItems();
  const list = dlg.querySelector('.ed-plist');
  const q = dlg.querySelector('input');
  const draw = () => {
    const terms = q.value.toLowerCase().split(/\s+/).filter(Boolean);
    const hits = items.filter((it) => {
      const text = `${it.name} ${it.pack || ''} ${it.slot} ${slotLabel(it.slot)} ${(it.meta && it.meta.title) || ''}`.toLowerCase();
      return terms.every((t) => text.includes(t));
    }).slice(0, PICK_ROWS);
    list.innerHTML = hits.length ? hits.map((it, i) => `<li><span>${esc(it.name)} <span class="muted">${esc(it.pack || '')} · ${esc(slotLabel(it.slot))}</span></span>
      <span>${it.tex.map((x, f) => (x.textures && x.textures.length ? `<button data-i="${i}" data-f="${f}">${esc((x.letter || '?').toUpperCase())}</button>` : '')).join('')}</span></li>`).join('')
      : '<li class="muted">Keine Treffer.</li>';
    list.onclick = (e) => {
      const b = e.target.closest('button[data-f]');
      if (!b) return;
      dlg.close();
      onPick(hits[Number(b.dataset.i)], Number(b.dataset.f));
    };
  };
  q.oninput = draw;
  draw();
  dlg.querySelector('[data-close]').onclick = () => dlg.close();
  dlg.addEventListener('close', () => dlg.remove());
}

/** The saved packs dialog: open or delete (after confirmation) each pack. opts: toast, open (id). */
async function openPacksDialog(opts) {
  const dlg = document.createElement('dialog');
  dlg.className = 'dlg glass ed-packs-dlg';
  dlg.innerHTML = `<h2>Gespeicherte Pakete</h2><ul class="ed-plist"><li class="muted">Lädt …</li></ul>
    <div class="btn-row end"><button data-close>Schließen</button></div>`;
  document.body.appendChild(dlg);
  dlg.showModal();
  const list = dlg.querySelector('.ed-plist');
  const draw = async () => {
    let packs = [];
    try { packs = await api('/api/docs/packs'); } catch (e) { opts.toast(e.message, true); }
    list.innerHTML = packs.length ? packs.map((p) => `<li data-id="${esc(p.id)}">
      ${p.thumb ? `<img alt="" src="/api/doc/packs/${encodeURIComponent(p.id)}/thumb">` : ''}
      <span>${esc(p.name)} <span class="muted">${p.count} Teile</span></span>
      <span><button data-op="open" class="primary">Öffnen</button><button data-op="del" class="danger">Löschen</button></span></li>`).join('')
      : '<li class="muted">Noch keine Pakete gespeichert.</li>';
  };
  list.onclick = async (e) => {
    const b = e.target.closest('button[data-op]');
    if (!b) return;
    const id = b.closest('li').dataset.id;
    if (b.dataset.op === 'open') {
      dlg.close();
      opts.open(id);
      return;
    }
    if (!window.confirm('Dieses Paket löschen? Die Kleidungsstücke selbst bleiben erhalten.')) return;
    try {
      await fetch(`/api/doc/packs/${encodeURIComponent(id)}`, { method: 'DELETE' });
    } catch (err) { opts.toast(err.message, true); }
    draw();
  };
  dlg.querySelector('[data-close]').onclick = () => dlg.close();
  dlg.addEventListener('close', () => dlg.remove());
  draw();
}

export { createPackBar, openPacksDialog, loadPack, newPackId, slotLabel, SLOT_LABELS };
