// A check of a laid-out page, run inside it (by Playwright's evaluate in the
// browser tests, as source text in the real window's web view by the app
// tests): every control under `selector` can be seen whole and pressed, and
// no control or line of text is drawn over another.
//
// - Seen whole: the control, brought into view the way a person could
//   (scrolling only boxes that scroll: overflow auto or scroll), lies inside
//   the window and inside every box that clips it.
// - Pressed: the point at the middle of its visible part hits the control
//   itself (or something inside it), not something drawn on top.
// - Not drawn over: the visible parts of two controls, or of a control and
//   a text line that is not inside it, do not cross by more than a pixel
//   (text hidden from readers, such as a mirror under a text box, aside).
//
// `required` lists selectors of controls that must be among them, shown.
// Answers a list of faults, each a short text naming the elements; empty
// when the layout is sound. Scroll positions are put back afterwards.
// Self-contained: the function is sent to the page as text.
export function layoutFaults(selector, required = []) {
  const root = document.querySelector(selector);
  if (!root) return [`nothing matches ${selector}`];
  const faults = [];
  const SLACK = 1;

  const name = (el) => {
    const label = el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.getAttribute('title')
      || (el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40);
    const cls = typeof el.className === 'string' && el.className ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    return `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${cls} "${label}"`;
  };

  const shown = (el) => {
    if (!el.isConnected || el.closest('[hidden]')) return false;
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.display === 'none' || cs.visibility === 'hidden' || cs.visibility === 'collapse') return false;
      if (Number(cs.opacity) === 0) return false;
    }
    const r = el.getBoundingClientRect();
    // Invisible helpers (a file input of 1 by 1 px, screen-reader text) are
    // not controls a person sees.
    return r.width > 2 && r.height > 2;
  };

  // The boxes that clip `el`, nearest first, with whether a person can
  // scroll them.
  const clippers = (el) => {
    const out = [];
    for (let e = el.parentElement; e && e !== document.documentElement; e = e.parentElement) {
      const cs = getComputedStyle(e);
      const ox = cs.overflowX;
      const oy = cs.overflowY;
      if (ox === 'visible' && oy === 'visible') continue;
      out.push({ el: e, scrolls: /auto|scroll/.test(ox) || /auto|scroll/.test(oy) });
    }
    return out;
  };

  const clipBox = (e) => {
    const r = e.getBoundingClientRect();
    const left = r.left + e.clientLeft;
    const top = r.top + e.clientTop;
    return { left, top, right: left + e.clientWidth, bottom: top + e.clientHeight };
  };

  const cut = (a, b) => ({
    left: Math.max(a.left, b.left), top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom),
  });
  const viewport = () => ({ left: 0, top: 0, right: innerWidth, bottom: innerHeight });

  // The part of `el` (or of a rectangle of it) a person sees where it
  // stands now.
  const visiblePart = (el, rect = el.getBoundingClientRect()) => {
    let v = cut({ left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom }, viewport());
    for (const c of clippers(el)) v = cut(v, clipBox(c.el));
    return v;
  };
  const area = (r) => Math.max(0, r.right - r.left) * Math.max(0, r.bottom - r.top);

  const scrollers = [...root.querySelectorAll('*'), root, ...(() => {
    const up = [];
    for (let e = root.parentElement; e; e = e.parentElement) up.push(e);
    return up;
  })()].filter((e) => e.scrollTop || e.scrollLeft || e.scrollHeight > e.clientHeight || e.scrollWidth > e.clientWidth);
  const saved = scrollers.map((e) => [e, e.scrollLeft, e.scrollTop]);
  const restore = () => {
    for (const [e, l, t] of saved) {
      e.scrollLeft = l;
      e.scrollTop = t;
    }
  };

  const controls = [...root.querySelectorAll('button, input:not([type="hidden"]), textarea, select, a[href], [tabindex]:not([tabindex="-1"])')]
    .filter(shown);
  for (const sel of required) {
    if (!controls.some((el) => el.matches(sel))) faults.push(`no ${sel} is shown`);
  }

  // Lines of text outside the controls: each text node's line boxes.
  const texts = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.data.trim()) continue;
    const host = n.parentElement;
    // A mirror drawn under a text box on purpose is hidden from readers.
    if (!host || !shown(host) || host.closest('button, a[href], [role="button"], [aria-hidden="true"]')) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    for (const r of range.getClientRects()) {
      if (r.width > 1 && r.height > 1) texts.push({ host, rect: r, text: n.data.trim().slice(0, 30) });
    }
  }

  try {
    // Drawn over: the visible parts where things stand now.
    const parts = controls.map((el) => ({ el, v: visiblePart(el), label: name(el) }));
    for (let i = 0; i < parts.length; i++) {
      const a = parts[i];
      if (area(a.v) === 0) continue;
      for (let j = i + 1; j < parts.length; j++) {
        const b = parts[j];
        if (a.el.contains(b.el) || b.el.contains(a.el) || area(b.v) === 0) continue;
        const x = cut(a.v, b.v);
        if (x.right - x.left > SLACK && x.bottom - x.top > SLACK) faults.push(`${a.label} and ${b.label} overlap`);
      }
      for (const t of texts) {
        if (a.el.contains(t.host)) continue;
        const tv = visiblePart(t.host, t.rect);
        const x = cut(a.v, tv);
        if (x.right - x.left > SLACK && x.bottom - x.top > SLACK) faults.push(`${a.label} and the text "${t.text}" overlap`);
      }
    }

    // Seen whole and pressed, each brought into view on its own.
    for (const el of controls) {
      restore();
      const fixed = clippers(el).filter((c) => !c.scrolls).map((c) => [c.el, c.el.scrollLeft, c.el.scrollTop]);
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const moved = fixed.some(([e, l, t]) => e.scrollLeft !== l || e.scrollTop !== t);
      if (moved) {
        faults.push(`${name(el)} is only in view when a box that cannot scroll is scrolled`);
        continue;
      }
      const r = el.getBoundingClientRect();
      const v = visiblePart(el);
      if (v.left > r.left + SLACK || v.top > r.top + SLACK || v.right < r.right - SLACK || v.bottom < r.bottom - SLACK) {
        faults.push(`${name(el)} is cut: ${Math.round(v.right - v.left)}x${Math.round(v.bottom - v.top)} of ${Math.round(r.width)}x${Math.round(r.height)} shows`);
        if (area(v) === 0) continue;
      }
      const hit = document.elementFromPoint((v.left + v.right) / 2, (v.top + v.bottom) / 2);
      if (!hit || (hit !== el && !el.contains(hit) && !(el.labels && [...el.labels].some((l) => l.contains(hit))))) {
        faults.push(`${name(el)} is covered by ${hit ? name(hit) : 'nothing'}`);
      }
    }
  } finally {
    restore();
  }
  return faults;
}

// The check as an expression to evaluate in a page.
export const layoutFaultsIn = (selector, required = []) =>
  `(${layoutFaults.toString()})(${JSON.stringify(selector)}, ${JSON.stringify(required)})`;
