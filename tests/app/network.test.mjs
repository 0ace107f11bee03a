// Nothing leaves the machine from the web view: a clicked http:// link (which
// the navigation rule refuses), a preconnect, a DNS prefetch and a prefetch
// reach neither a server nor a resolver. The test program runs in a mount
// namespace of its own whose /etc/resolv.conf names a loopback address where
// this test logs every query; a loopback listener logs every connection.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { createServer } from 'node:net';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, startHarness, tempHome, hasBuilt, harnessPath, until, x, sleep, findWindows, geometry } from './app-helpers.mjs';

// A resolver of our own needs a mount namespace, which needs root.
function namespaceSkip() {
  if (!hasBuilt(harnessPath)) return `no test program at ${harnessPath}`;
  try {
    execFileSync('unshare', ['-m', 'true'], { stdio: 'ignore', timeout: 5000 });
    return false;
  } catch {
    return 'no mount namespace (needs root and unshare)';
  }
}
const skip = namespaceSkip();

let display;
let home;
let app;
let dns;
let tcp;
const queries = [];
const connections = [];
const tag = `zelk${process.pid}`;

// The question's name of a DNS query packet.
function questionName(packet) {
  const labels = [];
  let i = 12;
  while (i < packet.length && packet[i] !== 0 && labels.length < 64) {
    const len = packet[i];
    labels.push(packet.subarray(i + 1, i + 1 + len).toString('latin1'));
    i += len + 1;
  }
  return labels.join('.');
}

before(async () => {
  if (skip) return;
  home = tempHome();
  // A loopback address of its own, so parallel runs do not meet.
  const resolver = `127.53.${(process.pid >> 8) & 255}.${(process.pid & 255) || 1}`;
  dns = createSocket('udp4');
  dns.on('message', (msg) => queries.push(questionName(msg)));
  await new Promise((res, rej) => {
    dns.once('error', rej);
    dns.bind(53, resolver, res);
  });
  tcp = createServer((socket) => {
    connections.push(socket.remoteAddress);
    socket.destroy();
  });
  await new Promise((res) => tcp.listen(0, '127.0.0.1', res));
  const conf = join(home.dir, 'resolv.conf');
  writeFileSync(conf, `nameserver ${resolver}\noptions timeout:1 attempts:1\n`);

  display = await startDisplay();
  const wrapper = ['unshare', '-m', 'sh', '-c', 'mount --bind "$0" /etc/resolv.conf && exec "$@"', conf];
  app = startHarness(display, home.dir, {}, undefined, wrapper);
  await app.loaded();
});

after(async () => {
  if (app) await app.stop();
  if (display) await display.stop();
  dns?.close();
  tcp?.close();
  if (home) await home.remove();
});

test('the test resolver sees what the test program looks up', { skip }, async () => {
  // The namespace works: a lookup by the program's own process reaches the
  // log (the page cannot look anything up itself).
  await x(display, 'unshare', ['-m', 'sh', '-c',
    `mount --bind "$0" /etc/resolv.conf && getent hosts ${tag}-check.invalid || true`, join(home.dir, 'resolv.conf')]);
  await until(() => queries.some((q) => q.startsWith(`${tag}-check.`)), 'the check query', 5000);
});

test('a clicked http link, a preconnect and prefetches reach neither a server nor a resolver', { skip }, async () => {
  const port = tcp.address().port;
  const remote = (what) => `http://${tag}-${what}.example.com:${port}/`;
  const local = `http://127.0.0.1:${port}/`;
  await app.js(`
    const add = (rel, href) => {
      const l = document.createElement('link');
      l.rel = rel;
      l.href = href;
      document.head.append(l);
    };
    add('preconnect', ${JSON.stringify(remote('preconnect'))});
    add('preconnect', ${JSON.stringify(local)});
    add('dns-prefetch', ${JSON.stringify(remote('dns'))});
    add('prefetch', ${JSON.stringify(remote('prefetch') + 'next.html')});
    for (const [id, href] of [['probe-remote', ${JSON.stringify(remote('link'))}], ['probe-local', ${JSON.stringify(local)}]]) {
      const a = document.createElement('a');
      a.id = id;
      a.href = href;
      a.textContent = id;
      a.style.cssText = 'display:block;font-size:20px;padding:8px';
      document.querySelector('main').append(a);
    }
    return true`);
  const [win] = await until(async () => {
    const found = await findWindows(display, 'Zelkwork');
    return found.length && found;
  }, 'the window');
  const g = await geometry(display, win);
  for (const id of ['probe-remote', 'probe-local']) {
    const r = await app.js(`const r = document.getElementById('${id}').getBoundingClientRect(); return [r.x + 10, r.y + r.height / 2]`);
    await x(display, 'xdotool', ['mousemove', String(Math.round(g.x + r[0])), String(Math.round(g.y + r[1])), 'click', '1']);
  }
  // Give every path its time: the resolver's timeout is one second.
  await sleep(3000);
  // The page stayed where it was.
  assert.match(await app.js('return location.href'), /^zelk:\/\/localhost\//);
  assert.deepEqual(queries.filter((q) => q.startsWith(`${tag}-`) && !q.startsWith(`${tag}-check.`)), []);
  assert.deepEqual(connections, []);
});
