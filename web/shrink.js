// The dialog "Texturen verkleinern": halves every texture of the chosen
// pieces whose longer side is above a size the user picks, through the
// server's write-back (one backup per file, restorable). It shows the dry
// run's plan, the run's progress with a cancel, and the sizes before and
// after. Opened from the export dialog (its oversized pieces), the
// selection bar and the detail panel. The pure helpers at the top are
// unit-tested under Node; `initShrink` wires the dialog of the page.
import { api, toast, toastErr, esc, fmtSize } from './client.js';

const SIZES = [4096, 2048, 1024, 512];
const PROGRESS_POLL_MS = 300;

// ---------------------------------------------------------------------------
// Pure helpers

/**
 * The size offered first for pieces: the largest choice below their largest
 * texture side, so their largest textures are halved; the smallest choice
 * when every texture is at most that.
 */
function defaultMax(items) {
  let edge = 0;
  for (const it of items || []) {
    for (const f of it.tex || []) for (const t of f.textures || []) edge = Math.max(edge, t.w || 0, t.h || 0);
  }
  return SIZES.find((s) => s < edge) || SIZES[SIZES.length - 1];
}

const count = (n, one, many) => `${n} ${n === 1 ? one : many}`;

/**
 * Lines of the plan area for a dry run or a finished run:
 * { kind: 'sum' | 'file' | 'tex' | 'skip' | 'err', text, file? } where `file`
 * is the plan's file record for the lines that name one.
 */
function shrinkLines(plan, done) {
  const files = (plan && plan.files) || [];
  if (!plan) return [];
  if (!files.length) return [{ kind: 'sum', text: `Keine Textur der gewählten Teile ist größer als ${plan.max} px.` }];
  const out = [];
  if (!done) {
    const willWrite = files.filter((f) => f.textures.some((t) => !t.skipped)).length;
    out.push({ kind: 'sum', text: `${count(plan.halved, 'Textur', 'Texturen')} in ${count(willWrite, 'Datei', 'Dateien')} werden halbiert` +
      (plan.skipped ? `, ${plan.skipped} übersprungen.` : '.') });
  } else {
    out.push({ kind: 'sum', text: `${count(plan.written, 'Datei', 'Dateien')} verkleinert: vorher ${fmtSize(plan.bytes)}, nachher ${fmtSize(plan.newBytes)}.` +
      (plan.cancelled ? ' Abgebrochen, die übrigen Dateien sind unverändert.' : '') });
  }
  for (const f of files) {
    const sizes = f.written ? `vorher ${fmtSize(f.size)} → nachher ${fmtSize(f.newSize)}` : fmtSize(f.size);
    out.push({ kind: 'file', text: `${f.item} · ${f.name} · ${sizes}`, file: f });
    if (f.error) out.push({ kind: 'err', text: f.error });
    for (const t of f.textures) {
      if (t.skipped) out.push({ kind: 'skip', text: `${t.name} ${t.w}×${t.h} (${t.format}): ${t.skipped}` });
      else out.push({ kind: 'tex', text: `${t.name} ${t.w}×${t.h} → ${t.newW}×${t.newH} (${t.format})` });
    }
  }
  return out;
}

/** Progress bar of a running shrink { running, files, filesTotal, current }: { pct, text, current }. */
function shrinkProgress(p) {
  const files = Number(p.files) || 0;
  const total = Number(p.filesTotal) || 0;
  return {
    pct: total > 0 ? Math.min(100, (files / total) * 100) : 0,
    text: `${files} von ${total} Dateien`,
    current: p.current || '',
  };
}

// ---------------------------------------------------------------------------
// The dialog

const $ = (id) => document.getElementById(id);

let ids = [];
let running = false;
let previewToken = 0;
let progressTimer = 0;
let onChanged = () => {};
let changed = false; // a file was written since the dialog opened

