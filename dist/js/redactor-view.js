// Text Redactor: a placeholder view until the tool itself lands.

import { placeholderView } from './dom.js';

export const createView = () => placeholderView('Text Redactor');
