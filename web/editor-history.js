// Undo and redo of the texture editor. A step is whatever snapshot the editor
// hands in (layer fields as JSON, the selection, for painting a copy of the
// drawing canvas); this module only keeps the order, the limit and the
// merging of quick repeated changes. No DOM, so the unit tests run it in Node.

/** At most this many steps are kept; the oldest one goes first. */
const MAX_STEPS = 24;
/** Changes of the same kind on the same layer within this time form one step. */
const MERGE_MS = 1500;

/**
 * Creates a history. `push(snapshot, kind, layerId, now)` records the state
 * before a change; `undo(current)` and `redo(current)` take the state to leave
 * and return the state to go to (null when there is none).
 */
function createHistory(opts = {}) {
  const max = opts.max || MAX_STEPS;
  const mergeMs = opts.mergeMs ?? MERGE_MS;
  let undoStack = [];
  let redoStack = [];
  let last = null; // { kind, layerId, at } of the newest step

  return {
    push(snapshot, kind = '', layerId = '', now = Date.now()) {
      redoStack = [];
      if (kind && last && last.kind === kind && last.layerId === layerId && now - last.at < mergeMs) {
        last.at = now; // the step before the first of the run stays the one to go back to
        return false;
      }
      undoStack.push(snapshot);
      if (undoStack.length > max) undoStack.shift();
      last = { kind, layerId, at: now };
      return true;
    },
    undo(current) {
      if (!undoStack.length) return null;
      redoStack.push(current);
      last = null;
      return undoStack.pop();
    },
    redo(current) {
      if (!redoStack.length) return null;
      undoStack.push(current);
      last = null;
      return redoStack.pop();
    },
    /** The step undo or redo would go to, without taking it. */
    peekUndo() { return undoStack[undoStack.length - 1] || null; },
    peekRedo() { return redoStack[redoStack.length - 1] || null; },
    /** Ends the running merge, so the next change starts a new step. */
    cut() { last = null; },
    clear() { undoStack = []; redoStack = []; last = null; },
    get canUndo() { return undoStack.length > 0; },
    get canRedo() { return redoStack.length > 0; },
    get size() { return undoStack.length; },
  };
}

export { createHistory, MAX_STEPS, MERGE_MS };
