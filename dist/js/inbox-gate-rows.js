// The rows of the result redaction gate: a kind of finding or a column each,
// with its key, hint, sensitivity and whether it is included at first. A grid
// gate's rows are kept as lists and made as objects only when read.
// Pure: no DOM, storage, clock or network; never throws; no recursion.

import { lazyProperty, keepShape } from '../engines/grid-cells.js';
import { COPY } from './inbox-copy.js';

export const HIGH = COPY.high;
export const LOW = COPY.low;

export const rowKey = (r) => (r && r.key !== undefined ? r.key : r && r.name);
const gridRow = (name, key, hint, high, index) => ({ name, key, hint, sensitivity: high ? HIGH : LOW, defaultIncluded: !high, index });

// The rows of a grid gate kept as lists (headers, keys and hints; flags
// from the analysis's counts): a row object is made only when a caller reads
// gate.rows, after which the gate's functions read those objects.
const GRID_ROWS = new WeakMap();
class GridRows {
  constructor(headers, keys, hints, view) { this.headers = headers; this.keys = keys; this.hints = hints; this.view = view; this.n = keys.length; }
  name(i) { return this.headers[i]; }
  key(i) { return this.keys[i]; }
  hint(i) { return this.hints[i]; }
  sensitivity(i) { return this.view.flagged(i) ? HIGH : LOW; }
  byDefault(i) { return !this.view.flagged(i); }
  field(i, f) { return f === 'index' ? i : undefined; }
  objects() {
    const rows = new Array(this.n);
    for (let i = 0; i < this.n; i++) rows[i] = gridRow(this.headers[i], this.keys[i], this.hints[i], this.view.flagged(i), i);
    return rows;
  }
}
keepShape(new GridRows([], [], [], null));
// Rows given as objects.
class ObjectRows {
  constructor(rows) { this.rows = rows; this.n = rows.length; }
  name(i) { return this.rows[i].name; }
  key(i) { return rowKey(this.rows[i]); }
  hint(i) { return this.rows[i].hint; }
  sensitivity(i) { return this.rows[i].sensitivity; }
  byDefault(i) { return this.rows[i].defaultIncluded; }
  field(i, f) { return this.rows[i][f]; }
}
keepShape(new ObjectRows([]));

// Gives the grid gate its rows: column i's header, key and hint, and its
// flag from the analysis's view.
export function keepGridRows(gate, headers, keys, hints, view) {
  const list = new GridRows(headers, keys, hints, view);
  lazyProperty(gate, 'rows', () => list.objects(), () => GRID_ROWS.delete(gate));
  GRID_ROWS.set(gate, list);
}

const gateRowsOf = (gate) => (gate && Array.isArray(gate.rows) ? gate.rows : []);

// The gate's rows, read one field at a time: n, name(i), key(i), hint(i),
// sensitivity(i), byDefault(i) and field(i, f).
export const rowsOf = (gate) => GRID_ROWS.get(gate) || new ObjectRows(gateRowsOf(gate));
