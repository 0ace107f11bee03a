// Text Redactor, where the engine runs: a text of OFF_THREAD_CHARS or more
// is redacted by a worker (redactor-worker.js), a shorter one at once on the
// page's thread. Where no worker can be started, or one fails, every text is
// redacted on the page's thread; the answer is the same either way.

import { Redactor } from '../engines/redactor.js';

export const OFF_THREAD_CHARS = 64 * 1024;

// -> {offThread(text), redact(text, options) -> promise of the result}.
// `start` makes the worker (tests give their own).
export function redactRunner(start = () => new Worker(new URL('./redactor-worker.js', import.meta.url), { type: 'module' })) {
  let worker = null;
  let broken = false;
  let nextId = 1;
  const waiting = new Map();
  const inline = (text, options) => Redactor.redact(text, options);

  // Every waiting job is redacted here instead, and no worker is used again.
  function giveUp() {
    broken = true;
    if (worker) worker.terminate();
    worker = null;
    const jobs = [...waiting.values()];
    waiting.clear();
    for (const j of jobs) {
      try {
        j.resolve(inline(j.text, j.options));
      } catch (err) {
        j.reject(err);
      }
    }
  }

  function ensure() {
    if (worker || broken) return worker;
    try {
      worker = start();
    } catch (err) {
      broken = true;
      return null;
    }
    worker.addEventListener('message', (e) => {
      const j = waiting.get(e.data && e.data.id);
      if (!j) return;
      waiting.delete(e.data.id);
      if (e.data.failed) j.resolve(inline(j.text, j.options));
      else j.resolve(e.data.result);
    });
    worker.addEventListener('error', giveUp);
    worker.addEventListener('messageerror', giveUp);
    return worker;
  }

  return {
    offThread: (text) => !broken && text.length >= OFF_THREAD_CHARS,
    redact(text, options) {
      if (text.length < OFF_THREAD_CHARS || !ensure()) return Promise.resolve().then(() => inline(text, options));
      return new Promise((resolve, reject) => {
        const id = nextId++;
        waiting.set(id, { text, options, resolve, reject });
        worker.postMessage({ id, text, options });
      });
    },
  };
}