function drawLines(lines, error) {
  const box = $('shrinkPlan');
  box.innerHTML = (error ? `<div class="p-err">${esc(error)}</div>` : '') + lines.map((l, i) => {
    const restore = l.kind === 'file' && l.file.written
      ? ` <button class="small" data-restore="${i}">Wiederherstellen</button>` : '';
    return `<div class="p-${l.kind}">${esc(l.text)}${restore}</div>`;
  }).join('');
  for (const b of box.querySelectorAll('[data-restore]')) {
    const f = lines[Number(b.dataset.restore)].file;
    b.onclick = () => restoreFile(f, b);
  }
}

async function restoreFile(f, button) {
  button.disabled = true;
  try {
    await api(`/api/tex/${encodeURIComponent(f.id)}/${f.f}/restore`, {});
    button.textContent = 'Wiederhergestellt';
    changed = true;
    toast(`${f.name} wiederhergestellt.`);
  } catch (e) {
    button.disabled = false;
    toastErr(e);
  }
}

const request = (dry) => ({ ids, max: Number($('shrinkMax').value), dry });

async function preview() {
  const token = ++previewToken;
  $('shrinkGo').disabled = true;
  try {
    const plan = await api('/api/shrink', request(true));
    if (token !== previewToken || running) return;
    drawLines(shrinkLines(plan, false));
    $('shrinkGo').disabled = !plan.halved;
  } catch (e) {
    if (token === previewToken && !running) drawLines([], e.message);
  }
}

function showProgress(on) {
  $('shrinkProg').hidden = !on;
  $('shrinkCancel').hidden = !on;
}

function pollProgress() {
  clearTimeout(progressTimer);
  if (!running) return;
  progressTimer = setTimeout(async () => {
    try {
      const p = await api('/api/shrink/progress');
      if (running && p && p.running) {
        const v = shrinkProgress(p);
        $('shrinkProg').querySelector('.fill').style.width = `${v.pct}%`;
        $('shrinkProg').querySelector('.txt').textContent = v.text;
        $('shrinkProg').querySelector('.cur').textContent = v.current;
        showProgress(true);
      }
    } catch { /* the next poll tries again */ }
    pollProgress();
  }, PROGRESS_POLL_MS);
}

async function run() {
  if (running) return;
  running = true;
  previewToken++;
  const go = $('shrinkGo');
  go.disabled = true;
  go.textContent = 'Verkleinere …';
  $('shrinkMax').disabled = true;
  pollProgress();
  try {
    const plan = await api('/api/shrink', request(false));
    drawLines(shrinkLines(plan, true));
    if (plan.written) changed = true;
    toast(plan.cancelled ? 'Verkleinern abgebrochen.' : 'Texturen verkleinert.');
  } catch (e) {
    toastErr(e);
  } finally {
    running = false;
    clearTimeout(progressTimer);
    showProgress(false);
    go.textContent = 'Verkleinern';
    $('shrinkMax').disabled = false;
  }
}

/**
 * Opens the dialog for the item IDs; `items` (their records, when at hand)
 * choose the size offered first.
 */
function openShrink(chosen, items = []) {
  if (running) return;
  ids = [...chosen];
  changed = false;
  $('shrinkMax').value = String(defaultMax(items));
  $('shrinkGo').textContent = 'Verkleinern';
  showProgress(false);
  drawLines([]);
  const dlg = $('shrinkDlg');
  if (!dlg.open) dlg.showModal();
  preview();
}

/** Wires the dialog. opts.onChanged() runs after it closes when files were written or restored. */
function initShrink(opts = {}) {
  if (opts.onChanged) onChanged = opts.onChanged;
  $('shrinkMax').innerHTML = SIZES.map((s) => `<option value="${s}">${s} px</option>`).join('');
  $('shrinkMax').onchange = preview;
  $('shrinkGo').onclick = run;
  $('shrinkCancel').onclick = () => api('/api/shrink/cancel', {}).catch(toastErr);
  $('shrinkClose').onclick = () => $('shrinkDlg').close();
  // Escape would leave a running request without its dialog.
  $('shrinkDlg').addEventListener('cancel', (e) => { if (running) e.preventDefault(); });
  $('shrinkDlg').addEventListener('close', () => {
    if (changed) onChanged();
    changed = false;
  });
}

export { SIZES, defaultMax, shrinkLines, shrinkProgress, initShrink, openShrink };
