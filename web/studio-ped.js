// The ped dialog of the studio: which body parts of the two game figures the
// program has, the automatic search of the computer (with progress and a
// cancel), uploading parts per gender and clearing the ped folder.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** GET /api/ped; null when it fails. */
async function loadPed() {
  try {
    const r = await fetch('/api/ped');
    return r.ok ? await r.json() : null;
  } catch {
    return null;
  }
}

// Polls GET /api/ped every 700 ms, at most 60 times, until its scan stops.
async function waitForScan() {
  let ped = null;
  for (let i = 0; i < 60; i++) {
    ped = await loadPed();
    if (ped && !ped.scan.running) break;
    await sleep(700);
  }
  return ped;
}

async function post(path, body, type = 'application/json') {
  const r = await fetch(path, { method: 'POST', headers: { 'Content-Type': type }, body });
  const j = await r.json().catch(() => null);
  if (!r.ok) throw new Error((j && j.error) || `Fehler ${r.status}`);
  return j;
}

/**
 * Opens the dialog in root. toast shows messages; onChange receives the new
 * GET /api/ped reply after every change.
 */
async function openPedDialog({ root, toast, onChange }) {
  const dlg = document.createElement('dialog');
  dlg.className = 'st-dlg st-peddlg';
  dlg.id = 'stPed';
  dlg.innerHTML = `<h3>GTA-Körper (Freemode)</h3>
    <p class="st-desc">Für die GTA-Personen braucht das Studio die Körperteile (head, uppr, lowr, hand, feet, teef mit Nummer 000) aus deinen Spieldateien, z. B. mit OpenIV exportiert.</p>
    <p class="st-pedstate"></p>
    <label>Ordner (optional) <input class="st-pedpath" placeholder="Zusätzlich diesen Ordner durchsuchen"></label>
    <div class="st-row"><button class="st-pedauto primary">Computer durchsuchen</button><button class="st-pedcancel" hidden>Abbrechen</button></div>
    <p class="st-pedprog"></p>
    <div class="st-row"><label class="st-upload">Mann: Dateien hochladen …<input type="file" multiple accept=".ydd,.ytd" data-g="m"></label>
    <label class="st-upload">Frau: Dateien hochladen …<input type="file" multiple accept=".ydd,.ytd" data-g="f"></label></div>
    <div class="st-row"><button class="st-pedclear st-danger">Körperteile entfernen</button><button class="st-pedclose">Schließen</button></div>`;
  root.append(dlg);
  const q = (s) => dlg.querySelector(s);
  const show = (ped) => {
    const n = (g) => (ped && ped[g] ? ped[g].length : 0);
    q('.st-pedstate').textContent = `Mann: ${n('m')} Teile · Frau: ${n('f')} Teile`;
    onChange(ped);
  };
  show(await loadPed());
  let busy = false;
  q('.st-pedauto').onclick = async () => {
    if (busy) return;
    busy = true;
    q('.st-pedcancel').hidden = false;
    q('.st-pedprog').textContent = 'Suche läuft (bis zu etwa 25 Sekunden) …';
    const poll = setInterval(async () => {
      const p = await loadPed();
      if (p && p.search && p.search.running) q('.st-pedprog').textContent = `Suche läuft … ${p.search.folders} Ordner, ${p.search.found} Dateien gefunden`;
    }, 700);
    try {
      const r = await post('/api/ped/auto', JSON.stringify({ path: q('.st-pedpath').value }));
      q('.st-pedprog').textContent = r.cancelled ? 'Suche abgebrochen.' : `${r.files} Dateien übernommen.`;
      show(await waitForScan());
    } catch (e) {
      toast(e.message, true);
    } finally {
      clearInterval(poll);
      busy = false;
      q('.st-pedcancel').hidden = true;
    }
  };
  q('.st-pedcancel').onclick = () => post('/api/ped/auto/cancel', '{}').catch(() => {});
  for (const input of dlg.querySelectorAll('input[type=file]')) {
    input.onchange = async () => {
      const g = input.dataset.g;
      try {
        let i = 0;
        for (const f of input.files) {
          q('.st-pedprog').textContent = `Lade hoch … ${++i}/${input.files.length}`;
          await post(`/api/ped/upload?g=${g}&name=${encodeURIComponent(f.name)}`, f, 'application/octet-stream');
        }
        await post('/api/ped/rescan', '{}');
        q('.st-pedprog').textContent = 'Wird eingelesen …';
        show(await waitForScan());
        q('.st-pedprog').textContent = '';
      } catch (e) {
        toast(e.message, true);
      }
      input.value = '';
    };
  }
  q('.st-pedclear').onclick = async () => {
    if (!confirm('Alle Körperteile aus dem Datenordner entfernen?')) return;
    try {
      await post('/api/ped/clear', '{}');
      show(await loadPed());
    } catch (e) {
      toast(e.message, true);
    }
  };
  q('.st-pedclose').onclick = () => dlg.close();
  dlg.addEventListener('close', () => dlg.remove());
  dlg.showModal();
}

export { loadPed, openPedDialog };
