// The whole program as a user runs it, under a virtual display with a local account service: the time
// from launch to the dashboard's first render (the sign-in screen on a fresh home; the signed-in deck on
// later launches, median of 3), and the resident memory of the hub process and of its web view processes,
// apart, with the dashboard and the tray mini-menu open and 200 trusted phones connected.
// Usage (inside the loopback-only namespace; ports 54321, 1430 and 8788 must be free):
//   scripts/netns-run node bench/web/whole_program.mjs [path to velmoran]   (default: build/test/src/velmoran)
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { newEmail, startAccountService } from '../../web/e2e/account.mjs';
import { tempDir } from '../../web/e2e/harness.mjs';
import { installBrowser, startDisplay, startProgram, until, xdotool } from '../../web/e2e/product.mjs';

const repo = resolve(import.meta.dirname, '../..');
const binary = resolve(process.argv[2] ?? join(repo, 'build/test/src/velmoran'));
const WebSocket = createRequire(join(repo, 'account/package.json'))('ws');

const PHONES = 200;
const RUNS = 3;
const POLL_MS = 20;

const account = await startAccountService();
const home = tempDir('qv-bench-product-');
for (const dir of ['home', 'data', 'config', 'cache', 'rt']) mkdirSync(join(home.dir, dir), { mode: 0o700, recursive: true });
installBrowser(home.dir, newEmail());
const display = await startDisplay();
let program;
const phones = [];

// Launch → the moment the main window's page shows `ready` (polled every POLL_MS through the test socket).
async function timedLaunch(ready) {
  const start = performance.now();
  program = await startProgram({ binary, home: home.dir, display: display.name });
  await until(() => program.evaluate('main', ready), 'first render', { every: POLL_MS });
  return performance.now() - start;
}

const SIGN_IN_SHOWN = `!!document.body && document.body.innerText.includes('Entrar con Google')`;
const DECK_SHOWN = `!!document.querySelector('nav') && document.body.innerText.includes('Principal')`;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Resident memory in MiB of a process (VmRSS), and of all its descendants.
function rssMiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return line ? Number.parseInt(line.split(/\s+/)[1], 10) / 1024 : 0;
}
function descendants(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  const found = [];
  const queue = [root];
  while (queue.length > 0) for (const child of children.get(queue.shift()) ?? []) found.push(child), queue.push(child);
  return found;
}
function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

function phoneToken(i) {
  return `7e1ef0${i.toString(16).padStart(26, '0')}`;
}

function connectPhone(i) {
  return new Promise((ok, fail) => {
    // Each phone from an address of its own, as on a LAN: the hub holds few connections per address
    // before they say hello.
    const ws = new WebSocket('ws://127.0.0.1:1430/ws', { localAddress: `127.0.1.${i + 1}` });
    const guard = setTimeout(() => fail(new Error(`phone ${i}: no state`)), 60_000);
    ws.on('open', () => ws.send(JSON.stringify({ type: 'hello', device_name: `Teléfono ${i + 1}`, device_token: phoneToken(i) })));
    ws.on('message', (data) => {
      if (JSON.parse(String(data)).type === 'state') {
        clearTimeout(guard);
        ok(ws);
      }
    });
    ws.on('error', fail);
    phones.push(ws);
  });
}

try {
  const freshMs = await timedLaunch(SIGN_IN_SHOWN);
  await program.evaluate('main', `[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Entrar con Google')).click()`);
  await until(() => program.evaluate('main', DECK_SHOWN), 'signed in');
  await program.stop();

  // 200 paired phones, stored as pairing stores them: the token's hash only.
  const db = join(home.dir, 'data/com.quorvane.app/velmoran.db');
  const rows = Array.from({ length: PHONES }, (_, i) => {
    const hash = createHash('sha256').update(phoneToken(i)).digest('hex');
    return `('00de71ce-0000-4000-8000-${i.toString(16).padStart(12, '0')}', 'Teléfono ${i + 1}', '${hash}', 1)`;
  });
  execFileSync('sqlite3', [db, `INSERT INTO devices (id, name, token, trusted) VALUES ${rows.join(',')};`]);

  const deckMs = [];
  for (let run = 0; run < RUNS; run++) {
    deckMs.push(await timedLaunch(DECK_SHOWN));
    if (run < RUNS - 1) await program.stop();
  }

  // The tray mini-menu at the corner, then the phones.
  await xdotool(display.name, 'mousemove', String(display.width - 1), String(display.height - 1));
  await until(() => program.evaluate('tray-menu', `document.querySelectorAll('.tray-tab').length >= 2`), 'the tray menu');
  await Promise.all(Array.from({ length: PHONES }, (_, i) => connectPhone(i)));
  await until(() => program.evaluate('tray-menu', 'true'), 'the program still answering');
  // Let both pages finish their first work (fonts, images, change feed) before reading memory: wait until
  // the sum stays put across two readings.
  const webViews = () => descendants(program.pid);
  let last = -1;
  await until(() => {
    const now = Math.round(rssMiB(program.pid) + webViews().reduce((s, p) => s + rssMiB(p), 0));
    const settled = now === last;
    last = now;
    return settled;
  }, 'memory settled', { every: 1000 });

  const hub = rssMiB(program.pid);
  const children = webViews().map((pid) => ({ pid, name: commandOf(pid), mib: rssMiB(pid) }));
  const web = children.reduce((s, c) => s + c.mib, 0);
  console.log(`launch → sign-in screen rendered (fresh home): ${freshMs.toFixed(0)} ms`);
  console.log(`launch → signed-in dashboard rendered (median of ${RUNS}): ${median(deckMs).toFixed(0)} ms [${deckMs.map((m) => m.toFixed(0)).join(', ')}]`);
  console.log(`resident memory, dashboard + tray open, ${PHONES} phones connected:`);
  console.log(`  hub process (velmoran): ${hub.toFixed(1)} MiB`);
  for (const c of children) console.log(`  ${c.name} (${c.pid}): ${c.mib.toFixed(1)} MiB`);
  console.log(`  web view processes together: ${web.toFixed(1)} MiB`);
  console.log(`  total: ${(hub + web).toFixed(1)} MiB`);
  console.log(`load average at the end: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
} finally {
  for (const ws of phones) ws.terminate();
  await program?.stop();
  await display.stop();
  await account.stop();
  home.remove();
}
