// Shared steps of the Pre-Run browser tests.

// Puts text into the box as a paste does, so the check runs at once.
export async function paste(page, text) {
  await page.evaluate((t) => {
    const ta = document.querySelector('.pr-ta');
    ta.focus();
    ta.value = t;
    ta.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: null }));
  }, text);
}

export const modeBtn = (m) => `.pr-modes .b[data-mode="${m}"]`;

export const visible = (page, sel) =>
  page.$eval(sel, (el) => !el.hidden && el.getClientRects().length > 0);

// Two animation frames: whatever a view placed on the next frame is there.
export const frames = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
