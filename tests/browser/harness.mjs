// Browser test harness: serves dist/ on 127.0.0.1 with the production content
// security policy, drives Debian's Chromium through playwright-core, and
// injects a scripted bridge into the page before it boots.

import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '..', '..');
export const DIST = path.join(ROOT, 'dist');
export const BUILD = path.join(ROOT, 'build');

export const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; font-src 'self'; connect-src ipc:; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'";

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

// Serves `root` on 127.0.0.1 on a free port. Every response carries the CSP.
export async function startServer(root = DIST) {
  const server = http.createServer(async (req, res) => {
    const send = (status, type, body) => {
      res.writeHead(status, { 'Content-Type': type, 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' });
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    if (req.method !== 'GET' && req.method !== 'HEAD') return send(405, 'text/plain', 'method not allowed');
    let rel;
    try {
      rel = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch (e) {
      return send(400, 'text/plain', 'bad path');
    }
    if (rel === '/') rel = '/index.html';
    const file = path.resolve(root, `.${rel}`);
    const type = MIME[path.extname(file)];
    if (!file.startsWith(root + path.sep) || !type) return send(404, 'text/plain', 'not found');
    try {
      const stat = await fs.lstat(file);
      if (!stat.isFile()) return send(404, 'text/plain', 'not found');
      return send(200, type, await fs.readFile(file));
    } catch (e) {
      return send(404, 'text/plain', 'not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

// Playwright gives each launch a fresh temporary user-data folder.
export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Runs in the page before anything else: a scripted bridge at
// window.__ZELK_BRIDGE__, a log of its calls, window.__emit(event, payload)
// to push native events, saved local storage, and a note of the theme the
// root element carried when the first stylesheet arrived.
function pageSetup(cfg) {
  const calls = [];
  const listeners = {};
  window.__bridgeCalls = calls;
  window.__emit = (event, payload) => {
    for (const cb of listeners[event] || []) cb(payload);
  };
  window.__snapshotAsked = null;
  const later = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms));
  const answer = (name, value) => async (...args) => {
    calls.push({ name, args, at: performance.now() });
    return value;
  };

  if (cfg.storage) {
    for (const [k, v] of Object.entries(cfg.storage)) localStorage.setItem(k, v);
  }

  window.__firstSheetTheme = null;
  new MutationObserver((records, obs) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.nodeName === 'LINK' && window.__firstSheetTheme === null) {
          window.__firstSheetTheme = document.documentElement.getAttribute('data-theme');
          obs.disconnect();
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });

  // The shell's own IPC object instead of a ready bridge: the page then
  // builds its native bridge over it, as in the real window.
  if (cfg.ipc) {
    const callbacks = new Map();
    let nextHandle = 1;
    let nextEvent = 1;
    const ipcCalls = [];
    window.__ipcCalls = ipcCalls;
    window.__ipcEmit = (event, payload) => {
      for (const c of ipcCalls) {
        if (c.cmd === 'shell_event_listen' && c.args.event === event && callbacks.has(c.args.handler)) {
          callbacks.get(c.args.handler)({ event, id: c.eventId, payload });
        }
      }
    };
    window.__ZELK_IPC__ = Object.freeze({
      invoke(cmd, args) {
        const call = { cmd, args };
        ipcCalls.push(call);
        if (cmd === 'shell_event_listen') {
          call.eventId = nextEvent++;
          return Promise.resolve(call.eventId);
        }
        const a = (cfg.ipc.answers || {})[cmd];
        if (a === undefined) return Promise.reject(`command ${cmd} not allowed`);
        return Promise.resolve(a);
      },
      transformCallback(fn) {
        const id = nextHandle++;
        callbacks.set(id, fn);
        return id;
      },
    });
    return;
  }

  if (cfg.injectBridge === false) return;

  const nativeState = cfg.nativeState || {
    ok: true, layout: 'float', prevLayout: 'float', reduceTransparency: false, increaseContrast: false,
    reduceMotion: false, vibrancyActive: false, shortcut: 'Control+Shift+H', shortcutError: null, barEdge: null,
  };
  const bridge = {
    isNative: true,
    readClipboardText: answer('readClipboardText', { ok: false, reason: 'empty' }),
    writeClipboardText: answer('writeClipboardText', { ok: true }),
    writeClipboardPng: answer('writeClipboardPng', { ok: true }),
    saveFile: answer('saveFile', { ok: true }),
    async getNativeState() {
      calls.push({ name: 'getNativeState', args: [], at: performance.now() });
      return later(cfg.nativeStateDelayMs || 0, nativeState);
    },
    async setLayout(layout, opts) {
      const args = opts && opts.otherSide ? [layout, 'otherSide'] : [layout];
      calls.push({ name: 'setLayout', args, at: performance.now() });
      return { ok: true, layout, prevLayout: 'float', barEdge: null, deferred: false };
    },
    restoreFromShrink: answer('restoreFromShrink', { ok: true, layout: 'float' }),
    barPress: answer('barPress', { ok: false }),
    animReady: answer('animReady', { ok: true }),
    closePanel: answer('closePanel', { ok: true }),
    async setShortcut(acc) {
      calls.push({ name: 'setShortcut', args: [acc], at: performance.now() });
      return { ok: true, shortcut: acc };
    },
    async setAppearanceMode(mode) {
      calls.push({ name: 'setAppearanceMode', args: [mode], at: performance.now() });
      return { ok: true, mode, effective: mode === 'light' ? 'light' : 'dark' };
    },
    on(event, cb) {
      calls.push({ name: 'on', args: [event], at: performance.now() });
      (listeners[event] ||= []).push(cb);
      return () => {
        listeners[event] = (listeners[event] || []).filter((x) => x !== cb);
      };
    },
    agentInbox: null,
  };
  if (cfg.updater !== false) bridge.checkForUpdates = answer('checkForUpdates', { ok: true, started: true });
  else delete bridge.checkForUpdates;
  if (cfg.store) {
    const snapshot = cfg.store.snapshot || {
      available: true, reason: null, error: null, generation: 1, runners: [],
      inboxes: [{ agent: 'helper', name: 'Helper', avatar: null, parked: false, hotkey: null, digit: '1', runBy: 'me', error: null, queue: [4, 5], items: [4, 5].map((id) => ({ id, title: `Query ${id}`, timestamp: '2026-01-01T00:00:00Z', sha256: '0'.repeat(64), byteLength: 9, queued: true, pinned: false, runId: null, state: 'waiting', step: null })), runs: [] }],
      saved: [], root: null, agentsPath: null,
    };
    bridge.agentInbox = {
      async snapshot() {
        window.__snapshotAsked = performance.now();
        calls.push({ name: 'agentInbox.snapshot', args: [], at: performance.now() });
        return later(cfg.store.delayMs || 0, snapshot);
      },
      onChanged: (cb) => bridge.on('agent-inbox-changed', cb),
    };
  }
  window.__ZELK_BRIDGE__ = bridge;
}

// Where a page's still clock stands (see openPage).
const STILL_AT_MS = 60000;

// Opens the page in a fresh context. Records every request and every
// security-policy violation. `routes` maps a path to a module body that
// replaces the served file (to make one view fail, for example); `delays`
// maps a path to the milliseconds its answer is held back, `gates` to a
// promise it is held back until (for a test that must act while a module is
// still on its way). With `booted`
// false it returns once the document is parsed, waiting neither for the
// end of boot nor for the load event (which also waits for the modules the
// page preloads). With `stillClock` the page's time stands still from before
// it starts until the test moves it on (page.clock).
export async function openPage(browser, server, cfg = {}, {
  routes = {}, delays = {}, gates = {}, booted = true, viewport = { width: 1040, height: 680 }, colorScheme = 'dark',
  stillClock = false,
} = {}) {
  const context = await browser.newContext({ viewport, colorScheme });
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(String(e)));
  for (const [p, body] of Object.entries(routes)) {
    await page.route(`${server.origin}${p}`, (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript', body }));
  }
  for (const [p, ms] of Object.entries(delays)) {
    await page.route(`${server.origin}${p}`, async (route) => {
      await new Promise((resolve) => setTimeout(resolve, ms));
      await route.fallback();
    });
  }
  for (const [p, gate] of Object.entries(gates)) {
    await page.route(`${server.origin}${p}`, async (route) => {
      await gate;
      await route.fallback();
    });
  }
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.addInitScript(pageSetup, cfg);
  if (stillClock) {
    // The installed clock runs on until it is paused: pause it far enough
    // ahead that it cannot have passed that time already on a busy machine.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(STILL_AT_MS);
  }
  await page.goto(`${server.origin}/index.html`, { waitUntil: booted ? 'load' : 'domcontentloaded' });
  if (booted) await page.waitForFunction(() => document.documentElement.getAttribute('data-booted') === 'true');
  return { context, page, requests, errors };
}

export async function screenshot(page, name) {
  await fs.mkdir(BUILD, { recursive: true });
  await page.screenshot({ path: path.join(BUILD, name) });
}

// The page server and the browser that one test file shares.
export async function openServerAndBrowser() {
  return { server: await startServer(), browser: await launchBrowser() };
}

export async function closeServerAndBrowser({ server, browser }) {
  await browser?.close();
  await server?.close();
}
