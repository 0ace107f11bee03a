// Loaded as an ES module; it imports a second module statically and a third
// one dynamically, and records what worked for the tests to read.
import { staticValue } from './static-dep.js';

window.moduleValue = staticValue;
window.dynamicImport = import('./dynamic-dep.js').then((m) => m.dynamicValue, (e) => 'failed: ' + e);
window.events = [];
