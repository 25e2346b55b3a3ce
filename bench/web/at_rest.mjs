// What the hub costs while it waits, beside the floor of its stack (bench/floor/minimal_webview.cpp: one
// wxWebView window on a small static page), all from one run under a virtual display (software GL):
//   - launch → page drawn: the floor's page painted against the hub's sign-in screen shown (fresh home),
//     in interleaved pairs, medians;
//   - idle CPU (CPU-s per minute, from each process's CPU clock in nanoseconds) and wake-ups per second of
//     the whole process tree: the sign-in screen, then signed in with the dashboard on a deck of 10 pages ×
//     24 buttons and the tray mini-menu opened once and hidden again; and the floor at rest;
//   - in that signed-in state, what the main window's and the mini-menu's pages arm (timeouts, intervals,
//     animation frames: where from, how often, how often they ran) during the idle window, and which
//     animations are still running in them;
//   - proportional memory (PSS, from /proc/*/smaps_rollup) of the hub and every WebKit process it
//     started, summed, in that signed-in state; and the floor's.
// The machine may be shared: every figure is printed with the load average over its measurement.
// Usage (inside the loopback-only namespace; ports 54321, 1430 and 8788 must be free):
//   scripts/netns-run node bench/web/at_rest.mjs [velmoran] [floor_webview]
// AT_REST_PAIRS (default 5), AT_REST_QUIET (time left alone before each idle window, default 60 s) and
// AT_REST_SECONDS (idle window, default 60) change the run's length (about 8 minutes with the defaults);
// AT_REST_LAUNCH_ONLY=1 stops after the launch pairs.
import { execFile, spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { newEmail, startAccountService } from '../../web/e2e/account.mjs';
import { installBrowser, startDisplay, startProgram, until } from '../../web/e2e/product.mjs';
import { SIGN_IN_SHOWN, comm, homeFolder, load, memory, read, settled, signInWithDeck, sleep, trayFromCorner, tree } from './hub_session.mjs';

const repo = resolve(import.meta.dirname, '../..');
const binary = resolve(process.argv[2] ?? join(repo, 'build/test/src/velmoran'));
const floorBinary = resolve(process.argv[3] ?? join(repo, 'build/test/bench/floor_webview'));
const PAIRS = Number(process.env.AT_REST_PAIRS ?? 5);
const IDLE_SECONDS = Number(process.env.AT_REST_SECONDS ?? 60);
const QUIET_SECONDS = Number(process.env.AT_REST_QUIET ?? 60);
const LAUNCH_ONLY = process.env.AT_REST_LAUNCH_ONLY === '1';
const PAGES = 10;
const BUTTONS = 24;

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// CPU time of whole processes, in nanoseconds: each one's process CPU clock (the kernel's exact runtime of
// all its threads, those already ended included), read through clock_gettime by a short Python program,
// since Node has no way to name another process's clock. /proc/<pid>/stat counts only whole 10 ms ticks:
// over a minute the floor spends just a few of them. A process that has ended reads as absent.
const CPU_CLOCKS = `import sys, time
for pid in map(int, sys.argv[1:]):
    try: print(pid, time.clock_gettime_ns((~pid << 3) | 2))
    except OSError: pass`;

async function cpuNanoseconds(pids) {
  const { stdout } = await promisify(execFile)('python3', ['-c', CPU_CLOCKS, ...pids.map(String)]);
  return new Map(stdout.trim().split('\n').filter(Boolean).map((line) => line.split(' ').map(Number)));
}

// Context switches of each thread of one process.
function switchesOf(pid) {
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
  return switches;
}

// Wake-ups between two readings: context switches of the threads alive at both.
function wakeupsBetween(a, b) {
  let total = 0;
  for (const [task, count] of b) if (a.has(task)) total += count - a.get(task);
  return total;
}

// A tree is at rest once its memory has settled and it has then been left alone for the quiet time: for
// about a minute after the last change the web process still collects garbage and hands memory back, at
// several times its later cost, which a program left in the tray all day pays once.
async function leftAlone(root) {
  await settled(root);
  await sleep(QUIET_SECONDS * 1000);
}

// Idle cost of a process tree over the idle window: CPU-s per minute, wake-ups per second, per process. A
// process started during the window counts from its start; one that ended during it is left out.
async function idle(root) {
  const pidsBefore = tree(root);
  const switchesBefore = new Map(pidsBefore.map((p) => [p, switchesOf(p)]));
  const loadBefore = load();
  const cpuBefore = await cpuNanoseconds(pidsBefore);
  const start = performance.now();
  await sleep(IDLE_SECONDS * 1000);
  const pids = tree(root);
  const cpuAfter = await cpuNanoseconds(pids);
  const seconds = (performance.now() - start) / 1000;
  const rows = pids
    .filter((pid) => cpuAfter.has(pid))
    .map((pid) => {
      const ns = cpuAfter.get(pid) - (cpuBefore.get(pid) ?? 0);
      const wakeups = wakeupsBetween(switchesBefore.get(pid) ?? new Map(), switchesOf(pid));
      return { pid, name: comm(pid), cpu: (ns / 1e9 / seconds) * 60, wakeups: wakeups / seconds };
    });
  const cpu = rows.reduce((s, r) => s + r.cpu, 0);
  const wakeups = rows.reduce((s, r) => s + r.wakeups, 0);
  return { cpu, wakeups, rows, load: `${loadBefore} → ${load()}` };
}

// What wakes a page at rest, seen from inside it: setTimeout, setInterval and requestAnimationFrame are
// wrapped just before the idle window, and each place that arms one counts how often it did and how often
// the callback ran; after the window the page also lists its running animations and transitions. A timer
// armed before the wrapping (an interval set up when the page started) is not seen: only what is armed
// again during the window is, a timeout that arms its successor each time included.
const CENSUS_START = `(() => {
  const sites = (window.__restCensus = new Map());
  const site = () => (new Error().stack || '').split('\\n').slice(3, 5).map((f) => f.replace(/quorvane:\\/\\/localhost\\/(assets\\/)?/, '')).join(' ← ');
  const count = (what) => {
    const key = what + ' @ ' + site();
    if (!sites.has(key)) sites.set(key, { armed: 0, ran: 0 });
    const entry = sites.get(key);
    entry.armed++;
    return entry;
  };
  for (const [name, kind] of [['setTimeout', 'timeout'], ['setInterval', 'interval']]) {
    const original = window[name];
    window[name] = function (callback, ms, ...rest) {
      const entry = count(kind + ' ' + (ms ?? 0) + ' ms');
      if (typeof callback !== 'function') return original.call(window, callback, ms, ...rest);
      return original.call(window, function (...args) { entry.ran++; return callback.apply(this, args); }, ms, ...rest);
    };
  }
  const frame = window.requestAnimationFrame;
  window.requestAnimationFrame = (callback) => {
    const entry = count('animation frame');
    return frame.call(window, (time) => { entry.ran++; callback(time); });
  };
  return true;
})()`;
const CENSUS_READ = `({
  timers: [...(window.__restCensus ?? new Map())].map(([where, c]) => where + ': armed ' + c.armed + ', ran ' + c.ran),
  animations: document.getAnimations().filter((a) => a.playState === 'running').map((a) => (a.animationName ?? a.transitionProperty ?? a.constructor.name) + ' on .' + String(a.effect?.target?.className ?? '?').split(' ')[0]),
  visibility: document.visibilityState,
})`;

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
  if (!LAUNCH_ONLY) await idleFigures();
} finally {
  for (const r of running) await r.stop().catch(() => {});
  await display.stop();
  await account.stop();
  fresh.remove();
  signedIn.remove();
}

