// Vovo Grid Checker, the worker: reads a large grid off the page's main
// thread, with the Church terms the page holds.

import { GridEngine } from '../engines/grid.js';
import { readGridText } from './grid-model.js';
import { serveJobs } from './redactor-work.js';

// The analysis and the whole grid's preview, without the cells: the page
// parses them itself only when it needs them (a copy, a column left out,
// a comparison).
serveJobs(({ text, terms, format }) => {
  GridEngine.setAllowWords(terms);
  const { analysis, preview } = readGridText(text, format);
  return { analysis, preview };
});
