// An agent's avatar, drawn wherever agents appear (the Inbox rail, the edge
// strip): a 64 by 64 picture, one of twelve line icons, up to two letters,
// or the caller's fallback text. A host remembers what it shows in its data
// attributes `av` (the avatar's key) and `kind`, and is redrawn only when
// that changes, so a redraw of the rail keeps decoded pictures in place.

import { ICONS } from './inbox-constants.js';
import { monogramOf } from './inbox-normalize.js';

export { ICONS };

export const AVATAR_PX = 64;

const SVG = 'http://www.w3.org/2000/svg';

// Each icon is a 16 by 16 line drawing made of these paths.
export const ICON_PATHS = Object.freeze({
  spark: ['M8 1.75 9.55 6.45 14.25 8 9.55 9.55 8 14.25 6.45 9.55 1.75 8 6.45 6.45Z'],
  chart: ['M3 13.5V8.5', 'M8 13.5V3', 'M13 13.5V6', 'M1.75 13.5h12.5'],
  table: ['M2.5 3.5h11v9h-11z', 'M2.5 6.75h11', 'M6.5 6.75v5.75'],
  terminal: ['M3 4.5 6.5 8 3 11.5', 'M8.25 11.75h4.75'],
  book: [
    'M2.5 3.5h4.25c.7 0 1.25.55 1.25 1.25v8.5c0-.7-.55-1.25-1.25-1.25H2.5z',
    'M13.5 3.5H9.25C8.55 3.5 8 4.05 8 4.75v8.5c0-.7.55-1.25 1.25-1.25h4.25z',
  ],
  people: [
    'M5.5 7.25a2.1 2.1 0 1 0 0-4.2 2.1 2.1 0 0 0 0 4.2z',
    'M1.75 13.25c0-2.1 1.7-3.75 3.75-3.75s3.75 1.65 3.75 3.75',
    'M10.75 7a1.8 1.8 0 1 0 0-3.6',
    'M11.75 9.6c1.45.45 2.5 1.8 2.5 3.65',
  ],
  bolt: ['M9.25 1.75 3.5 9h4.25L6.75 14.25 12.5 7H8.25z'],
  star: ['M8 2.1l1.8 3.65 4.05.6-2.93 2.85.69 4.03L8 11.33l-3.61 1.9.69-4.03L2.15 6.35l4.05-.6z'],
  heart: ['M8 13.5S2 10 2 6.1A2.9 2.9 0 0 1 8 4.75a2.9 2.9 0 0 1 6 1.35C14 10 8 13.5 8 13.5z'],
  flag: ['M3.75 14.25V2.5', 'M3.75 3h8.5l-2 3 2 3h-8.5'],
  compass: ['M8 14.25a6.25 6.25 0 1 0 0-12.5 6.25 6.25 0 0 0 0 12.5z', 'M10.6 5.4 9.1 9.1 5.4 10.6 6.9 6.9z'],
  leaf: ['M3 13c0-5.9 3.9-9.6 10-10 0 6.1-3.6 10-10 10z', 'M3 13l5.75-5.75'],
});

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// An svg element of `size` pixels with the icon's paths; an unknown name
// gives an empty drawing of the same size.
export function iconSvg(name, size = 16) {
  const svg = document.createElementNS(SVG, 'svg');
  const attrs = {
    width: String(size), height: String(size), viewBox: '0 0 16 16', fill: 'none', stroke: 'currentColor',
    'stroke-width': '1.4', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
    focusable: 'false',
  };
  for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
  const paths = Object.prototype.hasOwnProperty.call(ICON_PATHS, name) ? ICON_PATHS[name] : [];
  for (const d of paths) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.appendChild(path);
  }
  return svg;
}

// The avatar's key: equal keys draw the same thing. An image is known by its
// length and its last 24 characters, so a redraw never compares whole
// pictures.
export function avatarKey(avatar) {
  if (!isObj(avatar)) return '';
  if (avatar.kind === 'image' && typeof avatar.src === 'string') {
    return `image:${avatar.src.length}:${avatar.src.slice(-24)}`;
  }
  if (avatar.kind === 'icon' && typeof avatar.icon === 'string') return `icon:${avatar.icon}`;
  if (avatar.kind === 'monogram' && typeof avatar.text === 'string') return `monogram:${avatar.text}`;
  return '';
}

// Draws `avatar` into `host`, or the fallback text when there is none; true
// when an avatar (not the fallback) is shown. The host is emptied and
// redrawn only when what it should show differs from what it shows.
export function paintAvatar(host, avatar, fallback, { iconSize = 16 } = {}) {
  const key = avatarKey(avatar);
  const text = fallback === undefined || fallback === null ? '' : String(fallback);
  const want = key || `text:${text}`;
  const drawn = key !== '';
  if (host.dataset.av === want) return drawn;
  while (host.firstChild) host.removeChild(host.firstChild);
  let kind = 'text';
  if (!drawn) {
    if (text !== '') host.appendChild(document.createTextNode(text));
  } else if (avatar.kind === 'image') {
    kind = 'image';
    const img = document.createElement('img');
    img.setAttribute('alt', '');
    img.setAttribute('decoding', 'async');
    img.setAttribute('draggable', 'false');
    img.setAttribute('src', avatar.src);
    host.appendChild(img);
  } else if (avatar.kind === 'icon') {
    kind = 'icon';
    host.appendChild(iconSvg(avatar.icon, iconSize));
  } else {
    kind = 'monogram';
    host.appendChild(document.createTextNode(avatar.text));
  }
  host.dataset.av = want;
  host.dataset.kind = kind;
  return drawn;
}

// The letters drawn for an inbox without an avatar: those of its name, else
// those of its agent id.
export function lettersFor(inbox) {
  if (!isObj(inbox)) return '?';
  const name = typeof inbox.name === 'string' ? inbox.name : '';
  const fromName = name ? monogramOf(name) : '?';
  return fromName !== '?' ? fromName : monogramOf(inbox.agent);
}
