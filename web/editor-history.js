// Undo and redo of the texture editor. A step is whatever snapshot the editor
// hands in (layer fields as JSON, the selection, for painting a copy of the
// drawing canvas); this module only keeps the order, the limit and the
// merging of quick repeated changes. No DOM, so the unit tests run it in Node.

/** At most this many steps are kept; the oldest one goes first. */
const MAX_STEPS = 24;
/** Changes of the same kind on the same layer within this time form one step. */
const MERGE_MS = 1500;
/**
 * The pixel copies all steps may hold together: as many as 24 painting steps
 * on a 4096 × 4096 texture (1.5 GiB). A larger texture gets fewer steps
 * instead of more memory than the page can hold.
 */
const MAX_BYTES = MAX_STEPS * 4096 * 4096 * 4;

/** How many painting steps (each a copy of a w × h drawing) the history keeps. */
function paintSteps(w, h, maxBytes = MAX_BYTES) {
  return Math.max(1, Math.min(MAX_STEPS, Math.floor(maxBytes / (w * h * 4))));
}

/**
 * Creates a history. `push(snapshot, kind, layerId, now)` records the state
 * before a change; `undo(current)` and `redo(current)` take the state to leave
 * and return the state to go to (null when there is none). `opts.costOf(snapshot)`
 * gives a snapshot's bytes; beyond `opts.maxBytes` together the oldest steps go
 * (the newest one always stays).
 */
function createHistory(opts = {}) {
  const max = opts.max || MAX_STEPS;
  const mergeMs = opts.mergeMs ?? MERGE_MS;
  const maxBytes = opts.maxBytes ?? MAX_BYTES;
  const costOf = opts.costOf || (() => 0);
  let undoStack = [];
  let redoStack = [];
  let bytes = 0; // costOf of everything on both stacks
  let last = null; // { kind, layerId, at } of the newest step
  const keep = (stack, s) => { stack.push(s); bytes += costOf(s); };
  const take = (stack, s) => { bytes -= costOf(s); return s; };

  return {
    push(snapshot, kind = '', layerId = '', now = Date.now()) {
      for (const s of redoStack) take(redoStack, s);
      redoStack = [];
      if (kind && last && last.kind === kind && last.layerId === layerId && now - last.at < mergeMs) {
        last.at = now; // the step before the first of the run stays the one to go back to
        return false;
      }
      keep(undoStack, snapshot);
      while (undoStack.length > max || (bytes > maxBytes && undoStack.length > 1)) take(undoStack, undoStack.shift());
      last = { kind, layerId, at: now };
      return true;
    },
    undo(current) {
      if (!undoStack.length) return null;
      keep(redoStack, current);
      last = null;
      return take(undoStack, undoStack.pop());
    },
    redo(current) {
      if (!redoStack.length) return null;
      keep(undoStack, current);
      last = null;
      return take(redoStack, redoStack.pop());
    },
    /** The step undo or redo would go to, without taking it. */
    peekUndo() { return undoStack[undoStack.length - 1] || null; },
    peekRedo() { return redoStack[redoStack.length - 1] || null; },
    /** Ends the running merge, so the next change starts a new step. */
    cut() { last = null; },
    clear() { undoStack = []; redoStack = []; bytes = 0; last = null; },
    get canUndo() { return undoStack.length > 0; },
    get canRedo() { return redoStack.length > 0; },
    get size() { return undoStack.length; },
    /** The bytes the kept steps hold (by costOf). */
    get bytes() { return bytes; },
  };
}

export { createHistory, paintSteps, MAX_STEPS, MERGE_MS, MAX_BYTES };
