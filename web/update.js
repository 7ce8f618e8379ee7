// The update banner and the version button at the foot of the rail: shows the
// program's version, offers a newer one that the server found, installs it on
// request and lets the user look for updates by hand. Talks only to
// GET /api/update, POST /api/update/check and POST /api/update/apply.

/**
 * @typedef {Object} UpdateStatus
 * @property {string} version    the running program's version
 * @property {boolean} configured
 * @property {string} error      text of the last failed check, or ''
 * @property {boolean} available
 * @property {string} [latest]   the offered version, only when available
 * @property {string} [notes]    its release notes, only when available
 */

const RECHECK_MS = 30 * 60 * 1000;
const CHECK_TOAST_MS = 3500;

// ---------------------------------------------------------------------------
// State and pure rules

/** The banner's texts for a status, or null when no banner shows. */
function bannerView(status, putOff) {
  if (!status || !status.available || !status.latest || status.latest === putOff) return null;
  return {
    title: `Update ${status.latest} verfügbar`,
    text: status.notes ? status.notes : `Du hast Version ${status.version}.`,
  };
}

/** The toast after a check by hand: the error, the offer, or "up to date". */
function checkMessage(status) {
  if (status.error) return { msg: status.error, isErr: true };
  if (status.available && status.latest) return { msg: `Update ${status.latest} verfügbar`, isErr: false };
  return { msg: `VESK Studio ist aktuell (v${status.version})`, isErr: false };
}

// ---------------------------------------------------------------------------
// DOM

function buildBanner() {
  const root = document.createElement('div');
  root.id = 'updBanner';
  root.className = 'upd-banner glass';
  root.hidden = true;
  root.setAttribute('role', 'status');
  const title = document.createElement('b');
  title.className = 'upd-title';
  const notes = document.createElement('p');
  notes.className = 'upd-notes';
  const row = document.createElement('div');
  row.className = 'btn-row end';
  const later = document.createElement('button');
  later.textContent = 'Später';
  const now = document.createElement('button');
  now.className = 'primary';
  now.textContent = 'Jetzt aktualisieren';
  row.append(later, now);
  root.append(title, notes, row);
  return { root, title, notes, later, now };
}

// ---------------------------------------------------------------------------
// Start

/**
 * Starts the update banner and the version button.
 * @param {Object} opts
 * @param {(path: string, body?: any) => Promise<any>} opts.api   the JSON request function
 * @param {(msg: string, isErr?: boolean, ms?: number) => void} opts.toast
 * @param {HTMLElement} opts.button  the version button of the rail
 * @param {HTMLElement} [opts.host]  the element whose first child the banner becomes (default: document.body)
 * @returns {{ refresh: () => Promise<void> }}
 */
function initUpdate({ api, toast, button, host = document.body }) {
  const ui = buildBanner();
  host.prepend(ui.root);
  let putOff = '';
  let shown = null; // the status the banner shows

  const render = (status) => {
    if (!status) return;
    button.textContent = `v${status.version}`;
    const view = bannerView(status, putOff);
    if (!view) {
      ui.root.hidden = true;
      shown = null;
      return;
    }
    if (ui.now.disabled) return; // an installation is running; its texts stay
    shown = status;
    ui.title.textContent = view.title;
    ui.notes.textContent = view.text;
    ui.now.disabled = false;
    ui.now.textContent = 'Jetzt aktualisieren';
    ui.root.hidden = false;
  };

  const refresh = async () => {
    try {
      render(await api('/api/update'));
    } catch {
      // The next refresh tries again; the page works without updates.
    }
  };

  ui.later.onclick = () => {
    if (shown) putOff = shown.latest;
    ui.root.hidden = true;
    shown = null;
  };

  ui.now.onclick = async () => {
    ui.now.disabled = true;
    ui.now.textContent = 'Lädt …';
    try {
      await api('/api/update/apply', {});
      ui.title.textContent = 'Wird neu gestartet …';
    } catch (e) {
      ui.now.disabled = false;
      ui.now.textContent = 'Jetzt aktualisieren';
      ui.notes.textContent = e && e.message ? e.message : String(e);
    }
  };

  button.onclick = async () => {
    try {
      const status = await api('/api/update/check', {});
      render(status);
      const m = checkMessage(status);
      toast(m.msg, m.isErr, CHECK_TOAST_MS);
    } catch (e) {
      toast(e && e.message ? e.message : String(e), true, CHECK_TOAST_MS);
    }
  };

  refresh();
  setInterval(refresh, RECHECK_MS);
  return { refresh };
}

export { initUpdate, bannerView, checkMessage };
