// Press-to-result time of the relay: from a tap on a phone tile to the tile's success look, with the PC end
// (the main window's relay end on the program's fake bridge, `run_action` answering at once) on the same
// account, against a throw-away local account service. Beside it, from the same run, the bare broadcast
// round trip of that service between two plain channel members in two pages (ping and immediate pong),
// the floor that the relay's two hops stand on; and the fake bridge's own answer time for `run_action`
// in the PC page, which a press pays once and the program's real bridge does not. Medians of RUNS each.
// Usage (inside the loopback-only namespace, port 54321 must be free):
//   scripts/netns-run node bench/web/relay_press.mjs [dist folder]   (default: web/dist)
import { resolve } from 'node:path';
import { startAccountService, storedSession } from '../../web/e2e/account.mjs';
import { launchBrowser, serveDist } from '../../web/e2e/harness.mjs';
import { openPcEnd, openRawMember, phoneContext, seedDeck, serveRelayFixture } from '../../web/e2e/phone.mjs';

const RUNS = 20;

const dist = process.argv[2] ? resolve(process.argv[2]) : undefined;
const account = await startAccountService();
const server = await serveDist(dist);
const fixture = await serveRelayFixture();
const browser = await launchBrowser();
try {
  const { session, storage: signIn } = await storedSession();
  const deck = await seedDeck(account, session.user.id, [
    { name: 'Principal', buttons: [{ label: 'Web', action_type: 'open_url', action_data: { url: 'https://example.org' } }] },
  ]);
  const storage = { ...signIn, vyk_active_deck_id: deck.deckId };
  const [buttonId] = deck.pages[0].buttons;

  const pc = await openPcEnd(browser, fixture.url, storage, () => null);
  const context = await phoneContext(browser, { storage });
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.locator('.phone-pill.on').waitFor({ timeout: 30_000 });
  const tile = page.locator(`.tile[data-button-id="${buttonId}"]`);
  await tile.waitFor();

  const presses = [];
  for (let run = 0; run < RUNS; run++) {
    // Each press starts from an idle tile, as a user's next tap would after the result faded.
    await page.waitForFunction((id) => !/tile-(executing|success|error)/.test(document.querySelector(`.tile[data-button-id="${id}"]`).className), buttonId);
    presses.push(
      await tile.evaluate(
        (element) =>
          new Promise((ok, fail) => {
            const observer = new MutationObserver(() => {
              if (element.classList.contains('tile-success')) {
                observer.disconnect();
                ok(performance.now() - start);
              }
            });
            observer.observe(element, { attributes: true, attributeFilter: ['class'] });
            setTimeout(() => fail(new Error('no answer within 10 s')), 10_000);
            const start = performance.now();
            element.click();
          }),
      ),
    );
  }
  const bridge = await pc.page.evaluate(async (n) => {
    const times = [];
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      await window.__quorvane.invoke('run_action', {});
      times.push(performance.now() - start);
    }
    return times;
  }, RUNS);
  if (pc.runActions().length !== 2 * RUNS) throw new Error(`expected ${RUNS} run_action calls, got ${pc.runActions().length - RUNS}`);
  await context.close();
  await pc.context.close();

  // Two pages, like the phone and the PC: one pings, the other answers at once.
  const pinger = await openRawMember(browser, fixture.url, storage);
  const echo = await openRawMember(browser, fixture.url, storage);
  await echo.page.evaluate(() => window.__raw.echo());
  const trips = await pinger.page.evaluate((n) => window.__raw.roundTrips(n), RUNS);
  await pinger.context.close();
  await echo.context.close();

  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const press = median(presses);
  const trip = median(trips);
  console.log(`relay press to result, ${RUNS} presses (ms): ${presses.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`bare broadcast round trip, ${RUNS} trips (ms): ${trips.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`fake bridge run_action answer, ${RUNS} calls (ms): ${bridge.map((t) => t.toFixed(1)).join(' ')}`);
  const fake = median(bridge);
  console.log(`median press to result ${press.toFixed(1)} ms; median bare round trip ${trip.toFixed(1)} ms; ratio ${(press / trip).toFixed(2)} (target at most 2)`);
  console.log(`median fake bridge ${fake.toFixed(1)} ms; press without it ${(press - fake).toFixed(1)} ms; ratio ${((press - fake) / trip).toFixed(2)}`);
} finally {
  await browser.close();
  await fixture.close();
  await server.close();
  await account.stop();
}
