// Pure logic of the library browser: labels, formatting, filtering and
// sorting, grid geometry and small decisions of the page. No DOM access, so
// the unit tests run it under Node.
import { passesHealth } from './health.js';

// Type labels of the library browser; a slot outside the table shows its word.
const SLOT = {
  head: 'Köpfe', berd: 'Masken', hair: 'Haare', uppr: 'Oberkörper', lowr: 'Hosen',
  hand: 'Taschen', feet: 'Schuhe', teef: 'Accessoires', accs: 'Unterhemden',
  task: 'Westen & Zusatz', decl: 'Decals', jbib: 'Oberteile',
  p_head: 'Hüte & Helme', p_eyes: 'Brillen', p_ears: 'Ohrringe', p_mouth: 'Mund',
  p_lhand: 'Linke Hand', p_rhand: 'Rechte Hand', p_lwrist: 'Uhren links',
  p_rwrist: 'Armbänder rechts', p_hip: 'Hüfte', p_lfoot: 'Linker Fuß', p_rfoot: 'Rechter Fuß',
};

// Component slots in component-number order, then the prop slots.
const COMP_SLOTS = ['head', 'berd', 'hair', 'uppr', 'lowr', 'hand', 'feet', 'teef', 'accs', 'task', 'decl', 'jbib'];
const PROP_SLOTS = ['p_head', 'p_eyes', 'p_ears', 'p_mouth', 'p_lhand', 'p_rhand', 'p_lwrist', 'p_rwrist', 'p_hip', 'p_lfoot', 'p_rfoot'];
const RANK = new Map([...COMP_SLOTS, ...PROP_SLOTS].map((s, i) => [s, i]));
const UNRANKED = 99;

const GEN = { m: 'Männlich', f: 'Weiblich', b: 'Beides', u: 'Unbekannt' };
const BADGE = { m: '♂', f: '♀', b: '⚥' };

const slotLabel = (slot) => SLOT[slot] || slot || '';
const slotRank = (slot) => (RANK.has(slot) ? RANK.get(slot) : UNRANKED);
const genderBadge = (g) => BADGE[g] || '·';
const genderLabel = (g) => GEN[g] || GEN.u;

// German collation: packs plainly, names with digit runs compared as numbers.
const packOrder = new Intl.Collator('de');
const nameOrder = new Intl.Collator('de', { numeric: true });
const comparePack = (a, b) => packOrder.compare(a, b);
const compareName = (a, b) => nameOrder.compare(a, b);

/** An item's metadata with the defaults filled in. */
function metaOf(item) {
  const m = (item && item.meta) || {};
  return { fav: !!m.fav, tags: Array.isArray(m.tags) ? m.tags.slice() : [], note: m.note || '', title: m.title || '' };
}

/** The tile and panel title: the user's own title, else the item's name. */
const titleOf = (item) => metaOf(item).title || item.name;

/**
 * Tag list after adding `text`: trimmed, commas removed, at most `max`
 * characters; unchanged (the same array) when empty or already present
 * ignoring case.
 */
function addTag(tags, text, max = 30) {
  const t = String(text || '').replace(/,/g, '').trim().slice(0, max).trim();
  if (!t) return tags;
  const low = t.toLowerCase();
  if (tags.some((x) => String(x).toLowerCase() === low)) return tags;
  return [...tags, t];
}

/**
 * The tags the items carry, for a tag field's suggestions: one entry per tag
 * ignoring case (in the spelling met first) with the number of items that
 * carry it, most frequent first, then in German order.
 */
function tagChoices(items) {
  const by = new Map(); // lowered tag -> { tag, count }
  for (const it of items) {
    const seen = new Set();
    for (const t of metaOf(it).tags) {
      const low = String(t).toLowerCase();
      if (seen.has(low)) continue;
      seen.add(low);
      const e = by.get(low);
      if (e) e.count++;
      else by.set(low, { tag: String(t), count: 1 });
    }
  }
  return [...by.values()].sort((a, b) => b.count - a.count || a.tag.localeCompare(b.tag, 'de'));
}

