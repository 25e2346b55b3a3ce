// Whether the hub's memory grows with use: the whole program under a virtual display, signed in with a
// deck of 10 pages × 24 buttons, used by a script for a while — presses (some reach the hub as key
// shortcuts), page switches, button edits in the editor, changes made elsewhere that arrive through the
// account's change feed, and the tray mini-menu opened from the screen's corner — with the proportional
// memory (PSS) of the hub and every WebKit process it started, summed, read at the start, every few
// minutes and at the end, and the growth in per cent (and that of the tree's private written memory; each
// process's row gives both, PSS/private, since its PSS also moves as other programs sharing its libraries
// start and end). Each reading pauses the use for 45 s and until the memory settles. The machine may be
// shared: every reading is printed with the load average.
// Usage (inside the loopback-only namespace; ports 54321, 1430 and 8788 must be free):
//   scripts/netns-run node bench/web/hour_of_use.mjs [velmoran] [--minutes 60] [--every 10] [--use presses,edits,tray]
// --use keeps only some kinds of use (to tell which one grows the memory); page switches are always made.
// `outside` (not in the default) makes the changes from elsewhere alone, without the editor.
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { newEmail, startAccountService } from '../../web/e2e/account.mjs';
import { installBrowser, startDisplay, startProgram, until } from '../../web/e2e/product.mjs';
import { homeFolder, labelShown, load, memory, pageNav, settled, signInWithDeck, sleep, trayFromCorner } from './hub_session.mjs';

const repo = resolve(import.meta.dirname, '../..');
const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    minutes: { type: 'string', default: '60' },
    every: { type: 'string', default: '10' },
    use: { type: 'string', default: 'presses,edits,tray' },
  },
});
const binary = resolve(positionals[0] ?? join(repo, 'build/test/src/velmoran'));
const MINUTES = Number(values.minutes);
const EVERY_MINUTES = Number(values.every);
const USE = new Set(values.use.split(','));
const PAGES = 10;
const BUTTONS = 24;
const REST_MS = 45_000;


// A page's script: runs in the main window and answers whether it got as far as it should.
const clickTile = (label) => `(() => {
  const tile = [...document.querySelectorAll('.tile-label')].find((l) => l.textContent === ${JSON.stringify(label)})?.closest('[role="button"]');
  if (!tile) return false;
  tile.click();
  return true;
})()`;
const clickButton = (text) => `(() => {
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)});
  if (!button) return false;
  button.click();
  return true;
})()`;
// React listens for the input event and reads the value through the element's own setter.
const typeInto = (placeholder, text) => `(() => {
  const input = document.querySelector('input[placeholder=${JSON.stringify(placeholder)}]');
  if (!input) return false;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, ${JSON.stringify(text)});
  input.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
})()`;

const account = await startAccountService();
const display = await startDisplay();
const home = homeFolder('qv-bench-use-');
const email = newEmail();
installBrowser(home.dir, email);
let hub;

