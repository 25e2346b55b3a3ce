// Where the hub's launch goes: a fresh home, the program started as bench/web/at_rest.mjs starts it, and for
// each run the times, from the spawn, of the main window page's own marks (navigation start, HTML in, each
// file fetched, DOM ready, first paint) read from the page once the sign-in screen shows, beside when the
// program listened and when the bench saw the sign-in screen. Medians over the runs.
// Usage (inside the loopback-only namespace; ports 54321, 1430 and 8788 must be free):
//   scripts/netns-run node bench/web/launch_trace.mjs [velmoran] [runs]
import { join, resolve } from 'node:path';
import { startAccountService } from '../../web/e2e/account.mjs';
import { startDisplay, startProgram, until } from '../../web/e2e/product.mjs';
import { SIGN_IN_SHOWN, homeFolder, load } from './hub_session.mjs';

const repo = resolve(import.meta.dirname, '../..');
const binary = resolve(process.argv[2] ?? join(repo, 'build/test/src/velmoran'));
const RUNS = Number(process.argv[3] ?? 5);

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// The page's marks, in milliseconds since the epoch.
const PAGE_MARKS = `JSON.stringify((() => {
  const origin = performance.timeOrigin;
  const at = (t) => (t > 0 ? origin + t : null);
  const nav = performance.getEntriesByType('navigation')[0] ?? {};
  const marks = {
    'navigation start': origin,
    'HTML fetched': at(nav.responseEnd),
    'DOM interactive': at(nav.domInteractive),
    'DOMContentLoaded done': at(nav.domContentLoadedEventEnd),
    'load done': at(nav.loadEventEnd),
  };
  for (const p of performance.getEntriesByType('paint')) marks[p.name] = at(p.startTime);
  for (const r of performance.getEntriesByType('resource')) {
    const name = r.name.slice(r.name.lastIndexOf('/') + 1);
    marks['fetched ' + name + ' (' + Math.round((r.decodedBodySize || r.transferSize || 0) / 1024) + ' KiB)'] = at(r.responseEnd);
  }
  marks['sign-in shown (read)'] = Date.now();
  return marks;
})())`;

const account = await startAccountService();
const display = await startDisplay();
const table = new Map();
const note = (name, ms) => {
  if (!table.has(name)) table.set(name, []);
  table.get(name).push(ms);
};
// One home for every run, as the launch bench has: never signed in, its database made by the first run.
const home = homeFolder('qv-bench-trace-');
try {
  for (let run = 0; run < RUNS; run++) {
    const spawned = Date.now();
    const hub = await startProgram({ binary, home: home.dir, display: display.name });
    note('program listening, socket open (bench)', Date.now() - spawned);
    await until(() => hub.evaluate('main', SIGN_IN_SHOWN), 'sign-in screen', { every: 20 });
    note('sign-in screen shown (bench)', Date.now() - spawned);
    const marks = JSON.parse(await hub.evaluate('main', PAGE_MARKS));
    for (const [name, at] of Object.entries(marks)) if (at !== null) note('page: ' + name, at - spawned);
    await hub.stop();
  }
  console.log(`hub launch trace, medians of ${RUNS} runs (load ${load()}), ms from spawn:`);
  const rows = [...table].map(([name, list]) => [name, median(list), list]).sort((a, b) => a[1] - b[1]);
  for (const [name, ms, list] of rows) console.log(`  ${String(ms.toFixed(0)).padStart(5)}  ${name}  [${list.map((m) => m.toFixed(0)).join(', ')}]`);
} finally {
  await display.stop();
  await account.stop();
  home.remove();
}
