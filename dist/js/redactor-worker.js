// Text Redactor, the worker: redacts a long text off the page's main thread,
// so that typing and scrolling stay quick while the engine reads it.

import { Redactor } from '../engines/redactor.js';
import { serveJobs } from './redactor-work.js';

serveJobs(({ text, options }) => Redactor.redact(text, options));
