// Press-to-result time of the relay: from a tap on a phone tile to the tile's success look, with the PC end
// (the main window's page on the program's fake bridge, `run_action` answering at once) on the same account,
// against a throw-away local account service. Its yardstick is the bare broadcast round trip of that service
// between two plain channel members in two other pages (ping and immediate pong): the floor that the relay's
// two hops stand on. Presses and round trips alternate in one run, so both see the same load; the deck is a
// full page of 24 buttons at both ends. Then a traced pass splits each press into its stages (phone tap →
// phone sends → PC hears → bridge call → bridge answer → PC sends → phone hears → phone shows), from
// timestamps taken in each page (WebSocket frames and the fake bridge's calls); and the fake bridge's own
// answer time, which a press pays once and the program's real bridge does not. Medians of RUNS each.
// Usage (inside the loopback-only namespace, port 54321 must be free):
//   scripts/netns-run node bench/web/relay_press.mjs [dist folder]   (default: web/dist)
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { startAccountService, storedSession } from '../../web/e2e/account.mjs';
import { desktopContext, launchBrowser, serveDist } from '../../web/e2e/harness.mjs';
import { openRawMember, phoneContext, seedDeck, serveRelayFixture } from '../../web/e2e/phone.mjs';

const RUNS = 30;
const WARM_UP = 5;
const BUTTONS = 24;

// Installed in the phone's and the PC's pages before their scripts: while `__trace.on`, marks the relay's
// frames as they leave and arrive, and the fake bridge's `run_action` calls as they go out and come back.
function tracer() {
  const now = () => performance.timeOrigin + performance.now();
  const trace = { on: false, marks: [] };
  window.__trace = trace;
  const mark = (what) => trace.marks.push([what, now()]);
  const decoder = new TextDecoder();
  const kindOf = (data) => {
    const text = typeof data === 'string' ? data : data instanceof ArrayBuffer || ArrayBuffer.isView(data) ? decoder.decode(data) : '';
    if (text.includes('"execute_action"')) return 'execute_action';
    if (text.includes('"action_result"')) return 'action_result';
    return null;
  };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        const kind = trace.on ? kindOf(e.data) : null;
        if (kind) mark(`in:${kind}`);
      });
    }
    send(data) {
      const kind = trace.on ? kindOf(data) : null;
      if (kind) mark(`out:${kind}`);
      return super.send(data);
    }
  };
  const bridge = window.webkit?.messageHandlers?.bridge;
  if (bridge) {
    bridge.postMessage = (text) => {
      const { id, cmd } = JSON.parse(text);
      const timed = trace.on && cmd === 'run_action';
      if (timed) mark('bridge:post');
      window.__fakeBridgePost(text).then(({ ok, text: answer }) => {
        if (timed) mark('bridge:answer');
        window.__quorvane._settle(id, ok, answer);
      });
    };
  }
}

