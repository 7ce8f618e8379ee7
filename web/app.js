// The page's entry module: the view switcher behind the rail. Each view is
// its own module; this file only knows which one is on screen, creates a view
// the first time it is shown and marks the rail.
import { initLibrary, showLibrary, hideLibrary, openLibDlg } from './library.js';

const $ = (id) => document.getElementById(id);

/**
 * The views by name. `create` (optional) runs once before the first show;
 * `show` and `hide` run on every switch. `mode` is the class the app element
 * carries while the view is shown ('' for the library).
 */
const views = {
  library: { rail: 'railLib', mode: '', show: showLibrary, hide: hideLibrary },
};

let current = 'library';
const created = new Set(['library']);

/** Switches to the view `name`; the library is laid out again when it returns. */
function setView(name) {
  const v = views[name];
  if (!v) return;
  const prev = views[current];
  if (current !== name && prev.hide) prev.hide();
  const app = $('app');
  for (const other of Object.values(views)) if (other.mode) app.classList.remove(other.mode);
  if (v.mode) app.classList.add(v.mode);
  for (const other of Object.values(views)) {
    const b = $(other.rail);
    if (!b) continue;
    b.classList.toggle('active', other === v);
    if (other === v) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  current = name;
  if (!created.has(name)) {
    created.add(name);
    if (v.create) v.create();
  }
  v.show();
}

/** Name of the view on screen. */
const currentView = () => current;

function wireRail() {
  for (const [name, v] of Object.entries(views)) {
    const b = $(v.rail);
    if (b) b.onclick = () => setView(name);
  }
  $('railFolders').onclick = openLibDlg;
}

initLibrary();
wireRail();

export { setView, currentView };
