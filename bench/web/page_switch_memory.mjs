// What page switches in the dashboard leave behind in its web process: the whole program under a virtual
// display, signed in with a deck of 10 pages × 24 buttons; the web process's private memory read at rest
// before a burst of page switches, right after it and after a minute at rest. The switches are made either
// by this script through the automation socket (a script evaluated per switch) or by the page itself (one
// script starts a timer in the page that clicks the page tabs; nothing is evaluated meanwhile), to tell
// the page's own growth from that of the evaluations. `--script file` replaces the switches by a script of
// one's own, run once in the page (COUNT in it stands for --switches; it sets window.__switchesLeft to 0
// when done, however long it takes), to try what a switch or an edit does piece by piece (some are in
// page_switch_pieces/); `--prelude file` runs a script once before the first reading (a style sheet that
// turns something off, say). The machine may be shared: readings carry the load.
// Usage (inside the loopback-only namespace; ports 54321, 1430 and 8788 must be free):
//   scripts/netns-run node bench/web/page_switch_memory.mjs [velmoran] [--switches 150] [--driver socket|page]
//     [--rest 60] [--env NAME=value,...] [--script file] [--prelude file]
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { newEmail, startAccountService } from '../../web/e2e/account.mjs';
import { installBrowser, startDisplay, startProgram, until } from '../../web/e2e/product.mjs';
import { homeFolder, labelShown, load, pageNav, settled, signInWithDeck, sleep, webPrivate } from './hub_session.mjs';

const repo = resolve(import.meta.dirname, '../..');
const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    switches: { type: 'string', default: '150' },
    driver: { type: 'string', default: 'socket' },
    rest: { type: 'string', default: '60' },
    env: { type: 'string', default: '' },
    script: { type: 'string', default: '' },
    prelude: { type: 'string', default: '' },
  },
});
const binary = resolve(positionals[0] ?? join(repo, 'build/test/src/velmoran'));
const SWITCHES = Number(values.switches);
const REST_SECONDS = Number(values.rest);
const ENV = Object.fromEntries(values.env.split(',').filter(Boolean).map((kv) => kv.split('=')));
const PAGES = 10;


// The page switches itself, one page every 150 ms, and counts down in a global it leaves when done.
const selfDriven = (count) => `(() => {
  let left = ${count};
  window.__switchesLeft = left;
  const timer = setInterval(() => {
    const tabs = document.querySelectorAll('nav[aria-label="Páginas"] button');
    tabs[left % ${PAGES}]?.click();
    window.__switchesLeft = --left;
    if (left <= 0) clearInterval(timer);
  }, 150);
  return true;
})()`;

const account = await startAccountService();
const display = await startDisplay();
const home = homeFolder('qv-bench-switch-');
const email = newEmail();
installBrowser(home.dir, email);
let hub;

try {
  hub = await startProgram({ binary, home: home.dir, display: display.name, env: ENV });
  await signInWithDeck(hub, account, email, { pages: PAGES, buttons: 24 });
  // A first round through every page, so that what is made once (code, styles, icons) is made already.
  for (let page = 0; page < PAGES; page++) {
    await until(() => hub.evaluate('main', pageNav(page)), 'a page switch');
    await until(() => hub.evaluate('main', labelShown(`B${page + 1}.1`)), 'the page shown');
  }
  const reading = async (what) => {
    await settled(hub.pid, { timeout: 120_000 }).catch(() => {});
    const mib = webPrivate(hub.pid);
    console.log(`${what.padEnd(28)} web process private ${mib.toFixed(1)} MiB  load ${load()}`);
    return mib;
  };
  if (values.prelude) console.log('prelude', await hub.evaluate('main', readFileSync(values.prelude, 'utf8')));
  // The page frees what it no longer needs at its memory check (every 30 s): the first reading waits as
  // long as the last, or the growth is measured from a passing peak.
  await sleep(REST_SECONDS * 1000);
  const before = await reading(`before, ${REST_SECONDS} s at rest`);
  const started = performance.now();
  if (values.script) {
    await hub.evaluate('main', readFileSync(values.script, 'utf8').replaceAll('COUNT', String(SWITCHES)));
    // A script takes what it takes (an edit waits for the account): one look every few seconds.
    await until(() => hub.evaluate('main', 'window.__switchesLeft === 0'), 'the script done', { timeout: 30 * 60_000, every: 5000 });
  } else if (values.driver === 'page') {
    await hub.evaluate('main', selfDriven(SWITCHES));
    // Nothing is evaluated while the page switches: the wait is on the clock, then one look.
    await sleep(SWITCHES * 150 + 2000);
    await until(() => hub.evaluate('main', 'window.__switchesLeft === 0'), 'the switches done');
  } else {
    for (let s = 0; s < SWITCHES; s++) {
      const page = s % PAGES;
      await until(() => hub.evaluate('main', pageNav(page)), 'a page switch');
      await until(() => hub.evaluate('main', labelShown(`B${page + 1}.1`)), 'the page shown');
    }
  }
  const seconds = (performance.now() - started) / 1000;
  const after = await reading(`after ${SWITCHES} switches (${seconds.toFixed(0)} s)`);
  await sleep(REST_SECONDS * 1000);
  const rested = await reading(`after ${REST_SECONDS} s at rest`);
  console.log(
    `driver ${values.driver}${values.env ? ` env ${values.env}` : ''}: +${(after - before).toFixed(1)} MiB after the switches, ` +
      `+${(rested - before).toFixed(1)} MiB at rest (${(((rested - before) * 1024) / SWITCHES).toFixed(0)} KiB a switch)`,
  );
} finally {
  await hub?.stop();
  await display.stop();
  await account.stop();
  home.remove();
}
