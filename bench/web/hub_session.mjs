// What the whole-program benches share: the process tree of a program and its proportional memory, a home
// folder for the program, the hub signed in with a full deck, and the tray mini-menu opened from the
// screen's corner and left again.
import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { tempDir } from '../../web/e2e/harness.mjs';
import { until, xdotool } from '../../web/e2e/product.mjs';

export const SIGN_IN_SHOWN = `!!document.body && document.body.innerText.includes('Entrar con Google')`;
export const DECK_SHOWN = `!!document.querySelector('nav') && document.body.innerText.includes('Principal')`;
// Page scripts for the main window: a click on the index-th page tab (false while it is not there yet), and
// whether a tile with that label is drawn.
export const pageNav = (index) => `(() => {
  const tab = document.querySelectorAll('nav[aria-label="Páginas"] button')[${index}];
  if (!tab) return false;
  tab.click();
  return true;
})()`;
export const labelShown = (label) => `[...document.querySelectorAll('.tile-label')].some((l) => l.textContent === ${JSON.stringify(label)})`;

export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
export const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');

export function read(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
}

// The process and everything it started.
export function tree(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = read(`/proc/${name}/stat`);
    if (!stat) continue; // ended meanwhile
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const found = [root];
  for (let i = 0; i < found.length; i++) found.push(...(children.get(found[i]) ?? []));
  return found;
}

export function comm(pid) {
  return read(`/proc/${pid}/comm`).trim() || '?';
}

// Kilobyte fields of a process's smaps_rollup, in MiB.
function rollup(pid) {
  const fields = {};
  for (const line of read(`/proc/${pid}/smaps_rollup`).split('\n')) {
    const [name, kb] = line.split(/:\s+/);
    if (kb?.endsWith(' kB')) fields[name] = Number.parseInt(kb, 10) / 1024;
  }
  return fields;
}

// PSS of the tree, summed, and per process; and the memory the tree wrote and holds alone (private dirty
// pages: heaps, stacks, relocated data). Unlike PSS, and unlike clean private pages (library pages only
// this tree maps, which turn shared as soon as another program maps them too: the hub's 23 MiB of them
// fell to 3 while another hub ran beside it), other programs starting or ending do not move it.
export function memory(root) {
  const rows = tree(root).map((pid) => {
    const m = rollup(pid);
    return { pid, name: comm(pid), mib: m.Pss ?? 0, privateMiB: m.Private_Dirty ?? 0 };
  });
  return { total: rows.reduce((s, r) => s + r.mib, 0), private: rows.reduce((s, r) => s + r.privateMiB, 0), rows };
}

// The private written memory of the tree's web content processes, in MiB: what a page's use leaves there.
export const webPrivate = (root) =>
  memory(root)
    .rows.filter((r) => r.name.startsWith('WebKitWebProces'))
    .reduce((sum, r) => sum + r.privateMiB, 0);

// Waits until the tree's PSS stays put (to the MiB) across two readings a second apart.
export async function settled(root, { timeout = 120_000 } = {}) {
  let last = -1;
  await until(
    () => {
      const now = Math.round(memory(root).total);
      const same = now === last;
      last = now;
      return same;
    },
    'memory settled',
    { every: 1000, timeout },
  );
}

export function homeFolder(prefix) {
  const home = tempDir(prefix);
  for (const dir of ['home', 'data', 'config', 'cache', 'rt']) mkdirSync(join(home.dir, dir), { mode: 0o700, recursive: true });
  return home;
}

// Signs the hub in (its home's browser finishes the account's sign-in page), gives the account's first
// profile `pages` pages of `buttons` buttons (`row(page, button)` picks each one's icon, colour, action and
// data; what it leaves out is a slate emoji button that does nothing) and shows them.
export async function signInWithDeck(hub, account, email, { pages: pageCount, buttons, row = () => ({}) }) {
  await until(() => hub.evaluate('main', SIGN_IN_SHOWN), 'sign-in screen');
  await hub.evaluate('main', `[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Entrar con Google')).click()`);
  await until(() => hub.evaluate('main', DECK_SHOWN), 'signed in');
  const [user] = await account.sql('select id from auth.users where email = $1', [email]);
  const [deck] = await account.sql('select id from public.decks where user_id = $1 order by position limit 1', [user.id]);
  const pages = (await account.sql('select id from public.pages where deck_id = $1 order by position', [deck.id])).map((p) => p.id);
  for (let p = pages.length; p < pageCount; p++) {
    const id = randomUUID();
    await account.sql('insert into public.pages (id, user_id, deck_id, name, rows, cols, position) values ($1, $2, $3, $4, 4, 6, $5)', [
      id, user.id, deck.id, `Página ${p + 1}`, p,
    ]);
    pages.push(id);
  }
  for (const [p, pageId] of pages.entries()) {
    for (let b = 0; b < buttons; b++) {
      const { icon = b % 2 ? 'if:lucide:mic' : '🎮', color = '#1e293b', action = 'none', data = {} } = row(p, b);
      await account.sql(
        `insert into public.buttons (id, user_id, page_id, label, icon, color, action_type, action_data, position, image_mode)
         values ($1, $2, $3, $4, $5, $6, $7, $8, $9, 'cover')`,
        [randomUUID(), user.id, pageId, `B${p + 1}.${b + 1}`, icon, color, action, JSON.stringify(data), b],
      );
    }
  }
  await hub.evaluate('main', 'location.reload()').catch(() => {});
  await until(
    () =>
      hub.evaluate(
        'main',
        `(() => {
          const nav = document.querySelector('nav[aria-label="Páginas"]');
          return !!nav && nav.querySelectorAll('button').length >= ${pageCount} && document.querySelectorAll('.tile-label').length >= ${buttons};
        })()`,
      ),
    'the full deck',
  );
  return { userId: user.id, pageIds: pages };
}

// A pointer motion as a pointing device makes it, through XTest: the hub hears that at once, while a warp
// (xdotool's mousemove) is only seen at its corner watcher's slow look at a still pointer.
const XTEST_MOVE = `import ctypes, sys
x11 = ctypes.CDLL('libX11.so.6'); xtst = ctypes.CDLL('libXtst.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(sys.argv[1].encode()))
if not display: sys.exit('no display ' + sys.argv[1])
xtst.XTestFakeMotionEvent(display, 0, int(sys.argv[2]), int(sys.argv[3]), 0)
x11.XSync(display, 0)
x11.XCloseDisplay(display)`;
const xtestMove = (display, x, y) => promisify(execFile)('python3', ['-c', XTEST_MOVE, display, String(x), String(y)]);

// The corner opens the mini-menu, which stays while the pointer rests there. Returns the milliseconds from
// the push to the menu shown.
export async function trayAtCorner(hub, display) {
  const start = performance.now();
  await xtestMove(display.name, display.width - 1, display.height - 1);
  await until(
    () => hub.evaluate('tray-menu', `document.visibilityState === 'visible' && document.querySelectorAll('.tray-tab').length >= 2`),
    'the tray menu',
    { every: 20 },
  );
  return performance.now() - start;
}

// The corner opens the mini-menu; moving away hides it again. Returns the milliseconds from the push to
// the menu shown.
export async function trayFromCorner(hub, display) {
  const shown = await trayAtCorner(hub, display);
  await xdotool(display.name, 'mousemove', String(Math.floor(display.width / 2)), String(Math.floor(display.height / 2)));
  await until(() => hub.evaluate('tray-menu', `document.visibilityState === 'hidden'`), 'the tray menu hidden');
  return shown;
}
