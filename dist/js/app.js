// The main module: boots the page. It picks the bridge, loads the settings,
// and starts loading the panel and the tool it opens on side by side (the
// tool's module is the page's largest), then starts the panel.

import { getBridge } from './bridge.js';
import { createSettings } from './settings.js';
import { TOOL_MODULES } from './constants.js';
import { initialState } from './panel-state.js';

async function boot() {
  const bridge = getBridge();
  const store = createSettings();
  // Fetched now, the module is ready when the panel builds the tool; a
  // failure shows there as the tool's placeholder.
  const first = TOOL_MODULES[initialState(store.settings.shell.tool).tool];
  if (first) import(first).catch(() => {});
  const { startPanel } = await import('./panel.js');
  await startPanel(bridge, store);
  document.documentElement.setAttribute('data-booted', 'true');
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => {
    boot();
  });
} else {
  boot();
}
