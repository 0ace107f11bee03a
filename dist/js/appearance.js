// The appearance choice (System, Light, Dark) and the look in effect, kept on
// the root element as data-appearance and data-theme for the style sheets.

import { APPEARANCES } from './constants.js';

export { APPEARANCES };
export const LIGHT_QUERY = '(prefers-color-scheme: light)';

const NAMES = { system: 'System', light: 'Light', dark: 'Dark' };

export function normalizeAppearance(mode) {
  return APPEARANCES.includes(mode) ? mode : 'system';
}

export function nextAppearance(mode) {
  const i = APPEARANCES.indexOf(normalizeAppearance(mode));
  return APPEARANCES[(i + 1) % APPEARANCES.length];
}

export function effectiveTheme(mode, mql) {
  const m = normalizeAppearance(mode);
  if (m !== 'system') return m;
  return mql && mql.matches ? 'light' : 'dark';
}

export function appearanceLabel(mode) {
  return `Appearance: ${NAMES[normalizeAppearance(mode)]}. Press to change`;
}

export function systemQuery() {
  try {
    if (typeof matchMedia !== 'function') return null;
    return matchMedia(LIGHT_QUERY) || null;
  } catch (e) {
    return null;
  }
}

export function applyTheme(mode, mql) {
  const m = normalizeAppearance(mode);
  const theme = effectiveTheme(m, mql === undefined ? systemQuery() : mql);
  const root = document.documentElement;
  root.setAttribute('data-theme', theme);
  root.setAttribute('data-appearance', m);
  return theme;
}
