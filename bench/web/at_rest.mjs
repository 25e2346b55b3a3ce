// What the hub costs while it waits, beside the floor of its stack (bench/floor/minimal_webview.cpp: one
// wxWebView window on a small static page), all from one run under a virtual display (software GL):
//   - launch → page drawn: the floor's page painted against the hub's sign-in screen shown (fresh home),
//     in interleaved pairs, medians;
//   - idle CPU (CPU-s per minute) and wake-ups per second of the whole process tree: the sign-in screen,
//     then signed in with the dashboard on a deck of 10 pages × 24 buttons and the tray mini-menu opened
//     once and hidden again; and the floor at rest;
//   - proportional memory (PSS, from /proc/*/smaps_rollup) of the hub and every WebKit process it
//     started, summed, in that signed-in state; and the floor's.
// The machine may be shared: every figure is printed with the load average over its measurement.
// Usage (inside the loopback-only namespace; ports 54321, 1430 and 8788 must be free):
//   scripts/netns-run node bench/web/at_rest.mjs [velmoran] [floor_webview]
// AT_REST_PAIRS (default 5) and AT_REST_SECONDS (idle window, default 30) change the run's length;
// AT_REST_LAUNCH_ONLY=1 stops after the launch pairs.
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { newEmail, startAccountService } from '../../web/e2e/account.mjs';
import { installBrowser, startDisplay, startProgram, until } from '../../web/e2e/product.mjs';
import { SIGN_IN_SHOWN, comm, homeFolder, load, memory, read, settled, signInWithDeck, sleep, trayFromCorner, tree } from './hub_session.mjs';

const repo = resolve(import.meta.dirname, '../..');
const binary = resolve(process.argv[2] ?? join(repo, 'build/test/src/velmoran'));
const floorBinary = resolve(process.argv[3] ?? join(repo, 'build/test/bench/floor_webview'));
const PAIRS = Number(process.env.AT_REST_PAIRS ?? 5);
const IDLE_SECONDS = Number(process.env.AT_REST_SECONDS ?? 30);
const LAUNCH_ONLY = process.env.AT_REST_LAUNCH_ONLY === '1';
const PAGES = 10;
const BUTTONS = 24;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// CPU ticks (user + system, all threads) of one process, and the context switches of each of its threads.
function usage(pid) {
  const stat = read(`/proc/${pid}/stat`);
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = stat ? Number(fields[11]) + Number(fields[12]) : 0;
  const switches = new Map();
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    // ended meanwhile
  }
  for (const task of tasks) {
    let count = 0;
    for (const line of read(`/proc/${pid}/task/${task}/status`).split('\n')) {
      if (line.startsWith('voluntary_ctxt_switches:') || line.startsWith('nonvoluntary_ctxt_switches:'))
        count += Number(line.split(/\s+/)[1]);
    }
    switches.set(task, count);
  }
  return { ticks, switches };
}

// Wake-ups between two readings: context switches of the threads alive at both.
function wakeupsBetween(a, b) {
  let total = 0;
  for (const [task, count] of b.switches) if (a.switches.has(task)) total += count - a.switches.get(task);
  return total;
}

// Idle cost of a process tree over the idle window: CPU-s per minute, wake-ups per second, per process.
async function idle(root) {
  const pids = tree(root);
  const before = new Map(pids.map((p) => [p, usage(p)]));
  const loadBefore = load();
  const start = performance.now();
  await sleep(IDLE_SECONDS * 1000);
  const seconds = (performance.now() - start) / 1000;
  const rows = pids.map((pid) => {
    const a = before.get(pid);
    const b = usage(pid);
    return { pid, name: comm(pid), cpu: ((b.ticks - a.ticks) / TICKS_PER_SECOND / seconds) * 60, wakeups: wakeupsBetween(a, b) / seconds };
  });
  const cpu = rows.reduce((s, r) => s + r.cpu, 0);
  const wakeups = rows.reduce((s, r) => s + r.wakeups, 0);
  return { cpu, wakeups, rows, load: `${loadBefore} → ${load()}` };
}

