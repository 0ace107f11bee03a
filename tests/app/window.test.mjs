// The panel's window state across runs, driven from outside on a private
// X server with openbox: a moved and resized floating panel opens where it
// was left, and a docked panel dragged into the far third of the screen
// docks again on the other side.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, startProduct, tempHome, hasBuilt, productPath, until, x, sleep, findWindows, geometry, colours } from './app-helpers.mjs';

const skip = !hasBuilt(productPath) && `no product binary at ${productPath}`;
let display;

before(async () => {
  if (skip) return;
  display = await startDisplay();
});

after(async () => {
  if (display) await display.stop();
});

async function launch(home) {
  const app = startProduct(display, home.dir);
  const [win] = await until(async () => {
    const found = await findWindows(display, 'Zelkwork');
    return found.length === 1 && found;
  }, 'the Zelkwork window', 30000);
  return { app, win };
}

const stateFile = (home) => join(home.dir, 'data', 'app.zelkwork', 'window-state.json');
const readState = (home) => JSON.parse(readFileSync(stateFile(home), 'utf8'));

// The geometry once it has stopped changing.
async function settled(win, timeout = 10000) {
  let last = null;
  return until(async () => {
    const g = await geometry(display, win);
    const same = last && JSON.stringify(g) === JSON.stringify(last);
    last = g;
    return same && g;
  }, 'the window to settle', timeout, 300);
}

test('a moved and resized panel opens where it was left', { skip }, async () => {
  const home = tempHome();
  try {
    let { app, win } = await launch(home);
    await settled(win);
    await x(display, 'xdotool', ['windowmove', '--sync', win, '50', '60']).catch(() => {});
    await x(display, 'xdotool', ['windowsize', '--sync', win, '800', '600']).catch(() => {});
    await until(async () => {
      const g = await geometry(display, win);
      return g.x === 50 && g.y === 60 && g.width === 800 && g.height === 600;
    }, 'the window at 50,60 sized 800x600');
    // Written by the saver shortly after, and once more at exit.
    await until(() => {
      try {
        const f = readState(home).floatFrame;
        return f && f.x === 50 && f.y === 60 && f.w === 800 && f.h === 600;
      } catch {
        return false;
      }
    }, 'the saved frame', 10000, 200);
    await x(display, 'xdotool', ['windowactivate', '--sync', win]).catch(() => {});
    await x(display, 'xdotool', ['key', 'ctrl+q']);
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    assert.deepEqual(readState(home).floatFrame, { x: 50, y: 60, w: 800, h: 600 });

    ({ app, win } = await launch(home));
    const g = await settled(win);
    assert.deepEqual(g, { x: 50, y: 60, width: 800, height: 600 });
    await app.stop();
  } finally {
    await home.remove();
  }
});

test('a docked panel dragged into the far third docks on the other side', { skip }, async () => {
  const home = tempHome();
  try {
    mkdirSync(join(home.dir, 'data', 'app.zelkwork'), { recursive: true, mode: 0o700 });
    writeFileSync(stateFile(home), JSON.stringify({ layout: 'dock', prevLayout: 'float' }));
    const { app, win } = await launch(home);
    // Xvfb's screen is 1600 by 1000 and openbox keeps no panel: docked on
    // the right, 16 in from the edges, 460 wide.
    const right = { x: 1124, y: 16, width: 460, height: 968 };
    assert.deepEqual(await settled(win), right);
    // The page has booted once the window holds more than a few colours.
    await until(async () => (await colours(display, right)) > 50, 'the painted page', 30000, 250);

    // The header's wordmark is part of the drag region: press there and
    // drag the panel until the pointer is in the left third.
    const from = { x: right.x + 20, y: right.y + 24 };
    await x(display, 'xdotool', ['mousemove', String(from.x), String(from.y)]);
    await x(display, 'xdotool', ['mousedown', '1']);
    await sleep(700);
    for (let i = 1; i <= 20; i++) {
      await x(display, 'xdotool', ['mousemove', String(from.x - i * 50), String(from.y + i * 5)]);
      await sleep(30);
    }
    // Held still a while: nothing settles while the button is down.
    await sleep(600);
    const held = await geometry(display, win);
    assert.ok(held.x < 300, `moved with the pointer: ${JSON.stringify(held)}`);
    await x(display, 'xdotool', ['mouseup', '1']);

    const left = { x: 16, y: 16, width: 460, height: 968 };
    await until(async () => JSON.stringify(await geometry(display, win)) === JSON.stringify(left),
      'the panel docked on the left', 10000, 100);
    await until(() => {
      try {
        return readState(home).dock?.side === 'left';
      } catch {
        return false;
      }
    }, 'the saved dock side', 10000, 200);
    assert.equal(readState(home).layout, 'dock');
    await app.stop();
  } finally {
    await home.remove();
  }
});