/** Counts per slot and pack for the type and pack lists, in list order. */
function filterLists(items) {
  const slots = new Map();
  const packs = new Map();
  for (const it of items) {
    slots.set(it.slot, (slots.get(it.slot) || 0) + 1);
    packs.set(it.pack, (packs.get(it.pack) || 0) + 1);
  }
  const slotList = [...slots].sort((a, b) => slotRank(a[0]) - slotRank(b[0]) || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
    .map(([value, count]) => ({ value, count, label: `${slotLabel(value)} (${count})` }));
  const packList = [...packs].sort((a, b) => comparePack(a[0], b[0]))
    .map(([value, count]) => ({ value, count, label: `${value || 'Ohne Paket'} (${count})` }));
  return { slots: slotList, packs: packList };
}

/** Search terms of a search text: trimmed, lower case, split at white space. */
function searchTerms(q) {
  const s = String(q || '').trim().toLowerCase();
  // Quotes around a pasted file name are not part of it.
  return s ? s.split(/\s+/).map((t) => t.replace(/^["'„“]+|["'“”]+$/g, '')).filter(Boolean) : [];
}

// The lowered text a search term has to occur in: besides name, pack, type,
// title and tags the names of the item's files and textures, so a file name
// copied from the file manager finds its piece.
function haystack(it) {
  const m = metaOf(it);
  const parts = [it.name, it.pack, slotLabel(it.slot), it.slot, m.title, ...m.tags];
  if (it.ydd) parts.push(it.ydd.name);
  for (const a of it.alts || []) parts.push(a.name);
  for (const file of it.tex || []) {
    parts.push(file.name);
    for (const tx of file.textures || []) parts.push(tx.name);
  }
  return parts.join(' ').toLowerCase();
}

/**
 * Filters and sorts items. f: { q, gender ('' | 'm' | 'f'), slot ('' = all),
 * pack (null = all; '' is the pack without a name), fav, health ('' = all,
 * 'any' or a kind of problem), sort ('pack' | 'name' | 'tris' | 'size') }.
 * An item of gender "b" passes either gender filter. Returns a new array.
 */
function filterItems(items, f) {
  const terms = searchTerms(f.q);
  const v = items.filter((it) => {
    if (f.gender && it.gender !== f.gender && it.gender !== 'b') return false;
    if (f.slot && it.slot !== f.slot) return false;
    if (f.pack != null && it.pack !== f.pack) return false;
    if (f.fav && !metaOf(it).fav) return false;
    if (!passesHealth(it, f.health)) return false;
    if (terms.length) {
      const h = haystack(it);
      for (const t of terms) if (!h.includes(t)) return false;
    }
    return true;
  });
  return sortItems(v, f.sort);
}

/** Sorts in place (stable) and returns the array. */
function sortItems(v, sort) {
  switch (sort) {
    case 'name': return v.sort((a, b) => compareName(titleOf(a), titleOf(b)));
    case 'tris': return v.sort((a, b) => (b.tris || 0) - (a.tris || 0));
    case 'size': return v.sort((a, b) => (b.size || 0) - (a.size || 0));
    default:
      return v.sort((a, b) => comparePack(a.pack, b.pack) || slotRank(a.slot) - slotRank(b.slot) || (a.num || 0) - (b.num || 0));
  }
}

const GAP = 12;
const MIN_TILE = 190;
// The tile-size control: the smallest tile width per size.
const TILE_SIZES = { s: 140, m: MIN_TILE, l: 250 };
const TILE_TEXT = 62;
const WIDTH_RESERVE = 10;

/**
 * Grid geometry for an area of `innerWidth` pixels and `count` tiles with
 * tiles at least `minTile` wide: { cols, tileW, tileH, rows, height }
 * (height of the spacer).
 */
function gridGeometry(innerWidth, count, minTile = MIN_TILE) {
  const w = Math.max(0, innerWidth - WIDTH_RESERVE);
  const cols = Math.max(1, Math.floor((w + GAP) / (minTile + GAP)));
  const tileW = Math.max(1, Math.floor((w - GAP * (cols - 1)) / cols));
  const tileH = Math.round(tileW * 1.18) + TILE_TEXT;
  const rows = Math.ceil(count / cols);
  const height = rows > 0 ? rows * (tileH + GAP) - GAP : 0;
  return { cols, tileW, tileH, rows, height };
}

/**
 * Rows of the grid for a scroll position: `first`..`last` are the rows in
 * view; tiles exist for `from`..`to` (one row above, two below); thumbnails
 * are rendered for `first`..`thumbTo` (the rows in view and one below).
 * All clamped to existing rows; `to` < `from` when there are none.
 */
function visibleRows(geo, scrollTop, viewHeight) {
  const pitch = geo.tileH + GAP;
  const lastRow = geo.rows - 1;
  const first = Math.max(0, Math.floor(Math.max(0, scrollTop) / pitch));
  const last = Math.max(first, Math.floor((Math.max(0, scrollTop) + Math.max(1, viewHeight) - 1) / pitch));
  return {
    first: Math.min(first, Math.max(0, lastRow)),
    last: Math.min(last, lastRow),
    from: Math.max(0, first - 1),
    to: Math.min(lastRow, last + 2),
    thumbTo: Math.min(lastRow, last + 1),
  };
}

/** Position of tile `index` in the grid. */
function tilePos(geo, index) {
  const row = Math.floor(index / geo.cols);
  const col = index % geo.cols;
  return { row, col, x: col * (geo.tileW + GAP), y: row * (geo.tileH + GAP) };
}

/**
 * Index after a navigation key: ±1 for left/right, ±cols for up/down,
 * ±cols × pageRows for PageUp/PageDown, the first or last tile for Home and
 * End; clamped to the view; with nothing selected (-1) the first tile (End:
 * the last).
 */
function moveIndex(index, key, cols, count, pageRows = 1) {
  if (count <= 0) return -1;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (index < 0) return 0;
  const page = cols * Math.max(1, pageRows);
  const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -cols, ArrowDown: cols, PageUp: -page, PageDown: page }[key] || 0;
  return Math.min(count - 1, Math.max(0, index + step));
}

/** Keys that move through the grid (moveIndex). */
const NAV_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

/** Scan bar: { show, pct, text } for a scan status. */
function scanBar(sc) {
  if (!sc || !sc.running) return { show: false, pct: 0, text: '' };
  const total = sc.total || 0;
  const done = sc.done || 0;
  if (!total) return { show: true, pct: 8, text: 'Suche Kleidungsdateien …' };
  // The scanner counts pieces (a model with its textures), not files.
  return { show: true, pct: Math.min(100, (done / total) * 100), text: `Lese ${fmtCount(done)} von ${fmtCount(total)} Teilen ein …` };
}

// The shortest wait between two item reloads while a scan runs: a reload of
// a large library costs tens of megabytes and a long frame.
const SCAN_RELOAD_MS = 3000;

/**
 * Whether a poll during a scan reloads the items: only when the scan's
 * counters moved since the last reload and that reload is `SCAN_RELOAD_MS`
 * old. `last` is { key, at } of the last reload (key from scanKey).
 */
function scanReloadDue(sc, last, now) {
  if (!sc || !sc.running) return false;
  if (scanKey(sc) === last.key) return false;
  return now - last.at >= SCAN_RELOAD_MS;
}

/** What identifies the progress of a scan status. */
const scanKey = (sc) => `${sc.root || ''}|${sc.done || 0}|${sc.found || 0}|${sc.total || 0}`;

/**
 * Which empty-state panel the grid shows: null while the view has items,
 * else 'welcome' (no roots), 'scanning', 'none' (no items at all) or
 * 'nomatch' (the filters hide everything).
 */
function emptyCase({ viewCount, itemCount, rootCount, scanning }) {
  if (viewCount > 0) return null;
  if (!rootCount) return 'welcome';
  if (scanning) return 'scanning';
  if (!itemCount) return 'none';
  return 'nomatch';
}

// ---------------------------------------------------------------------------
// German counts: digit grouping and singular forms.

/** A count with German digit grouping ("22.003"). */
const fmtCount = (n) => Number(n || 0).toLocaleString('de-DE');

/** "1 Datei" / "3 Dateien": the count and the fitting noun. */
const countOf = (n, one, many) => `${fmtCount(n)} ${Number(n) === 1 ? one : many}`;

/** Texts of the library browser that carry counts, by case. */
const TEXTS = {
  count: (shown, all) => `${fmtCount(shown)} von ${fmtCount(all)}`,
  moved: (n) => `${countOf(n, 'Datei', 'Dateien')} in den Papierkorb verschoben.`,
  removed: (n) => `${countOf(n, 'Teil', 'Teile')} aus der Datenbank entfernt.`,
  folderFiles: (n) => `${countOf(n, 'Kleidungsdatei', 'Kleidungsdateien')} direkt in diesem Ordner`,
  unknownGender: (n) => `${fmtCount(n)} ohne Geschlecht`,
  checked: (n) => `${fmtCount(n)} ausgewählt`,
  hidden: (n) => `${fmtCount(n)} entfernt, wieder anzeigen`,
  outside: (n) => (Number(n) === 1 ? '1 ausgewähltes Teil ist ausgeblendet' : `${fmtCount(n)} ausgewählte Teile sind ausgeblendet`),
  tagged: (n, tag) => (n ? `Tag „${tag}“ bei ${countOf(n, 'Teil', 'Teilen')} ergänzt.` : `Alle ausgewählten Teile haben den Tag „${tag}“ schon.`),
  untagged: (n, tag) => (n ? `Tag „${tag}“ bei ${countOf(n, 'Teil', 'Teilen')} entfernt.` : `Kein ausgewähltes Teil hat den Tag „${tag}“.`),
  favOn: (n) => `${countOf(n, 'Teil', 'Teile')} als Favorit markiert.`,
  favOff: (n) => `Favorit bei ${countOf(n, 'Teil', 'Teilen')} entfernt.`,
  genderAll: (n, label) => `${countOf(n, 'Teil', 'Teile')} auf „${label}“ setzen?`,
};

// ---------------------------------------------------------------------------
// Remembered view settings (browser local storage).

const SORTS = ['pack', 'name', 'tris', 'size'];

/**
 * View settings to remember, as text: filters, sort, tile size and the grid's
 * scroll position.
 */
function savePrefs(p) {
  return JSON.stringify({
    q: String(p.q || ''), gender: p.gender || '', slot: p.slot || '', pack: p.pack ?? null,
    fav: !!p.fav, sort: p.sort || 'pack', tile: p.tile || 'm', scroll: Math.max(0, Math.round(Number(p.scroll) || 0)),
  });
}

/**
 * Remembered settings read back; anything missing, damaged or of the wrong
 * type falls back to the start values.
 */
function loadPrefs(text) {
  const out = { q: '', gender: '', slot: '', pack: null, fav: false, sort: 'pack', tile: 'm', scroll: 0 };
  let j = null;
  try { j = JSON.parse(text); } catch { return out; }
  if (!j || typeof j !== 'object') return out;
  if (typeof j.q === 'string') out.q = j.q.slice(0, 200);
  if (['', 'm', 'f'].includes(j.gender)) out.gender = j.gender;
  if (typeof j.slot === 'string') out.slot = j.slot;
  if (typeof j.pack === 'string' || j.pack === null) out.pack = j.pack;
  if (typeof j.fav === 'boolean') out.fav = j.fav;
  if (SORTS.includes(j.sort)) out.sort = j.sort;
  if (j.tile in TILE_SIZES) out.tile = j.tile;
  if (Number.isFinite(j.scroll) && j.scroll > 0) out.scroll = Math.round(j.scroll);
  return out;
}

/** Ticked IDs that the view does not show (a bulk action would touch them unseen). */
function outsideView(checked, view) {
  const shown = new Set(view.map((it) => it.id));
  let n = 0;
  for (const id of checked) if (!shown.has(id)) n++;
  return n;
}

/** Items the gender dialog asks about: gender "u" and readable. */
const unknownGender = (items) => items.filter((it) => it.gender === 'u' && !it.err);

/** Texture chips of an item: { f, t, label, info } per texture of every file. */
function textureChips(item) {
  const out = [];
  (item.tex || []).forEach((file, f) => {
    const list = file.textures || [];
    list.forEach((tx, t) => {
      const letter = file.letter ? String(file.letter).toUpperCase() : '?';
      out.push({ f, t, label: list.length > 1 ? `${letter}${t + 1}` : letter, tex: tx, file });
    });
  });
  return out;
}

/**
 * The address of an item's stored thumbnail. It names the modification times
 * of the drawable and of every texture file: the item's ID stays when only a
 * texture changes (a write-back), and the browser keeps a thumbnail for as
 * long as its address stays the same.
 */
function thumbUrl(it) {
  const v = [it.mtime || 0, ...(it.tex || []).map((t) => t.mtime || 0)].join('.');
  return `/api/thumb/${encodeURIComponent(it.id)}?v=${encodeURIComponent(v)}`;
}

/** The line under the chips: name · w×h · format · n Mip-Stufe(n). */
function textureLine(tx) {
  const n = tx.levels || 0;
  return `${tx.name} · ${tx.w}×${tx.h} · ${tx.format} · ${n} ${n === 1 ? 'Mip-Stufe' : 'Mip-Stufen'}`;
}

export {
  SLOT, COMP_SLOTS, PROP_SLOTS, GEN, slotLabel, slotRank, genderBadge, genderLabel, comparePack,
  compareName, metaOf, titleOf, addTag, tagChoices, filterLists, searchTerms, filterItems, sortItems, GAP,
  TILE_SIZES, gridGeometry, visibleRows, tilePos, moveIndex, NAV_KEYS, scanBar, SCAN_RELOAD_MS,
  scanReloadDue, scanKey, emptyCase, unknownGender, textureChips, textureLine, thumbUrl, fmtCount, countOf,
  TEXTS, savePrefs, loadPrefs, outsideView,
};
