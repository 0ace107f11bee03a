// Agent avatars: the icon drawings, the keys, painting a host only when what
// it shows changes, and the letters of an inbox without an avatar.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeDom } from './fake-dom.mjs';
import {
  ICONS, ICON_PATHS, AVATAR_PX, iconSvg, avatarKey, paintAvatar, lettersFor,
} from '../../dist/js/agent-avatar.js';

before(() => {
  installFakeDom();
  document.createElementNS = (ns, tag) => Object.assign(document.createElement(tag), { namespaceURI: ns });
});

const host = () => document.createElement('span');
const SRC = `data:image/png;base64,${'A'.repeat(100)}QUJDREVGR0hJSktMTU5PUFFSU1RVVldY`;

describe('icons', () => {
  test('every icon name has a line drawing, and the drawing is a 16-unit svg', () => {
    assert.equal(ICONS.length, 12);
    assert.deepEqual(Object.keys(ICON_PATHS).sort(), [...ICONS].sort());
    for (const name of ICONS) {
      const svg = iconSvg(name, 14);
      assert.equal(svg.namespaceURI, 'http://www.w3.org/2000/svg');
      assert.deepEqual(
        [svg.attributes.width, svg.attributes.height, svg.attributes.viewBox, svg.attributes.fill],
        ['14', '14', '0 0 16 16', 'none'],
      );
      assert.deepEqual(
        [svg.attributes.stroke, svg.attributes['stroke-width'], svg.attributes['stroke-linecap'], svg.attributes['stroke-linejoin']],
        ['currentColor', '1.4', 'round', 'round'],
      );
      assert.deepEqual([svg.attributes['aria-hidden'], svg.attributes.focusable], ['true', 'false']);
      assert.deepEqual(svg.childNodes.map((p) => p.attributes.d), ICON_PATHS[name]);
    }
    assert.equal(iconSvg('people').childNodes.length, 4);
    assert.equal(iconSvg('spark').attributes.width, '16');
  });

  test('an unknown name gives an empty drawing, never one of the object prototype', () => {
    for (const name of ['Star', 'nope', '', 'constructor', '__proto__', undefined]) {
      const svg = iconSvg(name);
      assert.equal(svg.childNodes.length, 0, String(name));
      assert.equal(svg.attributes.width, '16');
    }
  });
});

test('avatar keys', () => {
  const cases = [
    [null, ''],
    [undefined, ''],
    ['icon', ''],
    [{ kind: 'icon', icon: 'leaf' }, 'icon:leaf'],
    [{ kind: 'monogram', text: 'AB' }, 'monogram:AB'],
    [{ kind: 'image', src: SRC }, `image:${SRC.length}:${SRC.slice(-24)}`],
    [{ kind: 'image' }, ''],
    [{ kind: 'other', text: 'x' }, ''],
  ];
  for (const [avatar, key] of cases) assert.equal(avatarKey(avatar), key, JSON.stringify(avatar));
  assert.equal(SRC.slice(-24), 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldY'.slice(-24));
  // Two pictures of the same length differ in their last characters.
  const other = `${SRC.slice(0, -1)}Z`;
  assert.notEqual(avatarKey({ kind: 'image', src: other }), avatarKey({ kind: 'image', src: SRC }));
  assert.equal(AVATAR_PX, 64);
});

describe('paintAvatar', () => {
  test('each kind of avatar, and the fallback', () => {
    const cases = [
      // avatar, fallback, drawn, kind, what the host holds
      [{ kind: 'icon', icon: 'star' }, 'AB', true, 'icon', (el) => el.childNodes[0].tagName === 'SVG' && el.childNodes[0].attributes.width === '14'],
      [{ kind: 'monogram', text: 'Q7' }, 'AB', true, 'monogram', (el) => el.textContent === 'Q7'],
      [{ kind: 'image', src: SRC }, 'AB', true, 'image', (el) => {
        const img = el.childNodes[0];
        return img.tagName === 'IMG' && img.attributes.src === SRC && img.attributes.alt === ''
          && img.attributes.decoding === 'async' && img.attributes.draggable === 'false';
      }],
      [null, 'AB', false, 'text', (el) => el.textContent === 'AB'],
      [null, '', false, 'text', (el) => el.childNodes.length === 0],
      [null, undefined, false, 'text', (el) => el.childNodes.length === 0],
    ];
    for (const [avatar, fallback, drawn, kind, holds] of cases) {
      const el = host();
      assert.equal(paintAvatar(el, avatar, fallback, { iconSize: 14 }), drawn, JSON.stringify(avatar));
      assert.equal(el.dataset.kind, kind);
      assert.equal(el.dataset.av, avatarKey(avatar) || `text:${fallback ?? ''}`);
      assert.ok(holds(el), JSON.stringify(avatar));
      assert.equal(el.childNodes.length <= 1, true);
    }
  });

  test('the same avatar twice leaves the drawn element in place', () => {
    const el = host();
    paintAvatar(el, { kind: 'image', src: SRC }, 'AB');
    const img = el.childNodes[0];
    assert.equal(paintAvatar(el, { kind: 'image', src: SRC }, 'XY'), true);
    assert.equal(el.childNodes[0], img);
    paintAvatar(el, null, 'AB');
    const text = el.childNodes[0];
    assert.equal(paintAvatar(el, null, 'AB'), false);
    assert.equal(el.childNodes[0], text);
  });

  test('a change of avatar or fallback redraws the host', () => {
    const el = host();
    assert.equal(paintAvatar(el, { kind: 'icon', icon: 'leaf' }, 'AB'), true);
    assert.equal(el.childNodes[0].tagName, 'SVG');
    // From an icon to no avatar: the fallback letters, and false.
    assert.equal(paintAvatar(el, null, 'AB'), false);
    assert.deepEqual([el.textContent, el.dataset.kind, el.childNodes.length], ['AB', 'text', 1]);
    paintAvatar(el, null, 'CD');
    assert.equal(el.textContent, 'CD');
    // Letters equal to the fallback still count as an avatar of their own.
    assert.equal(paintAvatar(el, { kind: 'monogram', text: 'CD' }, 'CD'), true);
    assert.deepEqual([el.dataset.kind, el.dataset.av], ['monogram', 'monogram:CD']);
    paintAvatar(el, { kind: 'icon', icon: 'bolt' }, 'CD', { iconSize: 16 });
    assert.deepEqual([el.childNodes.length, el.childNodes[0].attributes.width], [1, '16']);
  });

  test('agent text enters as a text node', () => {
    const el = host();
    paintAvatar(el, null, '<b>x</b>');
    assert.equal(el.childNodes[0].nodeType, 3);
    assert.equal(el.childNodes[0].data, '<b>x</b>');
  });
});

test('letters of an inbox', () => {
  const cases = [
    [{ agent: 'sql-helper', name: 'Data Desk' }, 'DD'],
    [{ agent: 'sql-helper', name: 'reports' }, 'RE'],
    [{ agent: 'sql-helper', name: 'élan vital' }, 'ÉV'],
    [{ agent: 'sql-helper', name: '' }, 'SH'],
    [{ agent: 'reports' }, 'RE'],
    [{ agent: 'a1', name: '!!' }, 'A1'],
    [{ agent: 'x', name: '***' }, 'X'],
    [null, '?'],
  ];
  for (const [inbox, letters] of cases) assert.equal(lettersFor(inbox), letters, JSON.stringify(inbox));
});
