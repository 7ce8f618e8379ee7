// The online dialog: the online database's address, the sign-in state and
// role, mirroring ("Jetzt abgleichen") and, for owners and admins, uploading,
// with live progress while a run is going.

const ROLE_LABEL = { owner: 'Owner', admin: 'Admin' };
const POLL_MS = 700;
const IDLE_POLL_MS = 3000;

/** The summary line of a finished run: its non-zero counts joined by " · ". */
function summaryOf(st) {
  const parts = [];
  if (st.added) parts.push(`${st.added} ${st.mode === 'upload' ? 'hochgeladen' : 'neu'}`);
  if (st.removed) parts.push(`${st.removed} entfernt`);
  if (st.unchanged) parts.push(`${st.unchanged} unverändert`);
  if (st.failed) parts.push(`${st.failed} Fehler`);
  return parts.join(' · ');
}

/** The progress bar's width in whole percent; 5 while the total is not known. */
const percentOf = (st) => (st.total > 0 ? Math.round((100 * st.done) / st.total) : 5);

/** The explanation line for the dialog state. */
function explanationOf(o) {
  if (!o.configured) {
    return 'Die Online-Datenbank ist noch nicht eingerichtet. Sobald der Server eingetragen ist, erscheinen hier die Inhalte.';
  }
  if (!o.loggedIn) {
    return 'Melde dich mit Discord an, um die Online-Datenbank zu nutzen. Klicke dafür unten links auf dein Profil.';
  }
  if (o.canUpload) {
    return `Du bist ${ROLE_LABEL[o.role] || 'Admin'}. Du siehst alles, was online liegt, und darfst Inhalte hochladen.`;
  }
  return 'Hier siehst du alles, was Owner und Admins bereitstellen. Du kannst es ansehen und bearbeiten. Hochladen dürfen nur Owner und Admins.';
}

/** Bytes as "12,3 MB" or whole KB. */
function fmtBytes(n) {
  if (n >= 1048576) return `${(n / 1048576).toLocaleString('de-DE', { maximumFractionDigits: 1 })} MB`;
  return `${Math.round(n / 1024).toLocaleString('de-DE')} KB`;
}

/**
 * Wires the dialog to opts.button. opts: api, toast, esc, selectedIds()
 * (ticked IDs, or the selected item's ID, or []), afterSync() (after a run
 * ended), signIn() (shows the sign-in; offered while signed out). Returns
 * { open }.
 */
