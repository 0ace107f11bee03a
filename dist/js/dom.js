// DOM helpers every view builds with. Text always enters the page as text
// nodes or text content, never as markup; styles are set property by
// property (the page's security policy allows no inline style attribute).

export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  if (attrs) {
    for (const [key, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') {
        el.className = value;
      } else if (key === 'text') {
        el.textContent = String(value);
      } else if (key === 'dataset') {
        for (const [k, v] of Object.entries(value)) el.dataset[k] = v;
      } else if (key === 'style') {
        for (const [k, v] of Object.entries(value)) {
          if (k.startsWith('--')) el.style.setProperty(k, v);
          else el.style[k] = v;
        }
      } else if (key.startsWith('on') && typeof value === 'function') {
        el.addEventListener(key.slice(2).toLowerCase(), value);
      } else {
        el.setAttribute(key, value === true ? '' : String(value));
      }
    }
  }
  return append(el, children);
}

export function append(el, children) {
  const walk = (c) => {
    if (c === undefined || c === null || c === false) return;
    if (Array.isArray(c)) {
      for (const x of c) walk(x);
      return;
    }
    if (typeof Node !== 'undefined' && c instanceof Node) el.appendChild(c);
    else el.appendChild(document.createTextNode(String(c)));
  };
  walk(children);
  return el;
}

export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

export function debounce(fn, ms) {
  let timer = null;
  let lastArgs = [];
  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const debounced = (...args) => {
    lastArgs = args;
    stop();
    timer = setTimeout(() => {
      timer = null;
      fn(...lastArgs);
    }, ms);
  };
  debounced.flush = (...args) => {
    stop();
    return fn(...args);
  };
  debounced.cancel = stop;
  return debounced;
}

// Pending next-frame writes of repeated lines, per live region.
const pending = new WeakMap();

const nextFrame = (cb) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : setTimeout(cb, 16);
const cancelFrame = (id) =>
  typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(id) : clearTimeout(id);

export function say(el, text) {
  const line = text ? String(text) : '';
  if (pending.has(el)) {
    cancelFrame(pending.get(el));
    pending.delete(el);
  }
  el.hidden = false;
  el.classList.toggle('say-empty', line === '');
  if (line !== '' && el.textContent === line) {
    // The same line again: empty the region now and write it on the next
    // frame, so screen readers announce it once more.
    el.textContent = '';
    const id = nextFrame(() => {
      pending.delete(el);
      el.textContent = line;
    });
    pending.set(el, id);
    return;
  }
  el.textContent = line;
}

export function liveRegion(el) {
  el.hidden = false;
  if (!el.textContent) el.classList.add('say-empty');
  return el;
}

export function plural(n, word, many) {
  return `${n} ${n === 1 ? word : many || `${word}s`}`;
}

// A tool that has not landed yet: its name under the view contract, so the
// panel boots with every tab.
export function placeholderView(name) {
  const el = h('section', { class: 'view stub-view', 'aria-label': name }, h('h2', { class: 'stub-title', text: name }));
  return {
    el,
    show() {},
    hide() {},
    clearInput() {},
    barInfo: () => null,
    statusText: () => '',
  };
}

// Lets files be dropped on `pane`: it carries `cls` while files hover over it,
// and `take` gets the dropped files as an array. Drags of anything else pass.
export function acceptFileDrops(pane, cls, take) {
  const carriesFiles = (e) => !!(e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'));
  pane.addEventListener('dragover', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    pane.classList.add(cls);
  });
  pane.addEventListener('dragleave', (e) => {
    if (!pane.contains(e.relatedTarget)) pane.classList.remove(cls);
  });
  pane.addEventListener('drop', (e) => {
    pane.classList.remove(cls);
    if (!carriesFiles(e)) return;
    e.preventDefault();
    take(Array.from(e.dataTransfer.files));
  });
}
