// Coming back by itself: the local account service stops for 3–15 s and starts again, OUTAGES times, while a
// phone page and the PC end (the main window's page on the program's fake bridge) stay open and are never
// reloaded. The phone page is served by a stand-in for the hub that carries the account routes to the
// service, as the hub does. After each outage the phone taps a tile as soon as it reads "PC conectado" (and
// again if a tap brings no answer within TAP_WAIT_MS); the recovery time is from the service accepting
// connections again to the PC end running the tap (and, beside it, to the phone reading "PC conectado").
// Reports the distributions, how many came back within 2 s, and whether every tap ran exactly once.
// With RECONNECT_TRACE=1 it also shows, per outage and as medians, how many sockets each end made while the
// service was down, and when its socket opened, joined, tracked and saw the other (ms after the service is
// back); RECONNECT_TRACE_ALL=1 adds every socket event around the moment the service came back.
// Usage (inside the loopback-only namespace, port 54321 must be free):
//   scripts/netns-run node bench/web/reconnect.mjs [dist folder] [outages]   (default: web/dist, 20)
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { ACCOUNT_URL, startAccountService, storedSession } from '../../web/e2e/account.mjs';
import { launchBrowser, serveDist } from '../../web/e2e/harness.mjs';
import { openPcEnd, phoneContext, seedDeck } from '../../web/e2e/phone.mjs';
import { traceSocket } from './reconnectTrace.mjs';

const run = promisify(execFile);
const script = resolve(import.meta.dirname, '../../scripts/account-service');
const OUTAGES = Number(process.argv[3] ?? 20);
const TAP_WAIT_MS = 3000;
const TARGET_MS = 2000;
const TRACE = process.env.RECONNECT_TRACE === '1';
const PHONE_STEPS = ['open', 'relay join', 'relay joined', 'deck joined', 'relay presence_state +pc', 'relay presence_diff +pc', 'sent broadcast'];
const PC_STEPS = ['open', 'relay join', 'relay joined', 'relay track', 'deck joined', 'received broadcast'];

// The outage lengths, the same every run: 3 to 15 s.
function* outageLengths() {
  let seed = 23;
  for (;;) {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    yield 3000 + (seed % 12001);
  }
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

async function serviceAnswers() {
  try {
    return (await fetch(`${ACCOUNT_URL}/auth/v1/health`)).ok;
  } catch {
    return false;
  }
}

// When the phone shows "PC conectado" (the page's clock is this machine's): the page itself watches for it,
// as a person looking at the screen would, instead of being polled from here, whose waits grow to half a
// second and would be counted as recovery time.
function pillShown(page) {
  return page.evaluate(
    () =>
      new Promise((shown, fail) => {
        setTimeout(() => fail(new Error('"PC conectado" did not come back within 60 s')), 60_000);
        const check = () => {
          if (!document.querySelector('.phone-pill.on')) return false;
          shown(Date.now());
          return true;
        };
        if (check()) return;
        const watch = new MutationObserver(() => {
          if (check()) watch.disconnect();
        });
        watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
      }),
  );
}

const dist = process.argv[2] ? resolve(process.argv[2]) : undefined;
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
console.log(`load average at the start: ${load()}`);
const account = await startAccountService();
const home = dirname(account.outbox);
const env = { ...process.env, ACCOUNT_HOME: home, ACCOUNT_PORT: '54321', ACCOUNT_TEST_MODE: '1' };
const server = await serveDist(dist);
const browser = await launchBrowser();
try {
  const { session, storage: signIn } = await storedSession();
  const deck = await seedDeck(account, session.user.id, [
    { name: 'Principal', buttons: [{ label: 'Web', action_type: 'open_url', action_data: { target: 'https://example.org' } }] },
  ]);
  const storage = { ...signIn, vyk_active_deck_id: deck.deckId };
  const [buttonId] = deck.pages[0].buttons;

  const pc = await openPcEnd(browser, server.url, storage, () => null);
  const context = await phoneContext(browser, { storage });
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  const pill = page.locator('.phone-pill.on');
  await pill.waitFor({ timeout: 30_000 });
  const tile = page.locator(`.tile[data-button-id="${buttonId}"]`);
  await tile.waitFor();
  const traces = TRACE ? { phone: await traceSocket(page), pc: await traceSocket(pc.page) } : null;
  const traced = { phone: [], pc: [] };

  let taps = 0;
  const lengths = outageLengths();
  const recoveries = [];
  const shown = [];
  for (let outage = 0; outage < OUTAGES; outage++) {
    const length = lengths.next().value;
    const servicePid = Number(readFileSync(join(home, 'run/service.pid'), 'utf8'));
    const down = Date.now();
    process.kill(servicePid, 'SIGTERM');
    while (await serviceAnswers()) await sleep(20);
    await sleep(length);
    const starting = run(script, ['start'], { env });
    while (!(await serviceAnswers())) await sleep(20);
    const back = Date.now();
    await starting;

    // Tap as the user would once the phone says the PC is there, until a tap is run on the PC end.
    const before = pc.runActions().length;
    shown.push((await pillShown(page)) - back);
    for (;;) {
      await pillShown(page);
      const clicking = Date.now();
      await tile.click();
      if (TRACE) console.log(`  the click itself took ${Date.now() - clicking} ms`);
      taps++;
      const deadline = Date.now() + TAP_WAIT_MS;
      while (pc.runActions().length === before && Date.now() < deadline) await sleep(10);
      if (pc.runActions().length > before) break;
    }
    recoveries.push(Date.now() - back);
    console.log(
      `outage ${outage + 1}: ${(length / 1000).toFixed(1)} s down, "PC conectado" after ${shown.at(-1)} ms, tap run after ${recoveries.at(-1)} ms`,
    );
    if (traces) {
      for (const [end, names] of [['phone', PHONE_STEPS], ['pc', PC_STEPS]]) {
        const first = traces[end].steps(back);
        traced[end].push(first);
        const listed = names.map((n) => `${n} ${first[n] ?? '-'}`).join(', ');
        console.log(`  ${end}: ${traces[end].socketsMade(down, back)} sockets made while down; ${listed}`);
        if (process.env.RECONNECT_TRACE_ALL === '1') console.log(`    ${traces[end].timeline(back, 3000, 2000)}`);
      }
    }
  }

  // Late copies of a press would arrive within a few seconds of it.
  await sleep(5000);
  const runs = pc.runActions().length;
  const spread = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return `min ${sorted[0]}, median ${at(0.5)}, p90 ${at(0.9)}, max ${sorted.at(-1)}`;
  };
  console.log(`"PC conectado" again after ${OUTAGES} outages of 3–15 s (ms): ${spread(shown)}`);
  console.log(`a tap run on the PC end after the service is back (ms): ${spread(recoveries)}`);
  console.log(`within ${TARGET_MS} ms: ${recoveries.filter((r) => r <= TARGET_MS).length} of ${OUTAGES}`);
  if (traces) {
    for (const [end, names] of [['phone', PHONE_STEPS], ['pc', PC_STEPS]]) {
      const medians = names.map((n) => {
        const values = traced[end].map((f) => f[n]).filter((v) => v !== undefined);
        return `${n} ${values.length > 0 ? spread(values).replace(/^min \d+, /, '') : '-'}`;
      });
      console.log(`${end} steps after the service is back (ms): ${medians.join('; ')}`);
    }
  }
  console.log(`load average at the end: ${load()}`);
  console.log(`taps ${taps}, actions run on the PC end ${runs}: ${runs === taps ? 'each tap ran exactly once' : 'MISMATCH'}`);
} finally {
  await browser.close();
  await server.close();
  await account.stop();
}
