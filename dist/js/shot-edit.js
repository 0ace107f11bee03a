// Screenshot Redactor, editing: drawing boxes with the pointer, adding,
// moving, resizing and removing them with keys, undo and redo, and the
// page-wide keys while the tool is shown. Works on the view's record `s`
// (see shot-view.js).

import { MIN_BOX, rectOf, keyBox, nudgeBox, boxText, boxesWord, keyStep } from './shot-model.js';

// Announcements: the region is emptied first and set on the next frame, so
// a repeat is heard.
export function announce(s, text) {
  if (s.sayFrame) cancelAnimationFrame(s.sayFrame);
  s.live.textContent = '';
  s.sayFrame = requestAnimationFrame(() => {
    s.sayFrame = 0;
    s.live.textContent = text;
  });
}

function addOp(s, r) {
  const op = { type: s.mode, x: r.x, y: r.y, w: r.w, h: r.h };
  if (s.mode === 'pix') op.size = s.pixelSize;
  s.ops.push(op);
  s.redo = [];
  return op;
}

// A point of the pointer event in image pixels, clamped to the image.
function imagePoint(s, e) {
  const r = s.overlay.getBoundingClientRect();
  const fx = r.width > 0 ? (e.clientX - r.left) / r.width : 0;
  const fy = r.height > 0 ? (e.clientY - r.top) / r.height : 0;
  return {
    x: Math.min(Math.max(fx * s.w, 0), s.w),
    y: Math.min(Math.max(fy * s.h, 0), s.h),
  };
}

export function onPointerDown(s, e) {
  if (!s.source || e.button !== 0) return;
  e.preventDefault();
  s.overlay.focus({ preventScroll: true });
  try {
    s.overlay.setPointerCapture(e.pointerId);
  } catch (err) {
    // The drag still follows moves over the image.
  }
  const p = imagePoint(s, e);
  s.drag = { start: p, rect: rectOf(p, p), pointerId: e.pointerId };
  s.selected = null;
  s.repaintOverlay();
}

export function onPointerMove(s, e) {
  if (!s.drag || e.pointerId !== s.drag.pointerId) return;
  s.drag.rect = rectOf(s.drag.start, imagePoint(s, e));
  s.repaintOverlay();
}

export function onPointerEnd(s, e) {
  if (!s.drag || e.pointerId !== s.drag.pointerId) return;
  if (e.type === 'pointerup') s.drag.rect = rectOf(s.drag.start, imagePoint(s, e));
  const r = s.drag.rect;
  s.drag = null;
  if (r.w >= MIN_BOX && r.h >= MIN_BOX) {
    addOp(s, r);
    s.repaint();
  } else {
    s.repaintOverlay();
  }
}

const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

export function onImageKey(s, e) {
  if (!s.source || e.metaKey || e.ctrlKey || e.altKey) return;
  const sel = s.selected !== null ? s.ops[s.selected] : null;
  if (e.key === 'Enter') {
    e.preventDefault();
    const op = addOp(s, keyBox(s.w, s.h));
    s.selected = s.ops.length - 1;
    s.repaint();
    announce(s, `Added. ${boxText(op)}. Arrow keys move it, Shift and arrow keys resize it.`);
  } else if (ARROWS[e.key] && sel) {
    e.preventDefault();
    const step = keyStep(s.scale);
    const [dx, dy] = ARROWS[e.key];
    const moved = nudgeBox(sel, dx * step, dy * step, e.shiftKey, s.w, s.h);
    s.ops[s.selected] = moved;
    s.redo = [];
    s.repaint();
    announce(s, boxText(moved));
  } else if ((e.key === 'Delete' || e.key === 'Backspace') && sel) {
    e.preventDefault();
    s.ops.splice(s.selected, 1);
    s.selected = null;
    s.redo = [];
    s.repaint();
    announce(s, `Box removed. ${boxesWord(s.ops.length)} left.`);
  } else if (e.key === 'Escape' && sel) {
    e.preventDefault();
    e.stopPropagation();
    s.selected = null;
    s.repaintOverlay();
    announce(s, 'No box selected.');
  }
}

export function undo(s) {
  if (!s.ops.length) return;
  s.redo.push(s.ops.pop());
  s.selected = null;
  s.repaint();
}

export function redoOp(s) {
  if (!s.redo.length) return;
  s.ops.push(s.redo.pop());
  s.selected = null;
  s.repaint();
}

export function removeAll(s) {
  s.ops = [];
  s.redo = [];
  s.selected = null;
  s.repaint();
}

function inField(t) {
  if (!(t instanceof Element)) return false;
  return !!t.closest('input, textarea, select, [role="textbox"], [role="listbox"], [contenteditable=""], [contenteditable="true"]');
}

// Keys on the whole page while the tool is shown, outside text fields.
export function onPageKey(s, e) {
  if (e.defaultPrevented || inField(e.target)) return;
  const k = e.key.toLowerCase();
  if ((e.ctrlKey || e.metaKey) && !e.altKey && k === 'z') {
    if (!s.source) return;
    e.preventDefault();
    if (e.shiftKey) redoOp(s);
    else undo(s);
  } else if (!e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey && (k === 'b' || k === 'p')) {
    e.preventDefault();
    s.setMode(k === 'b' ? 'black' : 'pix');
  }
}
