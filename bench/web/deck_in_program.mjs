// The dashboard's first draw in the program's own web view (not Chromium): a profile of 10 pages × 24
// buttons, from the deck's data in the page (the last of the profile, page and button reads done, by the
// page's resource timing) to the sidebar listing the 10 pages and the first page's 24 tiles on screen,
// polled every POLL_MS through the program's test socket; and from launch to that moment. Then the
// program's bridge as the relay's PC end pays it: `run_action` of a button that runs nothing, called from
// the main window's page once the program has settled. Medians, with the load average around them.
// Usage (inside the loopback-only namespace; ports 54321, 1430 and 8788 must be free):
//   scripts/netns-run node bench/web/deck_in_program.mjs [path to velmoran]   (default: build/test/src/velmoran)
import { randomUUID } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { newEmail, startAccountService } from '../../web/e2e/account.mjs';
import { tempDir } from '../../web/e2e/harness.mjs';
import { installBrowser, startDisplay, startProgram, until } from '../../web/e2e/product.mjs';

const repo = resolve(import.meta.dirname, '../..');
const binary = resolve(process.argv[2] ?? join(repo, 'build/test/src/velmoran'));

const RUNS = 5;
const PAGES = 10;
const BUTTONS = 24;
const CALLS = 30;
const POLL_MS = 5;

const SIGN_IN_SHOWN = `!!document.body && document.body.innerText.includes('Entrar con Google')`;
const SIGNED_IN = `!!document.querySelector('nav') && document.body.innerText.includes('Principal')`;
// The page's own clock at the first poll that finds the deck drawn: in the page and laid out (the last tile
// has a size), so a poll that lands between the tiles' insertion and their layout does not count them early.
const DECK_DRAWN = `(() => {
  const nav = document.querySelector('nav[aria-label="Páginas"]');
  const listed = nav ? nav.querySelectorAll('button').length : 0;
  const labels = document.querySelectorAll('.tile-label');
  const laidOut = labels.length >= ${BUTTONS} && labels[${BUTTONS - 1}].getBoundingClientRect().width > 0;
  return listed >= ${PAGES} && laidOut ? performance.now() : false;
})()`;
const DATA_ARRIVED = `Math.max(...performance.getEntriesByType('resource')
  .filter((e) => /\\/rest\\/v1\\/(decks|pages|buttons)\\?/.test(e.name)).map((e) => e.responseEnd))`;
const BRIDGE_CALLS = `(window.__benchBridge = null), (async () => {
  const times = [];
  for (let i = 0; i < ${CALLS}; i++) {
    const start = performance.now();
    await window.__quorvane.invoke('run_action', { actionType: 'none', actionData: {}, stateKey: null, buttonId: 'bench' });
    times.push(performance.now() - start);
  }
  window.__benchBridge = times;
})(), true`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values) => values.map((v) => v.toFixed(0)).join(' ');
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

const loadBefore = load();
const account = await startAccountService();
const home = tempDir('qv-bench-deck-');
for (const dir of ['home', 'data', 'config', 'cache', 'rt']) mkdirSync(join(home.dir, dir), { mode: 0o700, recursive: true });
installBrowser(home.dir, newEmail());
const display = await startDisplay();
let program;
try {
  // Signed in once through the program, then the account gets the big profile as its active one.
  program = await startProgram({ binary, home: home.dir, display: display.name });
  await until(() => program.evaluate('main', SIGN_IN_SHOWN), 'the sign-in screen');
  await program.evaluate('main', `[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Entrar con Google')).click()`);
  await until(() => program.evaluate('main', SIGNED_IN), 'signed in');
  const userId = await program.evaluate('main', `JSON.parse(localStorage.getItem('vyk_auth')).user.id`);
  const deckId = randomUUID();
  await account.sql('insert into public.decks (id, user_id, name, position) values ($1, $2, $3, 1)', [deckId, userId, 'Perfil grande']);
  for (let p = 0; p < PAGES; p++) {
    const pageId = randomUUID();
    await account.sql('insert into public.pages (id, user_id, deck_id, name, rows, cols, position) values ($1, $2, $3, $4, 4, 6, $5)', [
      pageId, userId, deckId, `Página ${p + 1}`, p,
    ]);
    for (let b = 0; b < BUTTONS; b++) {
      await account.sql(
        `insert into public.buttons (id, user_id, page_id, label, icon, color, action_type, action_data, position, image_mode)
         values ($1, $2, $3, $4, $5, '#1e293b', 'none', '{}', $6, 'cover')`,
        [randomUUID(), userId, pageId, `B${p + 1}.${b + 1}`, b % 2 ? 'if:lucide:mic' : '🎮', b],
      );
    }
  }
  await program.evaluate('main', `localStorage.setItem('vyk_active_deck_id', ${JSON.stringify(deckId)}), true`);
  await program.stop();

  const drawing = [];
  const launches = [];
  for (let run = 0; run < RUNS; run++) {
    const start = performance.now();
    program = await startProgram({ binary, home: home.dir, display: display.name });
    const drawn = await until(() => program.evaluate('main', DECK_DRAWN), 'the deck drawn', { every: POLL_MS });
    launches.push(performance.now() - start);
    drawing.push(drawn - (await program.evaluate('main', DATA_ARRIVED)));
    if (run < RUNS - 1) await program.stop();
  }

  // The first calls after a launch wait behind the program's own start-up work: a first round lets it settle,
  // the second is the one reported.
  let bridge;
  for (let round = 0; round < 2; round++) {
    await program.evaluate('main', BRIDGE_CALLS);
    bridge = await until(() => program.evaluate('main', 'window.__benchBridge'), 'the bridge calls');
  }

  console.log(`deck data arrived → drawn, ${PAGES} pages × ${BUTTONS} buttons, ${RUNS} launches (ms): ${list(drawing)}; median ${median(drawing).toFixed(0)} (target at most 300)`);
  console.log(`launch → deck drawn (ms): ${list(launches)}; median ${median(launches).toFixed(0)}`);
  console.log(`bridge run_action answer from the main window, ${CALLS} calls (ms): ${list(bridge)}; median ${median(bridge).toFixed(1)}`);
  console.log(`load average before ${loadBefore}, after ${load()}`);
} finally {
  await program?.stop();
  await display.stop();
  await account.stop();
  home.remove();
}
