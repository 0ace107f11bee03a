// The main module: boots the page. It picks the bridge, loads the settings,
// starts loading the tool the panel opens on, then starts the panel.
// The panel's modules come with this module's own imports, fetched side by
// side with it (an import() of the panel here cost one more round of module
// loads before the first paint); the tools stay imported on demand, so the
// page paints without waiting for the others and a tool that fails to load
// fails alone.

import { getBridge } from './bridge.js';
import { createSettings } from './settings.js';
import { TOOL_MODULES } from './constants.js';
import { initialState } from './panel-state.js';
import { startPanel } from './panel.js';

async function boot() {
  const bridge = getBridge();
  const store = createSettings();
  // Fetched now, the module is ready when the panel builds the tool; a
  // failure shows there as the tool's placeholder.
  const first = TOOL_MODULES[initialState(store.settings.shell.tool).tool];
  if (first) import(first).catch(() => {});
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
