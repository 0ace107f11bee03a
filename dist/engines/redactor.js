// Text Redactor engine: its defaults. The engine uses no DOM, storage,
// clock or network. The redaction itself lands with the Text Redactor.

const DEFAULT_TOGGLES = Object.freeze({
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

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];

export const Redactor = Object.freeze({
  DEFAULT_TOGGLES,
  DEFAULT_STYLE: 'pseudonyms',
  // A fresh copy each time it is read.
  get DEFAULT_ALLOWLIST() {
    return [...WEEKDAYS, ...MONTHS];
  },
});

export default Redactor;
