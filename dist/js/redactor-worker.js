// Text Redactor, the worker: redacts a long text off the page's main thread,
// so that typing and scrolling stay quick while the engine reads it.

import { serveJobs } from './redactor-work.js';
import { redactJob, packedBuffers } from './redactor-spans.js';

// The findings and chips go back as lists of numbers, handed over, not
// copied.
serveJobs(redactJob, packedBuffers);
