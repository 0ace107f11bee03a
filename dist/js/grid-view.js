// Vovo Grid Checker: a placeholder view until the tool itself lands.

import { placeholderView } from './dom.js';

export const createView = () => placeholderView('Vovo Grid Checker');
