// Text Redactor, the worker: redacts a long text off the page's main thread,
// so that typing and scrolling stay quick while the engine reads it.

import { Redactor } from '../engines/redactor.js';
import { serveJobs } from './redactor-work.js';
import { packResult, packedBuffers } from './redactor-spans.js';

// The findings go back as lists of numbers, handed over, not copied.
serveJobs(({ text, options }) => packResult(Redactor.redact(text, options)), packedBuffers);
