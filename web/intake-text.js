// The texts and small decisions of the intake dialogs, without the page, so
// they run under `node --test`. Counts take the singular for one.
import { countOf, fmtCount } from './browse.js';

const GENDER = { m: 'Männlich', f: 'Weiblich', u: 'Geschlecht unbekannt' };

/** Whole megabytes ("12 MB"), or gigabytes with one decimal from 1,024 MB on ("1,5 GB"). */
function sizeText(bytes) {
  const mb = (Number(bytes) || 0) / 1048576;
  if (mb >= 1024) return `${(mb / 1024).toLocaleString('de-DE', { minimumFractionDigits: 1, maximumFractionDigits: 1 })} GB`;
  return `${Math.round(mb).toLocaleString('de-DE')} MB`;
}

/**
 * What the import dialog shows for a plan: the counter chips, the notes in
 * their order, the number of parts to import, and helpers for group rows.
 */
function planSummary(p) {
  const chips = [];
  if (p.new > 0) chips.push(`${p.new} neu`);
  if (p.upd > 0) chips.push(`${p.upd} werden aktualisiert`);
  if (p.dup > 0) chips.push(`${p.dup} schon vorhanden`);
  if (!chips.length) chips.push('Nichts zu importieren');
  const notes = [];
  if (p.files === 0 && p.openFormats > 0) {
    notes.push('Im Ordner liegen nur openFormats-Dateien (.odd, .otd). Die kann VESK Studio nicht lesen. Exportiere in OpenIV mit „Exportieren“ statt „In openFormats exportieren“.');
  } else if (p.files === 0) {
    notes.push('In diesem Ordner liegen keine .ydd- oder .ytd-Dateien.');
  } else if (p.openFormats > 0) {
    notes.push(one(p.openFormats)
      ? '1 openFormats-Datei (.odd, .otd) wird übersprungen.'
      : `${fmtCount(p.openFormats)} openFormats-Dateien (.odd, .otd) werden übersprungen.`);
  }
  if (p.unknown > 0) {
    notes.push(one(p.unknown)
      ? '1 Teil hat kein erkennbares Geschlecht. Danach fragt dich die App einmal, ob es männlich oder weiblich ist.'
      : `${fmtCount(p.unknown)} Teile haben kein erkennbares Geschlecht. Danach fragt dich die App einmal, ob sie männlich oder weiblich sind.`);
  }
  if (p.orphan > 0) {
    notes.push(one(p.orphan)
      ? '1 Textur hat kein passendes Modell im Export und wird übersprungen.'
      : `${fmtCount(p.orphan)} Texturen haben kein passendes Modell im Export und werden übersprungen.`);
  }
  if (p.twice > 0) {
    notes.push(one(p.twice)
      ? '1 Datei kam im Export doppelt vor und wird nur einmal übernommen.'
      : `${fmtCount(p.twice)} Dateien kamen im Export doppelt vor und werden nur einmal übernommen.`);
  }
  const count = (p.new || 0) + (p.upd || 0);
  if (count > 0) notes.push(`${countOf(p.copy, 'Datei', 'Dateien')} (${sizeText(p.copySize)}) ${one(p.copy) ? 'wird' : 'werden'} in die App kopiert.`);
  const groupStatus = (g) => [
    g.new > 0 ? `${g.new} neu` : '', g.upd > 0 ? `${g.upd} aktualisiert` : '',
    g.dup > 0 ? `${g.dup} schon da` : '', g.orphan > 0 ? `${g.orphan} ohne Modell` : '',
  ].filter(Boolean).join(' · ');
  // A group row: parts (props in parentheses), models and textures.
  const groupCounts = (g) => `${countOf(g.items, 'Teil', 'Teile')}${g.props ? ` (${countOf(g.props, 'Prop', 'Props')})` : ''}, `
    + `${countOf(g.ydd, 'Modell', 'Modelle')}, ${countOf(g.ytd, 'Textur', 'Texturen')}`;
  return { chips, notes, count, groupStatus, groupCounts, runLabel: `${countOf(count, 'Teil', 'Teile')} importieren`, genderLabel: (g) => GENDER[g] || GENDER.u };
}

const one = (n) => Number(n) === 1;

/** The toast after an import run: { text, err }. */
function runToast(r) {
  const n = (r.new || 0) + (r.upd || 0);
  let text = r.stopped ? `Import abgebrochen: ${countOf(r.copied, 'Datei', 'Dateien')} kopiert` : `${countOf(n, 'Teil', 'Teile')} importiert`;
  let err = false;
  if (r.dup > 0) text += `, ${r.dup} ${one(r.dup) ? 'war' : 'waren'} schon vorhanden`;
  if (r.failed > 0) {
    text += `, ${countOf(r.failed, 'Datei', 'Dateien')} ${one(r.failed) ? 'konnte' : 'konnten'} nicht kopiert werden`;
    err = true;
  }
  return { text: `${text}.`, err };
}

const two = (n) => String(n).padStart(2, '0');
/** prefix + the UTC time as twelve digits yymmddhhmmss. */
function uploadBatch(prefix, d) {
  return prefix + two(d.getUTCFullYear() % 100) + two(d.getUTCMonth() + 1) + two(d.getUTCDate()) +
    two(d.getUTCHours()) + two(d.getUTCMinutes()) + two(d.getUTCSeconds());
}

/** Six random base-36 characters followed by the time in milliseconds in base 36. */
function sessionName(random, now) {
  let s = '';
  for (let i = 0; i < 6; i++) s += Math.floor(random() * 36).toString(36);
  return s + now.toString(36);
}

/**
 * The item a rename produced: same root and folder, the requested slot and
 * number and, for components, the requested variant.
 */
function renameTarget(items, old, w) {
  return items.find((x) => x.root === old.root && x.dir === old.dir && x.slot === w.slot && x.num === w.num &&
    (x.prop || !w.skin || x.skin === w.skin)) || null;
}

/** A size for the copy check: whole kilobytes below a megabyte, else as sizeText. */
const roughSize = (bytes) => (bytes < 1048576 ? `${Math.max(1, Math.round(bytes / 1024)).toLocaleString('de-DE')} KB` : sizeText(bytes));

/**
 * What the folder browser says before it copies a folder into the app, from
 * the trial run's reply { files, bytes, free } (free below 0: not known):
 * the line, whether the copy fits, and the button's text for going ahead.
 */
function copyCheck(r) {
  const files = Number(r.files) || 0;
  const bytes = Number(r.bytes) || 0;
  const free = Number(r.free);
  if (!files) return { text: 'Alle Dateien liegen schon in der App. Der Ordner wird wieder eingelesen.', fits: true, button: 'Einlesen' };
  const size = roughSize(bytes);
  const what = `${files.toLocaleString('de-DE')} ${files === 1 ? 'Datei' : 'Dateien'} (${size}) ${files === 1 ? 'wird' : 'werden'} in die App kopiert.`;
  const button = `Kopieren (${size})`;
  if (!Number.isFinite(free) || free < 0) return { text: `${what} Wie viel Platz frei ist, lässt sich nicht feststellen.`, fits: true, button };
  if (bytes > free) {
    return {
      text: `${what} Dafür reicht der Platz nicht: frei sind nur ${roughSize(free)}. Nimm den Haken weg, dann wird der Ordner an Ort und Stelle eingelesen.`,
      fits: false, button: '',
    };
  }
  return { text: `${what} Frei sind ${roughSize(free)}.`, fits: true, button };
}

export { sizeText, planSummary, runToast, uploadBatch, sessionName, renameTarget, copyCheck };