try {
  hub = await startProgram({ binary, home: home.dir, display: display.name });
  // Every fourth button is a key shortcut, so its presses go through the hub's action table.
  const { pageIds } = await signInWithDeck(hub, account, email, {
    pages: PAGES,
    buttons: BUTTONS,
    row: (_, b) => (b % 4 === 3 ? { action: 'shortcut', data: { keys: ['shift'] } } : {}),
  });
  await trayFromCorner(hub, display);

  // PSS, and beside it the tree's private written memory, which other programs starting or ending on a
  // shared machine do not move.
  const readings = [];
  const percent = (now, first) => {
    const growth = ((now - first) / first) * 100;
    return `${growth >= 0 ? '+' : ''}${growth.toFixed(1)} %`;
  };
  const reading = async (minute) => {
    // What use leaves behind, not what it holds while it goes on: the web process frees what it no
    // longer needs at its memory check, every 30 s, so each reading waits past one.
    await sleep(REST_MS);
    await settled(hub.pid, { timeout: 180_000 }).catch(() => {}); // a tree that never settles is read as it is
    const m = memory(hub.pid);
    readings.push(m);
    const [first] = readings;
    const rows = m.rows.map((r) => `${r.name} ${r.mib.toFixed(1)}/${r.privateMiB.toFixed(1)}`).join(', ');
    console.log(
      `${minute.toFixed(1).padStart(5)} min: PSS ${m.total.toFixed(1)} MiB (${percent(m.total, first.total)}), ` +
        `private ${m.private.toFixed(1)} MiB (${percent(m.private, first.private)})  load ${load()}  [${rows}]`,
    );
  };
  console.log(`PSS of the whole tree while used (${MINUTES} min, a reading every ${EVERY_MINUTES} min):`);
  await reading(0);

  const started = performance.now();
  const minutes = () => (performance.now() - started) / 60_000;
  let nextReading = EVERY_MINUTES;
  const done = { rounds: 0, presses: 0, edits: 0, outside: 0, tray: 0 };
  // A button renamed in the account, not in this program: the change feed brings it to the page.
  const renameElsewhere = async (page, from, to) => {
    await account.sql('update public.buttons set label = $1 where page_id = $2 and label = $3', [to, pageIds[page], from]);
    await until(() => hub.evaluate('main', labelShown(to)), 'the outside change shown');
    done.outside++;
  };
  for (let round = 0; minutes() < MINUTES; round++) {
    const page = round % PAGES;
    await until(() => hub.evaluate('main', pageNav(page)), 'a page switch');
    await until(() => hub.evaluate('main', labelShown(`B${page + 1}.1`)), 'the page shown');
    for (let b = 0; USE.has('presses') && b < 6; b++) {
      await until(() => hub.evaluate('main', clickTile(`B${page + 1}.${((round + b * 5) % BUTTONS) + 1}`)), 'a press');
      done.presses++;
      await sleep(150);
    }
    if (USE.has('edits') && round % 3 === 0) {
      // The editor: select a button, rename it, save; the name lands in the account and back on the tile.
      const before = `B${page + 1}.${(round % BUTTONS) + 1}`;
      // Two names a button, never a new one: the page keeps every distinct script text it has run, and
      // this bench's own scripts must not be what grows.
      const after = `${before} ✎`;
      await until(() => hub.evaluate('main', clickButton('Editar')), 'edit mode');
      await until(() => hub.evaluate('main', clickTile(before)), 'a button selected');
      await until(() => hub.evaluate('main', typeInto('Nombre del botón', after)), 'the name field');
      await until(() => hub.evaluate('main', clickButton('Guardar')), 'saved');
      await until(() => hub.evaluate('main', labelShown(after)), 'the new name shown');
      await until(() => hub.evaluate('main', clickButton('Listo')), 'edit mode left');
      // Back to its own name, elsewhere.
      await renameElsewhere(page, after, before);
      done.edits++;
    }
    if (USE.has('outside') && round % 3 === 0) {
      // Changes made elsewhere only, there and back, without the editor.
      const before = `B${page + 1}.${(round % BUTTONS) + 1}`;
      await renameElsewhere(page, before, `${before} ✎`);
      await renameElsewhere(page, `${before} ✎`, before);
    }
    if (USE.has('tray') && round % 4 === 1) {
      await trayFromCorner(hub, display);
      done.tray++;
    }
    done.rounds++;
    await sleep(1000);
    if (minutes() >= nextReading && minutes() < MINUTES) {
      await reading(minutes());
      nextReading += EVERY_MINUTES;
    }
  }
  await reading(minutes());
  const [first, last] = [readings[0], readings.at(-1)];
  console.log(
    `growth over ${minutes().toFixed(1)} min of use: PSS ${percent(last.total, first.total)} ` +
      `(${first.total.toFixed(1)} → ${last.total.toFixed(1)} MiB), private ${percent(last.private, first.private)} ` +
      `(${first.private.toFixed(1)} → ${last.private.toFixed(1)} MiB); ${done.rounds} rounds: ${done.presses} presses, ` +
      `${done.edits} edits in the editor, ${done.outside} changes from elsewhere, ${done.tray} tray openings`,
  );
} finally {
  await hub?.stop();
  await display.stop();
  await account.stop();
  home.remove();
}
