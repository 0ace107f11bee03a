// A very small document for testing the DOM helpers in node: elements with
// attributes, class lists, data sets, style properties, listeners and
// children, text nodes, and animation frames run by hand.

class FakeNode {}

class FakeText extends FakeNode {
  constructor(data) {
    super();
    this.nodeType = 3;
    this.data = data;
  }
  get textContent() {
    return this.data;
  }
}

class FakeClassList {
  constructor(el) {
    this.el = el;
  }
  get list() {
    return this.el.className.split(/\s+/).filter(Boolean);
  }
  contains(c) {
    return this.list.includes(c);
  }
  add(c) {
    if (!this.contains(c)) this.el.className = [...this.list, c].join(' ');
  }
  remove(c) {
    this.el.className = this.list.filter((x) => x !== c).join(' ');
  }
  toggle(c, force) {
    const on = force === undefined ? !this.contains(c) : force;
    if (on) this.add(c);
    else this.remove(c);
    return on;
  }
}

class FakeElement extends FakeNode {
  constructor(tag) {
    super();
    this.nodeType = 1;
    this.tagName = tag.toUpperCase();
    this.attributes = {};
    this.className = '';
    this.classList = new FakeClassList(this);
    this.dataset = {};
    this.custom = {};
    const custom = this.custom;
    this.style = {
      custom,
      setProperty(k, v) {
        custom[k] = v;
      },
    };
    this.listeners = {};
    this.childNodes = [];
    this.hidden = false;
  }
  setAttribute(k, v) {
    this.attributes[k] = String(v);
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  dispatch(type) {
    for (const fn of this.listeners[type] || []) fn({ type });
  }
  appendChild(n) {
    this.childNodes.push(n);
    return n;
  }
  removeChild(n) {
    this.childNodes = this.childNodes.filter((x) => x !== n);
    return n;
  }
  get firstChild() {
    return this.childNodes[0] || null;
  }
  get textContent() {
    return this.childNodes.map((n) => n.textContent).join('');
  }
  set textContent(v) {
    this.childNodes = v === '' ? [] : [new FakeText(String(v))];
  }
}

export function installFakeDom() {
  let frames = [];
  let nextFrame = 1;
  const documentElement = new FakeElement('html');
  globalThis.Node = FakeNode;
  globalThis.document = {
    documentElement,
    createElement: (tag) => new FakeElement(tag),
    createTextNode: (data) => new FakeText(data),
  };
  globalThis.requestAnimationFrame = (cb) => {
    const id = nextFrame++;
    frames.push([id, cb]);
    return id;
  };
  globalThis.cancelAnimationFrame = (id) => {
    frames = frames.filter(([x]) => x !== id);
  };
  delete globalThis.matchMedia;
  return {
    runFrames() {
      const run = frames;
      frames = [];
      for (const [, cb] of run) cb();
    },
  };
}