const dist = process.argv[2] ? resolve(process.argv[2]) : undefined;
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const loadBefore = load();
const account = await startAccountService();
const server = await serveDist(dist);
const fixture = await serveRelayFixture();
const browser = await launchBrowser();
try {
  const { session, storage: signIn } = await storedSession();
  const deck = await seedDeck(account, session.user.id, [
    {
      name: 'Principal',
      buttons: Array.from({ length: BUTTONS }, (_, b) => ({
        label: `Web ${b + 1}`,
        icon: b % 2 ? 'if:lucide:mic' : '🎮',
        action_type: 'open_url',
        action_data: { url: 'https://example.org' },
      })),
    },
  ]);
  const storage = { ...signIn, vyk_active_deck_id: deck.deckId };
  const buttonId = deck.pages[0].buttons[4];

  // The PC end: the main window's page, as `openPcEnd` opens it, with the tracer on top of the fake bridge.
  const pc = await desktopContext(browser, { storage, answers: { run_action: () => null } });
  await pc.context.addInitScript(tracer);
  const pcPage = await pc.context.newPage();
  await pcPage.goto(`${server.url}/dashboard.html`);
  await pcPage.locator('.relay-status[data-status="connected"]').waitFor({ timeout: 30_000 });
  await pcPage.locator('.tile').first().waitFor();

  const context = await phoneContext(browser, { storage });
  await context.addInitScript(tracer);
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.locator('.phone-pill.on').waitFor({ timeout: 30_000 });
  const tile = page.locator(`.tile[data-button-id="${buttonId}"]`);
  await tile.waitFor();

  // Two pages, like the phone and the PC: one pings, the other answers at once.
  const pinger = await openRawMember(browser, fixture.url, storage);
  const echo = await openRawMember(browser, fixture.url, storage);
  await echo.page.evaluate(() => window.__raw.echo());

  // One press, from an idle tile as a user's next tap would be after the result faded: ms to the success look.
  const press = async () => {
    await page.waitForFunction((id) => !/tile-(executing|success|error)/.test(document.querySelector(`.tile[data-button-id="${id}"]`).className), buttonId);
    return tile.evaluate(
      (element) =>
        new Promise((ok, fail) => {
          const now = () => performance.timeOrigin + performance.now();
          const observer = new MutationObserver(() => {
            if (element.classList.contains('tile-success')) {
              observer.disconnect();
              if (window.__trace.on) window.__trace.marks.push(['shown', now()]);
              ok(performance.now() - start);
            }
          });
          observer.observe(element, { attributes: true, attributeFilter: ['class'] });
          setTimeout(() => fail(new Error('no answer within 10 s')), 10_000);
          const start = performance.now();
          if (window.__trace.on) window.__trace.marks.push(['tap', now()]);
          element.click();
        }),
    );
  };
  const trip = async () => (await pinger.page.evaluate(() => window.__raw.roundTrips(1)))[0];

  for (let i = 0; i < WARM_UP; i++) {
    await press();
    await trip();
  }
  const presses = [];
  const trips = [];
  for (let run = 0; run < RUNS; run++) {
    presses.push(await press());
    trips.push(await trip());
  }

  // The traced pass: the stages of each press, from the marks of both pages.
  const STAGES = [
    ['phone: tap → sent', 'phone', 'tap', 'phone', 'out:execute_action'],
    ['hop: phone → PC', 'phone', 'out:execute_action', 'pc', 'in:execute_action'],
    ['PC: heard → bridge call', 'pc', 'in:execute_action', 'pc', 'bridge:post'],
    ['fake bridge', 'pc', 'bridge:post', 'pc', 'bridge:answer'],
    ['PC: bridge answer → sent', 'pc', 'bridge:answer', 'pc', 'out:action_result'],
    ['hop: PC → phone', 'pc', 'out:action_result', 'phone', 'in:action_result'],
    ['phone: heard → shown', 'phone', 'in:action_result', 'phone', 'shown'],
  ];
  const stageTimes = STAGES.map(() => []);
  const tracedTrips = [];
  const tracedPresses = [];
  const setTrace = (on) => Promise.all([page, pcPage].map((p) => p.evaluate((v) => void ((window.__trace.on = v), (window.__trace.marks = [])), on)));
  for (let run = 0; run < RUNS; run++) {
    await setTrace(true);
    tracedPresses.push(await press());
    const marks = {
      phone: Object.fromEntries(await page.evaluate(() => window.__trace.marks)),
      pc: Object.fromEntries(await pcPage.evaluate(() => window.__trace.marks)),
    };
    await setTrace(false);
    STAGES.forEach(([, fromEnd, from, toEnd, to], i) => stageTimes[i].push(marks[toEnd][to] - marks[fromEnd][from]));
    tracedTrips.push(await trip());
  }

  const bridge = await pcPage.evaluate(async (n) => {
    const times = [];
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      await window.__quorvane.invoke('run_action', {});
      times.push(performance.now() - start);
    }
    return times;
  }, RUNS);
  const runActions = pc.calls.filter((c) => c.cmd === 'run_action').length;
  if (runActions !== WARM_UP + 3 * RUNS) throw new Error(`expected ${WARM_UP + 2 * RUNS} run_action calls from presses, got ${runActions - RUNS}`);
  await context.close();
  await pc.context.close();
  await pinger.context.close();
  await echo.context.close();

  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const list = (times) => times.map((t) => t.toFixed(1)).join(' ');
  const pressMedian = median(presses);
  const tripMedian = median(trips);
  const fake = median(bridge);
  console.log(`load average before ${loadBefore}, after ${load()}`);
  console.log(`relay press to result, ${RUNS} presses (ms): ${list(presses)}`);
  console.log(`bare broadcast round trip, alternating with them (ms): ${list(trips)}`);
  console.log(`median press to result ${pressMedian.toFixed(1)} ms; median bare round trip ${tripMedian.toFixed(1)} ms; ratio ${(pressMedian / tripMedian).toFixed(2)} (target at most 2)`);
  // Each press against the round trip right after it: the pairs share the machine's load of their moment.
  console.log(`median of the ${RUNS} press / round trip pairs: ${median(presses.map((p, i) => p / trips[i])).toFixed(2)}`);
  console.log(`fake bridge run_action answer, ${RUNS} calls: median ${fake.toFixed(1)} ms; press without it ${(pressMedian - fake).toFixed(1)} ms; ratio ${((pressMedian - fake) / tripMedian).toFixed(2)}`);
  console.log(
    `traced presses: median ${median(tracedPresses).toFixed(1)} ms, bare round trip in this pass ${median(tracedTrips).toFixed(1)} ms; medians by stage (ms):`,
  );
  STAGES.forEach(([name], i) => console.log(`  ${name.padEnd(28)} ${median(stageTimes[i]).toFixed(2)}`));
} finally {
  await browser.close();
  await fixture.close();
  await server.close();
  await account.stop();
}
