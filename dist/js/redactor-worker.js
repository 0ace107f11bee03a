// Text Redactor, the worker: redacts a long text off the page's main thread,
// so that typing and scrolling stay quick while the engine reads it. Each
// message {id, text, options} is answered {id, result} or {id, failed}.

import { Redactor } from '../engines/redactor.js';

self.addEventListener('message', (e) => {
  const { id, text, options } = e.data || {};
  try {
    self.postMessage({ id, result: Redactor.redact(text, options) });
  } catch (err) {
    self.postMessage({ id, failed: true });
  }
});