function startFloor(display) {
  const child = spawn(floorBinary, [], {
    env: { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const start = performance.now();
  let output = '';
  const drawn = new Promise((ok, fail) => {
    child.stdout.on('data', (d) => {
      output += d;
      if (output.includes('drawn ')) ok(performance.now() - start);
    });
    child.stderr.on('data', () => {});
    child.once('exit', (code) => fail(new Error(`the floor ended (${code}): ${output}`)));
  });
  return {
    pid: child.pid,
    drawn,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((ok) => child.once('exit', ok));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

const account = await startAccountService();
const display = await startDisplay();
const fresh = homeFolder('qv-bench-rest-a-');
const signedIn = homeFolder('qv-bench-rest-b-');
const email = newEmail();
installBrowser(signedIn.dir, email);
const running = [];
const report = [];
const say = (line) => {
  report.push(line);
  console.log(line);
};

try {
  // Launch → drawn, in pairs; which one goes first alternates.
  const floorMs = [];
  const hubMs = [];
  const loadStart = load();
  for (let pair = 0; pair < PAIRS; pair++) {
    for (const which of pair % 2 ? ['hub', 'floor'] : ['floor', 'hub']) {
      if (which === 'floor') {
        const floor = startFloor(display.name);
        floorMs.push(await floor.drawn);
        await floor.stop();
      } else {
        const start = performance.now();
        const hub = await startProgram({ binary, home: fresh.dir, display: display.name });
        await until(() => hub.evaluate('main', SIGN_IN_SHOWN), 'sign-in screen', { every: 20 });
        hubMs.push(performance.now() - start);
        await hub.stop();
      }
    }
  }
  const ratio = median(hubMs) / median(floorMs);
  say(`launch → drawn, medians of ${PAIRS} pairs (load ${loadStart} → ${load()}):`);
  say(`  floor, static page drawn:       ${median(floorMs).toFixed(0)} ms [${floorMs.map((m) => m.toFixed(0)).join(', ')}]`);
  say(`  hub, sign-in screen shown:      ${median(hubMs).toFixed(0)} ms [${hubMs.map((m) => m.toFixed(0)).join(', ')}]  (${ratio.toFixed(2)}× the floor)`);
  if (!LAUNCH_ONLY) await atRest();
} finally {
  for (const r of running) await r.stop().catch(() => {});
  await display.stop();
  await account.stop();
  fresh.remove();
  signedIn.remove();
}

// The floor, the sign-in screen and the signed-in dashboard at rest: idle CPU, wake-ups and memory.
async function atRest() {
  // The floor at rest.
  const floor = startFloor(display.name);
  running.push(floor);
  await floor.drawn;
  await settled(floor.pid);
  const floorIdle = await idle(floor.pid);
  const floorMemory = memory(floor.pid);
  await floor.stop();

  // The sign-in screen at rest.
  const hubA = await startProgram({ binary, home: fresh.dir, display: display.name });
  running.push(hubA);
  await until(() => hubA.evaluate('main', SIGN_IN_SHOWN), 'sign-in screen');
  await settled(hubA.pid);
  const signInIdle = await idle(hubA.pid);
  await hubA.stop();

  // Signed in, a deck of 10 × 24, the tray mini-menu opened once from the corner and left again.
  const hub = await startProgram({ binary, home: signedIn.dir, display: display.name });
  running.push(hub);
  await signInWithDeck(hub, account, email, { pages: PAGES, buttons: BUTTONS });
  // The corner opens the mini-menu; leaving it hides it again. Timed from the push to the menu shown.
  const trayFirst = await trayFromCorner(hub, display);
  const trayAgain = await trayFromCorner(hub, display);
  say(`tray mini-menu, corner push → menu shown (load ${load()}): first ${trayFirst.toFixed(0)} ms, again ${trayAgain.toFixed(0)} ms`);
  await settled(hub.pid);
  const deckIdle = await idle(hub.pid);
  const deckMemory = memory(hub.pid);
  await hub.stop();

  const rows = (m) => m.rows.map((r) => `${r.name}(${r.pid}) ${r.mib.toFixed(1)}`).join(', ');
  const cpuRows = (m) => m.rows.filter((r) => r.cpu >= 0.05).map((r) => `${r.name} ${r.cpu.toFixed(2)}`).join(', ');
  say(`PSS, summed over the process tree:`);
  say(`  floor:                                   ${floorMemory.total.toFixed(1)} MiB  [${rows(floorMemory)}]`);
  say(`  hub signed in, dashboard + tray hidden:  ${deckMemory.total.toFixed(1)} MiB  (${(deckMemory.total / floorMemory.total).toFixed(2)}× the floor)  [${rows(deckMemory)}]`);
  say(`idle CPU over ${IDLE_SECONDS} s, whole tree (CPU-s per minute; wake-ups per second):`);
  for (const [what, m] of [
    ['floor', floorIdle],
    ['hub, sign-in screen', signInIdle],
    ['hub signed in, dashboard + tray hidden', deckIdle],
  ]) {
    const versus = what === 'floor' ? '' : `  (${(m.cpu / Math.max(floorIdle.cpu, 0.01)).toFixed(1)}× the floor)`;
    say(`  ${(what + ':').padEnd(40)} ${m.cpu.toFixed(2)} CPU-s/min, ${m.wakeups.toFixed(0)} wake-ups/s${versus}  load ${m.load}  [${cpuRows(m)}]`);
  }
}
