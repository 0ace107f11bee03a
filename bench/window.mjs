// Window motions and the idle window layer, on a private Xvfb with openbox:
// build/zelk_window_probe docks the product's panel and moves it from side
// to side ten times, then idles. Prints the time between the frame changes
// the window system reported during the motions (median, 95th percentile,
// largest; the design asks for a median of 15 to 18 ms and none over 50 ms)
// and the processor time each thread used while idle (the state saver has
// a thread of its own; the window layer's other work runs on the main
// thread).
//   node bench/window.mjs [--idle SECONDS] [--build DIR]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { arg } from './cli.mjs';
import { startDisplay } from '../tests/app/app-helpers.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const idle = Math.max(1, Number(arg('--idle', 30)) || 30);
const probe = path.resolve(root, arg('--build', 'build'), 'zelk_window_probe');
if (!fs.existsSync(probe)) {
  console.error(`no ${probe}: build it first (make build)`);
  process.exit(2);
}

const display = await startDisplay();
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-window-bench-'));
let out = '';
try {
  const child = spawn(probe, [String(idle)], {
    env: {
      ...process.env,
      DISPLAY: display.name,
      HOME: tmp,
      XDG_DATA_HOME: path.join(tmp, 'data'),
      XDG_CACHE_HOME: path.join(tmp, 'cache'),
      XDG_CONFIG_HOME: path.join(tmp, 'config'),
      XDG_RUNTIME_DIR: tmp,
      AGENT_INBOX_DATA_ROOT: path.join(tmp, 'inbox'),
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  child.stdout.on('data', (d) => { out += d; });
  const timer = setTimeout(() => child.kill('SIGKILL'), (idle + 90) * 1000);
  await new Promise((r) => child.once('exit', r));
  clearTimeout(timer);
} finally {
  await display.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
}

const line = out.split('\n').find((l) => l.startsWith('{'));
if (!line) {
  console.error('the probe printed no figures');
  process.exit(1);
}
const result = JSON.parse(line);
if (result.failed) {
  console.error('the page did not load');
  process.exit(1);
}
const steps = result.motions.flat().sort((a, b) => a - b);
const at = (q) => steps[Math.min(steps.length - 1, Math.floor(q * steps.length))];
const f = (v) => v.toFixed(1);
console.log(`dock motions: ${result.motions.length}, frame changes per motion: ${result.motions.map((m) => m.length + 1).join(' ')}`);
console.log(`time between steps: median ${f(at(0.5))} ms, 95th percentile ${f(at(0.95))} ms, largest ${f(steps[steps.length - 1])} ms`);
console.log(`idle for ${f(result.idleSeconds)} s: ${f(result.idleCpuMs)} ms of processor time in all threads`);
for (const t of result.threads.filter((t) => t.cpuMs > 0 || t.thread.endsWith('state-saver')).sort((a, b) => b.cpuMs - a.cpuMs))
  console.log(`  ${t.thread}: ${f(t.cpuMs)} ms`);
