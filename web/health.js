// Pack health as the library shows it: the kinds of trouble the scan found
// in a piece (the item's `health` list from the server), their labels, the
// counts of the "Probleme" filter and whether shrinking textures helps. No
// DOM access, so the unit tests run it under Node.

// The kinds in the order the filter lists them.
const HEALTH_KINDS = ['variants', 'size', 'npot', 'mips', 'dup'];
const HEALTH_LABEL = {
  variants: 'Über 26 Texturvarianten',
  size: 'Datei über 16 MB',
  npot: 'Seite keine Zweierpotenz',
  mips: 'Mip-Kette unvollständig',
  dup: 'Doppeltes Modell',
};

/** The item's issues, [] for a healthy one: { kind, text, fix? }. */
const issuesOf = (item) => (item && Array.isArray(item.health) ? item.health : []);

/** Whether the item passes the problem filter: '' all, 'any' any issue, else that kind. */
function passesHealth(item, filter) {
  if (!filter) return true;
  const list = issuesOf(item);
  return filter === 'any' ? list.length > 0 : list.some((h) => h.kind === filter);
}

/**
 * Entries of the problem filter for a list of items: { value, count, label },
 * first all pieces with any problem, then each kind that occurs, with the
 * number of pieces. Empty when no piece has a problem.
 */
function healthList(items) {
  const counts = new Map();
  let any = 0;
  for (const it of items) {
    const list = issuesOf(it);
    if (!list.length) continue;
    any++;
    for (const kind of new Set(list.map((h) => h.kind))) counts.set(kind, (counts.get(kind) || 0) + 1);
  }
  if (!any) return [];
  const out = [{ value: 'any', count: any, label: `Alle Probleme (${any})` }];
  const known = HEALTH_KINDS.filter((k) => counts.has(k));
  const other = [...counts.keys()].filter((k) => !HEALTH_KINDS.includes(k)).sort();
  for (const k of [...known, ...other]) out.push({ value: k, count: counts.get(k), label: `${HEALTH_LABEL[k] || k} (${counts.get(k)})` });
  return out;
}

/** Whether halving the item's textures helps one of its problems. */
const canShrink = (item) => issuesOf(item).some((h) => h.fix === 'shrink');

/** The tile's tooltip line for its problems ('' for none). */
const healthTitle = (item) => issuesOf(item).map((h) => h.text).join('\n');

export { HEALTH_KINDS, HEALTH_LABEL, issuesOf, passesHealth, healthList, canShrink, healthTitle };
