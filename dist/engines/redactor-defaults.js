// The Text Redactor's defaults: which detectors start switched on, the
// replacement style and the allowlist. Kept apart from the engine so the
// page's settings read them without loading the detectors.
// Pure: no DOM, storage, clock or network.

export const DEFAULT_TOGGLES = Object.freeze({
  email: true,
  phone: true,
  card: true,
  iban: true,
  ip: true,
  url: true,
  ssn: true,
  address: true,
  dob: true,
  name: true,
  vovoId: false,
});

export const DEFAULT_STYLE = 'pseudonyms';

export const WEEKDAYS = Object.freeze(['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday']);
export const MONTHS = Object.freeze([
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
]);

// A fresh copy on each call.
export function defaultAllowlist() {
  return [...WEEKDAYS, ...MONTHS];
}