// The floor, the sign-in screen and the signed-in dashboard at rest: idle CPU, wake-ups and memory.
async function idleFigures() {
  // The floor at rest.
  const floor = startFloor(display.name);
  running.push(floor);
  await floor.drawn;
  await leftAlone(floor.pid);
  const floorIdle = await idle(floor.pid);
  const floorMemory = memory(floor.pid);
  await floor.stop();

  // The sign-in screen at rest.
  const hubA = await startProgram({ binary, home: fresh.dir, display: display.name });
  running.push(hubA);
  await until(() => hubA.evaluate('main', SIGN_IN_SHOWN), 'sign-in screen');
  await leftAlone(hubA.pid);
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
  await leftAlone(hub.pid);
  const pages = ['main', 'tray-menu'];
  for (const page of pages) await hub.evaluate(page, CENSUS_START);
  const deckIdle = await idle(hub.pid);
  const census = [];
  for (const page of pages) census.push([page, await hub.evaluate(page, CENSUS_READ)]);
  const deckMemory = memory(hub.pid);
  await hub.stop();

  const rows = (m) => m.rows.map((r) => `${r.name}(${r.pid}) ${r.mib.toFixed(1)}`).join(', ');
  const cpuRows = (m) => m.rows.map((r) => `${r.name} ${r.cpu.toFixed(3)}`).join(', ');
  say(`PSS, summed over the process tree:`);
  say(`  floor:                                   ${floorMemory.total.toFixed(1)} MiB  [${rows(floorMemory)}]`);
  say(`  hub signed in, dashboard + tray hidden:  ${deckMemory.total.toFixed(1)} MiB  (${(deckMemory.total / floorMemory.total).toFixed(2)}× the floor)  [${rows(deckMemory)}]`);
  say(`idle CPU over ${IDLE_SECONDS} s after ${QUIET_SECONDS} s left alone, whole tree (CPU-s per minute; wake-ups per second):`);
  for (const [what, m] of [
    ['floor', floorIdle],
    ['hub, sign-in screen', signInIdle],
    ['hub signed in, dashboard + tray hidden', deckIdle],
  ]) {
    const versus = what === 'floor' ? '' : `  (${(m.cpu / Math.max(floorIdle.cpu, 0.001)).toFixed(1)}× the floor)`;
    say(`  ${(what + ':').padEnd(40)} ${m.cpu.toFixed(3)} CPU-s/min, ${m.wakeups.toFixed(1)} wake-ups/s${versus}  load ${m.load}  [${cpuRows(m)}]`);
  }
  say(`what the signed-in pages armed and ran during that window (timers set up before it are not seen):`);
  for (const [page, seen] of census) {
    say(`  ${page} (${seen.visibility}): ${seen.timers.length} places that armed a timer, ${seen.animations.length} running animations`);
    const running = new Map();
    for (const a of seen.animations) running.set(a, (running.get(a) ?? 0) + 1);
    for (const line of [...seen.timers, ...[...running].map(([a, n]) => `running: ${n}× ${a}`)]) say(`    ${line}`);
  }
}
