// The designs view: the design grid with multiple selection, the side panel
// of one design, adding pictures (chosen or dropped), importing a folder,
// removing a selection and showing hidden built-ins again.
import { api, toast, toastErr, esc } from './client.js';
import {
  loadAssets, mountAssetBrowser, uploadFile, updateAsset, deleteAsset, allAssets, assetUrl,
  hideBuiltin, unhideBuiltin, hiddenBuiltinCount,
} from './designs.js';

/**
 * Creates the view in opts.el. opts.openFolderDlg(cb) is the folder picker.
 * Returns { show, hide }.
 */
function createDesignsView(opts) {
  const el = opts.el;
  const multi = new Set(); // ids of the multiple selection
  let current = null; // the design in the side panel
  let browser = null;

  el.innerHTML = `<div class="dz-view">
    <div class="dz-main">
      <header class="dz-head">
        <div><h2>Designs</h2><p class="muted">Logos, Badges und Formen für den Editor und das Studio.</p></div>
        <span class="grow"></span>
        <button type="button" class="primary" data-act="add">Bilder hinzufügen</button>
        <button type="button" data-act="import">Ordner importieren</button>
        <button type="button" class="danger" data-act="remove" hidden></button>
        <button type="button" data-act="unhide" hidden></button>
        <input type="file" accept="image/*" multiple hidden>
      </header>
      <div class="dz-host"></div>
      <div class="dz-drop" hidden>Bilder hier ablegen</div>
    </div>
    <aside class="dz-side" aria-label="Design"></aside>
  </div>`;
  const $ = (s) => el.querySelector(s);
  const side = $('.dz-side');
  const fileInput = $('input[type=file]');

  function drawButtons() {
    const rm = $('[data-act=remove]');
    rm.hidden = multi.size === 0;
    rm.textContent = `Auswahl entfernen (${multi.size})`;
    const h = hiddenBuiltinCount();
    const un = $('[data-act=unhide]');
    un.hidden = h === 0;
    un.textContent = `${h} ausgeblendete anzeigen`;
  }
  function markTiles() {
    const grid = el.querySelector('.dz-grid');
    if (!grid || !grid.shown) return;
    for (const t of grid.querySelectorAll('.dz-tile')) t.classList.toggle('multi', multi.has(grid.shown[+t.dataset.i].id));
  }

  function drawSide() {
    const a = current;
    if (!a) {
      side.innerHTML = `<div class="dz-side-empty"><h3>Kein Design gewählt</h3>
        <p class="muted">Klicke auf ein Design, um es anzusehen und zu benennen. Mit Strg, Cmd oder Umschalt wählst du mehrere aus.</p></div>`;
      return;
    }
    const img = `<div class="dz-preview${a.builtin ? ' builtin' : ''}"><img alt="" src="${esc(assetUrl(a))}"></div>`;
    if (a.builtin) {
      side.innerHTML = `${img}<h3>${esc(a.name)}</h3>
        <p class="muted">Eingebautes Design (Kategorie ${esc(a.cat)}). Es lässt sich im Editor beliebig einfärben.</p>
        <div class="btn-row"><button type="button" data-act="hideOne">Ausblenden</button></div>`;
      side.querySelector('[data-act=hideOne]').onclick = () => {
        hideBuiltin([a.id]);
        current = null;
        drawSide();
        drawButtons();
      };
      return;
    }
    side.innerHTML = `${img}
      <label>Name<input data-f="name" maxlength="80" value="${esc(a.name)}"></label>
      <label>Kategorie<input data-f="cat" maxlength="40" value="${esc(a.cat)}"></label>
      <label>Tags (mit Komma trennen)<input data-f="tags" maxlength="200" value="${esc((a.tags || []).join(', '))}"></label>
      <p class="muted">${a.w} × ${a.h} Pixel</p>
      <div class="btn-row">
        <a class="btn" download="${esc(a.name)}.png" href="/api/asset/${encodeURIComponent(a.id)}?dl=1">Als PNG speichern</a>
        <button type="button" class="danger" data-act="delOne">Löschen</button>
      </div>`;
    for (const input of side.querySelectorAll('input[data-f]')) {
      input.addEventListener('change', async () => {
        const patch = {
          name: side.querySelector('[data-f=name]').value,
          cat: side.querySelector('[data-f=cat]').value,
          tags: side.querySelector('[data-f=tags]').value.split(',').map((t) => t.trim()).filter(Boolean),
        };
        try {
          current = await updateAsset(a.id, patch);
        } catch (e) {
          toastErr(e);
        }
      });
    }
    side.querySelector('[data-act=delOne]').onclick = async () => {
      if (!confirm(`„${a.name}“ löschen? Platzierte Kopien in Editor-Projekten verschwinden ebenfalls.`)) return;
      try {
        await deleteAsset(a.id);
        current = null;
        drawSide();
        toast('Design gelöscht.');
      } catch (e) {
        toastErr(e);
      }
    };
  }

  function onPick(a, tile, ev) {
    if (ev.ctrlKey || ev.metaKey || ev.shiftKey || multi.size > 0) {
      if (multi.has(a.id)) multi.delete(a.id);
      else multi.add(a.id);
      markTiles();
      drawButtons();
      return;
    }
    current = a;
    browser.setSelected(a.id);
    drawSide();
  }

  async function addFiles(files) {
    const list = [...files].filter((f) => f.type.startsWith('image/') || /\.(png|jpe?g|gif|webp|svg|bmp)$/i.test(f.name));
    let n = 0;
    for (const f of list) {
      try {
        await uploadFile(f, 'Eigene');
        n++;
      } catch (e) {
        toastErr(e);
        return;
      }
    }
    if (n) toast(n === 1 ? 'Bild hinzugefügt.' : `${n} Bilder hinzugefügt.`);
  }

  $('[data-act=add]').onclick = () => fileInput.click();
  fileInput.onchange = () => {
    const files = [...fileInput.files];
    fileInput.value = '';
    addFiles(files);
  };
  $('[data-act=import]').onclick = () => opts.openFolderDlg(async (path) => {
    if (!path) return;
    try {
      const r = await api('/api/assets/import', { path });
      if (!r.added && !r.skipped) {
        toast('In diesem Ordner wurden keine Bilder (PNG, JPG, GIF) gefunden.', true);
        return;
      }
      toast(`${r.added} Bilder importiert.${r.skipped ? ` ${r.skipped} übersprungen.` : ''}`);
      await loadAssets();
    } catch (e) {
      toastErr(e);
    }
  });
  $('[data-act=remove]').onclick = async () => {
    const byId = new Map(allAssets().map((a) => [a.id, a]));
    const chosen = [...multi].map((id) => byId.get(id)).filter(Boolean);
    const own = chosen.filter((a) => !a.builtin);
    const builtin = chosen.filter((a) => a.builtin);
    const parts = [];
    if (own.length) parts.push(`${own.length} eigene Designs werden gelöscht`);
    if (builtin.length) parts.push(`${builtin.length} eingebaute werden ausgeblendet`);
    if (!chosen.length || !confirm(`${parts.join(', ')}. Fortfahren?`)) return;
    try {
      for (const a of own) await deleteAsset(a.id);
      if (builtin.length) hideBuiltin(builtin.map((a) => a.id));
    } catch (e) {
      toastErr(e);
    }
    multi.clear();
    if (current && chosen.some((a) => a.id === current.id)) current = null;
    drawSide();
    drawButtons();
  };
  $('[data-act=unhide]').onclick = () => {
    unhideBuiltin();
    drawButtons();
    toast('Eingebaute Designs sind wieder da.');
  };

  // Dropped pictures are uploaded like chosen ones.
  const drop = $('.dz-drop');
  const main = $('.dz-main');
  main.addEventListener('dragover', (e) => {
    if (![...e.dataTransfer.types].includes('Files')) return;
    e.preventDefault();
    drop.hidden = false;
  });
  main.addEventListener('dragleave', (e) => {
    if (!main.contains(e.relatedTarget)) drop.hidden = true;
  });
  main.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.hidden = true;
    addFiles(e.dataTransfer.files);
  });

  function show() {
    el.hidden = false;
    if (!browser) {
      browser = mountAssetBrowser($('.dz-host'), {
        onPick,
        onRender: () => { markTiles(); drawButtons(); },
      });
      drawSide();
    }
    loadAssets();
  }
  function hide() {
    el.hidden = true;
  }
  return { show, hide };
}

export { createDesignsView };
