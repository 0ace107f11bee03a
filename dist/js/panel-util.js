// Small helpers that the panel's parts share.

export const $ = (id) => document.getElementById(id);
export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const frame = (cb) => requestAnimationFrame(cb);

// Runs fn; a throw becomes undefined, so one failing view or listener never
// breaks another.
export function quietly(fn) {
  try {
    return fn();
  } catch (e) {
    return undefined;
  }
}

// Adds DOM listeners and takes them all away again.
export function listeners() {
  const undo = [];
  return {
    on(target, type, fn, opts) {
      target.addEventListener(type, fn, opts);
      undo.push(() => target.removeEventListener(type, fn, opts));
    },
    off() {
      for (const fn of undo.splice(0)) fn();
    },
  };
}
