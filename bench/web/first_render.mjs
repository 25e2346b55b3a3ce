// Time to first render of the dashboard for a deck of 10 pages × 24 buttons in headless Chromium, against
// a throw-away local account service: from the start of navigation, with a stored session, until the
// sidebar lists the 10 pages and the first page's 24 tiles are on screen; and the part of it after the deck's
// data arrived (the last of the profile, page and button reads done, as the page's resource timing has it),
// which is the page's own drawing. Median of 9 cold page loads, with the load average around them.
// Usage (inside the loopback-only namespace, port 54321 must be free):
//   scripts/netns-run node bench/web/first_render.mjs [dist folder]   (default: web/dist)
import { randomUUID } from 'node:crypto';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { startAccountService, storedSession } from '../../web/e2e/account.mjs';
import { desktopContext, launchBrowser, serveDist } from '../../web/e2e/harness.mjs';

const RUNS = 9;
const PAGES = 10;
const BUTTONS = 24;

const dist = process.argv[2] ? resolve(process.argv[2]) : undefined;
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const loadBefore = load();
const account = await startAccountService();
const server = await serveDist(dist);
const browser = await launchBrowser();
try {
  const { session, storage } = await storedSession();
  const userId = session.user.id;
  const deckId = randomUUID();
  await account.sql('insert into public.decks (id, user_id, name, position) values ($1, $2, $3, 0)', [deckId, userId, 'Perfil 1']);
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

  const times = [];
  // The part of it spent before the page's scripts have run (loading and evaluating them).
  const scripts = [];
  // From the deck's data in the page to the tiles on screen.
  const drawing = [];
  for (let run = 0; run < RUNS; run++) {
    const desktop = await desktopContext(browser, { storage: { ...storage, vyk_active_deck_id: deckId } });
    const page = await desktop.context.newPage();
    await page.goto(`${server.url}/dashboard.html`);
    const handle = await page.waitForFunction(
      ([pages, buttons]) => {
        const nav = document.querySelector('nav[aria-label="Páginas"]');
        const listed = nav ? nav.querySelectorAll('button').length : 0;
        const tiles = document.querySelectorAll('.tile-label').length;
        return listed >= pages && tiles >= buttons ? performance.now() : false;
      },
      [PAGES, BUTTONS],
      { polling: 'raf', timeout: 30_000 },
    );
    const drawn = await handle.jsonValue();
    times.push(drawn);
    const arrived = await page.evaluate(() =>
      Math.max(
        ...performance
          .getEntriesByType('resource')
          .filter((e) => /\/rest\/v1\/(decks|pages|buttons)\?/.test(e.name))
          .map((e) => e.responseEnd),
      ),
    );
    drawing.push(drawn - arrived);
    scripts.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd));
    await desktop.context.close();
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)].toFixed(0);
  console.log(`dashboard first render, ${PAGES} pages × ${BUTTONS} buttons, ${RUNS} runs (ms): ${times.map((t) => t.toFixed(0)).join(' ')}`);
  console.log(`median ${median(times)} ms (of which DOMContentLoaded, scripts evaluated: median ${median(scripts)} ms)`);
  console.log(`data arrived → deck drawn (ms): ${drawing.map((t) => t.toFixed(0)).join(' ')}; median ${median(drawing)} ms (target at most 300)`);
  console.log(`load average before ${loadBefore}, after ${load()}`);
} finally {
  await browser.close();
  await server.close();
  await account.stop();
}