function initOnline(opts) {
  const { api, toast, esc } = opts;
  const dlg = document.createElement('dialog');
  dlg.id = 'onlineDlg';
  dlg.className = 'dlg glass online-dlg';
  document.body.append(dlg);
  let state = null;
  let timer = 0;
  let wasRunning = false;
  let acting = false;

  function render() {
    const o = state;
    if (!o) return;
    const st = o.status || {};
    const running = !!st.running;
    const counts = o.configured && o.loggedIn && (o.clothing || o.logos)
      ? `<span class="muted">${o.clothing} Kleidungsdateien · ${o.logos} Logos online</span>` : '';
    const role = o.loggedIn ? `Rolle: ${ROLE_LABEL[o.role] || 'Viewer'}` : 'Nicht angemeldet';
    let progress = '';
    if (running) {
      const file = st.file ? ` <span class="muted">${esc(st.file)}${st.bytes ? `, ${fmtBytes(st.bytes)}` : ''}</span>` : '';
      progress = `<div class="on-progress"><div class="bar"><div class="fill" style="width:${percentOf(st)}%"></div></div>
        <p class="on-progress-text">${st.mode === 'upload' ? 'Lade hoch' : 'Lade herunter'} … ${st.done} von ${st.total}${file}</p></div>`;
    } else if (st.mode) {
      const lines = [summaryOf(st), st.err || '', ...(st.notes || [])].filter(Boolean);
      progress = `<div class="on-summary">${lines.map((l, i) => `<p class="${i && (st.err || st.notes) ? 'warn' : ''}">${esc(l)}</p>`).join('')}</div>`;
    }
    const ids = opts.selectedIds();
    const upload = o.loggedIn && o.canUpload ? `<section class="on-upload">
        <h3>Hochladen</h3>
        <p class="muted">Als Owner oder Admin lädst du Kleidung und Logos hoch. Alle Mitglieder sehen sie danach in ihrer App. Schon vorhandene und unveränderte Dateien werden übersprungen.</p>
        <div class="btn-row">
          <button type="button" data-up="ids"${ids.length && !running ? '' : ' disabled'}>Auswahl hochladen${ids.length ? ` (${ids.length})` : ''}</button>
          <button type="button" data-up="all"${running ? ' disabled' : ''}>Alle Kleidung hochladen</button>
          <button type="button" data-up="logos"${running ? ' disabled' : ''}>Alle Logos hochladen</button>
        </div>
        <p class="muted small">Tipp: Klicke über der Liste auf „Auswählen“ und hake Teile an. Ein einzeln angeklicktes Teil geht auch.</p>
      </section>` : '';
    const last = st.last ? new Date(st.last * 1000).toLocaleString('de-DE') : '';
    dlg.innerHTML = `<h2>Online-Datenbank</h2>
      <div class="on-head"><span class="chip">${esc(role)}</span>${counts}${o.loggedIn || !opts.signIn ? ''
    : '<button type="button" class="primary" data-act="signin">Mit Discord anmelden</button>'}</div>
      <p class="on-explain">${esc(explanationOf(o))}</p>
      <form class="on-base" autocomplete="off">
        <label>Server-Adresse<input name="base" type="url" placeholder="https://…" value="${esc(o.base || '')}"${o.fromEnv ? ' disabled' : ''}></label>
        <button type="submit"${o.fromEnv ? ' disabled' : ''}>Speichern</button>
      </form>
      ${progress}
      ${upload}
      <footer class="btn-row">
        <span class="muted on-last">Zuletzt abgeglichen: ${esc(last)}</span>
        <span class="grow"></span>
        <button type="button" data-act="close">Schließen</button>
        <button type="button" class="primary" data-act="sync"${running || !o.loggedIn || !o.configured ? ' disabled' : ''}>Jetzt abgleichen</button>
      </footer>`;
  }

  async function refresh(force = false) {
    try {
      const [o, acc] = await Promise.all([api('/api/online'), api('/api/account').catch(() => ({}))]);
      const next = { ...o, base: acc.base || '', fromEnv: !!acc.fromEnv };
      // A poll that changed nothing leaves the dialog (and its focus) alone;
      // during a run the next one still comes soon.
      if (!force && state && JSON.stringify(next) === JSON.stringify(state)) {
        clearTimeout(timer);
        if (dlg.open) timer = setTimeout(refresh, next.status && next.status.running ? POLL_MS : IDLE_POLL_MS);
        return;
      }
      state = next;
    } catch (e) {
      toast(e.message, true);
      return;
    }
    const running = !!(state.status && state.status.running);
    if (wasRunning && !running) {
      opts.afterSync();
      if (state.status.mode === 'sync' && !state.status.err) toast('Online-Datenbank ist aktuell.');
    }
    wasRunning = running;
    // An edit in the address field survives the refresh while running.
    const focused = dlg.contains(document.activeElement) && document.activeElement.name === 'base';
    if (!focused) render();
    clearTimeout(timer);
    // While open the dialog keeps asking, slowly when idle, so a sync the
    // program starts by itself shows its progress too.
    if (dlg.open) timer = setTimeout(refresh, running ? POLL_MS : IDLE_POLL_MS);
  }

  async function act(fn) {
    if (acting) return;
    acting = true;
    try {
      await fn();
    } catch (e) {
      toast(e.message, true);
    }
    acting = false;
    await refresh(true);
  }

  dlg.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b || b.disabled) return;
    if (b.dataset.act === 'close') dlg.close();
    if (b.dataset.act === 'signin') {
      dlg.close();
      opts.signIn();
    }
    if (b.dataset.act === 'sync') act(() => api('/api/online/sync', {}));
    const up = b.dataset.up;
    if (up === 'ids') act(() => api('/api/online/upload', { ids: opts.selectedIds() }));
    if (up === 'all') act(() => api('/api/online/upload', { all: true }));
    if (up === 'logos') act(() => api('/api/online/upload', { allLogos: true }));
  });
  dlg.addEventListener('submit', (e) => {
    e.preventDefault();
    const base = dlg.querySelector('input[name=base]').value.trim();
    act(async () => {
      await api('/api/account', { base });
      toast(base ? 'Server-Adresse gespeichert.' : 'Server-Adresse entfernt.');
    });
  });
  dlg.addEventListener('close', () => clearTimeout(timer));

  function open() {
    if (!dlg.open) dlg.showModal();
    render();
    refresh(true);
  }
  if (opts.button) opts.button.onclick = open;
  return { open };
}

export { initOnline, summaryOf, percentOf, explanationOf };
