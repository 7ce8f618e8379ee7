// Shared client functions of every view: server calls, the toast line and
// the formatting of texts and numbers. Nothing here touches the page before
// it is called, so the unit tests import it under Node.

/**
 * Calls the server: GET without a body, else POST of the body as JSON.
 * Resolves to the parsed reply (null when it is not JSON); a failed reply
 * throws an Error with the server's `error` text and the status.
 */
async function api(path, body) {
  const opts = body === undefined ? {} : {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  };
  const r = await fetch(path, opts);
  let data = null;
  try { data = await r.json(); } catch { data = null; }
  if (!r.ok) {
    const e = new Error((data && data.error) || `Fehler ${r.status}`);
    e.status = r.status;
    e.data = data;
    throw e;
  }
  return data;
}

let toastTimer = 0;
let toastWired = false;

// Modal dialogs live in the browser's top layer, above everything else of
// the page. The toast line is a popover so that it can join that layer; it
// is raised above the topmost dialog whenever it shows and whenever a dialog
// opens while it shows.
function raiseToast(t) {
  if (typeof t.showPopover !== 'function') return;
  if (t.matches(':popover-open')) t.hidePopover();
  t.showPopover();
}

/** Shows a message in the toast line; errors stay 6 s, others 3.2 s, unless `ms` is given. */
function toast(msg, isErr = false, ms = 0) {
  const t = document.getElementById('toast');
  if (!toastWired) {
    toastWired = true;
    // Dialogs report opening with a toggle event, which does not bubble.
    document.addEventListener('toggle', (e) => {
      if (e.target instanceof HTMLDialogElement && e.newState === 'open' && t.classList.contains('show')) raiseToast(t);
    }, true);
  }
  t.textContent = msg;
  t.classList.toggle('err', !!isErr);
  raiseToast(t);
  t.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.remove('show'), ms || (isErr ? 6000 : 3200));
}

/** Shows a caught error's message as an error toast. */
const toastErr = (e) => toast(e && e.message ? e.message : String(e), true);

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
/** HTML escaping of & < > " and ' for every server text put into markup. */
function esc(s) {
  return String(s ?? '').replace(/[&<>"']/g, (c) => ESC[c]);
}

/** A number with German digit grouping. */
function fmtNum(n) {
  return Number(n || 0).toLocaleString('de-DE');
}

const MB = 1048576;
/** Byte count as "1,5 MB" from one megabyte on, else whole kilobytes (at least 1). */
function fmtSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= MB) {
    return `${(n / MB).toLocaleString('de-DE', { minimumFractionDigits: 1, maximumFractionDigits: 1 })} MB`;
  }
  return `${Math.max(1, Math.round(n / 1024)).toLocaleString('de-DE')} KB`;
}

/** True while a modal dialog of the page is open. */
const dialogOpen = () => !!document.querySelector('dialog[open]');

// Layers that cover the page besides dialogs carry data-modal (the sign-in
// card, the texture editor); one that is still deciding whether to show
// carries data-modal-pending and counts as open until then.
const MODAL = 'dialog[open], [data-modal]:not([hidden]), [data-modal-pending]';
/** True while a dialog or another layer covers the page: the page behind takes no keys and opens nothing. */
const modalOpen = () => !!document.querySelector(MODAL);

const TEXT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number', 'date', 'time', 'datetime-local', 'month', 'week']);
const NAV_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

/**
 * Whether the element with the focus uses `key` itself, so that a page
 * shortcut must leave the key alone: text fields take every key, sliders and
 * lists the keys that move them. A checkbox, a colour field or a button takes
 * none: after a click on one the shortcuts still work.
 * @param {{ tagName?: string, type?: string, isContentEditable?: boolean }|null} el
 * @param {string} key the event's `key`
 */
function keyTaken(el, key) {
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toUpperCase();
  if (el.isContentEditable || tag === 'TEXTAREA') return true;
  if (tag === 'SELECT') return NAV_KEYS.has(key) || key === ' ' || key === 'Enter';
  if (tag !== 'INPUT') return false;
  const type = String(el.type || 'text').toLowerCase();
  if (type === 'range') return NAV_KEYS.has(key);
  return TEXT_TYPES.has(type);
}

export { api, toast, toastErr, esc, fmtNum, fmtSize, dialogOpen, modalOpen, keyTaken };
