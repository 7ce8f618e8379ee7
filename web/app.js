// The page's entry module: the view switcher behind the rail. Each view is
// its own module; this file only knows which one is on screen, creates a view
// the first time it is shown, marks the rail and hands the views the few
// functions they share (folder picker, export dialog).
import { api, toast, esc } from './client.js';
import {
  state, initLibrary, showLibrary, hideLibrary, openLibDlg, openFolderDlg, loadItems, select, scanStarted, checkedIds, poll,
  reloadState,
} from './library.js';
import { initIntake, addFolder, folderShown, drawShareLine, renameSection } from './intake.js';
import { createWork } from './work.js';
import { initExport, openExport, refreshExport } from './export.js';
import { initShrink, openShrink } from './shrink.js';
import { initUpdate } from './update.js';
import { initAuth, openSignIn } from './auth.js';
import { createDesignsView } from './designs-view.js';
import { loadAssets } from './designs.js';
import { initOnline } from './online.js';
import { openEditor, openPacksDialog } from './editor.js';
import { openStudio, closeStudio } from './studio.js';

const $ = (id) => document.getElementById(id);

let work = null; // the work view, created on the first switch to Editor or Builder
let designs = null; // the designs view, created on the first switch to it

function ensureWork() {
  if (!work) {
    work = createWork({
      el: $('workView'),
      openFolderDlg,
      openExport,
      openEditor: ({ item, f, t, onWrite }) => openEditor(item, f, t, { toast, onWritten: onWrite }),
      openSavedPacks: () => openPacksDialog({ toast, onWritten: () => work.show('Editor') }),
    });
  }
  return work;
}

/**
 * The views by name: the rail button, the class the app element carries
 * while the view is shown ('' for the library), `create` (optional, once
 * before the first show), `show` and `hide` (every switch).
 */
const views = {
  library: { rail: 'railLib', mode: '', show: showLibrary, hide: hideLibrary },
  editor: { rail: 'railEditor', mode: 'mode-work', create: ensureWork, show: () => work.show('Editor'), hide: () => work.hide() },
  designs: {
    rail: 'railDesigns', mode: 'mode-designs',
    create: () => { designs = createDesignsView({ el: $('designsView'), openFolderDlg }); },
    show: () => designs.show(), hide: () => designs.hide(),
  },
  builder: { rail: 'railBuilder', mode: 'mode-work', create: ensureWork, show: () => work.show('Builder'), hide: () => work.hide() },
  studio: { rail: 'railStudio', mode: 'mode-studio', show: showStudio, hide: hideStudio },
};

// The studio covers the window; "‹ Zurück" returns to the view it was opened
// from. Opening it again shows the scene it showed last (saved on leaving).
let studioFrom = 'library';
let lastScene = null;
function showStudio() {
  $('studioView').hidden = false;
  openStudio($('studioView'), lastScene, {
    toast,
    onClose: (id) => {
      lastScene = id;
      setView(studioFrom);
    },
  });
}
function hideStudio() {
  closeStudio(true).then((id) => { if (id !== null) lastScene = id; });
  $('studioView').hidden = true;
}

let current = 'library';
const created = new Set(['library']);

/** Switches to the view `name`; the library is laid out again when it returns. */
function setView(name) {
  const v = views[name];
  if (!v) return;
  const prev = views[current];
  if (name === 'studio' && current !== 'studio') studioFrom = current;
  if (current !== name && prev.hide) prev.hide();
  if (!created.has(name)) {
    created.add(name);
    if (v.create) v.create();
  }
  const app = $('app');
  for (const other of Object.values(views)) if (other.mode && other.mode !== v.mode) app.classList.remove(other.mode);
  if (v.mode) app.classList.add(v.mode);
  for (const other of Object.values(views)) {
    const b = $(other.rail);
    b.classList.toggle('active', other === v);
    if (other === v) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  current = name;
  v.show();
}

/** Name of the view on screen. */
const currentView = () => current;

function wireRail() {
  for (const [name, v] of Object.entries(views)) $(v.rail).onclick = () => setView(name);
  $('railFolders').onclick = openLibDlg;
  $('railExport').onclick = () => openExport();
}

// The shrink dialog for item IDs; the items' texture sizes choose the size it offers first.
const shrinkFor = (ids) => openShrink(ids, state.items.filter((it) => ids.includes(it.id)));

initLibrary({
  openExport,
  shrink: shrinkFor,
  openEditor: (item, f, t, onWritten) => openEditor(item, f, t, { toast, onWritten }),
  hooks: { addFolder, folderShown, detailSection: renameSection, libDlgOpened: drawShareLine },
});
initIntake({ state, loadItems, select, scanStarted, openFolderDlg, reloadState });
initExport({ library: () => ({ view: state.view, items: state.items, pack: state.pack }), openFolderDlg, openShrink: shrinkFor });
// Written or restored files: the library and an open export plan describe them anew.
initShrink({ onChanged: () => { loadItems(); refreshExport(); } });
wireRail();
// The banner takes its own row above the header, so it covers none of the page's controls.
initUpdate({ api, toast, button: $('railVer'), host: document.querySelector('.main') });
initAuth({ api, toast, rail: document.querySelector('.rail') });
initOnline({
  api, toast, esc, button: $('btnOnline'),
  // The ticked items, else the one selected item.
  selectedIds: () => { const c = checkedIds(); return c.length ? c : (state.sel ? [state.sel.id] : []); },
  afterSync: () => { poll(); loadAssets(); },
  signIn: openSignIn,
});

export { setView, currentView };
