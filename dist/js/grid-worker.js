// Vovo Grid Checker, the worker: analyses a large grid off the page's main
// thread, with the Church terms the page holds.

import { GridEngine } from '../engines/grid.js';
import { serveJobs } from './redactor-work.js';

serveJobs(({ text, terms }) => {
  GridEngine.setAllowWords(terms);
  return GridEngine.analyzeGrid(GridEngine.parseGrid(text));
});
