// What a full garbage collection frees in the dashboard's web process after use: the whole program under a
// virtual display, signed in with a deck of 10 pages × 24 buttons; the page runs a script of
// page_switch_pieces/ (COUNT rounds of its use, made by the page itself), the web process is read at rest,
// then after full collections requested through WebKit's remote inspector, which nothing in the program's
// own use makes. What they free was garbage the page no longer reached and the engine had not collected
// yet; what stays is held by the page or by WebKit itself.
// Usage (inside the loopback-only namespace; ports 54321, 1430, 8788 and 9333 must be free):
//   scripts/netns-run node bench/web/full_collection.mjs [velmoran] [--count 200]
//     [--script bench/web/page_switch_pieces/edit_mode_pages.js] [--rest 60]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { newEmail, startAccountService } from '../../web/e2e/account.mjs';
import { installBrowser, startDisplay, startProgram, until } from '../../web/e2e/product.mjs';
import { homeFolder, load, signInWithDeck, sleep, webPrivate } from './hub_session.mjs';

const repo = resolve(import.meta.dirname, '../..');
const WebSocket = createRequire(import.meta.url)('../../account/node_modules/ws');
const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    count: { type: 'string', default: '200' },
    script: { type: 'string', default: join(repo, 'bench/web/page_switch_pieces/edit_mode_pages.js') },
    rest: { type: 'string', default: '60' },
  },
});
const binary = resolve(positionals[0] ?? join(repo, 'build/test/src/velmoran'));
const REST_MS = Number(values.rest) * 1000;
const INSPECTOR = '127.0.0.1:9333';

// The remote inspector speaks to the page through its target: commands go in wrapped, answers come out
// wrapped the same way.
function inspectPage(url) {
  const socket = new WebSocket(url);
  const opened = new Promise((ok, fail) => {
    socket.once('open', ok);
    socket.once('error', fail);
  });
  const answers = new Map();
  let target = null;
  let nextId = 1;
  socket.on('message', (raw) => {
    const message = JSON.parse(raw.toString());
    if (message.method === 'Target.targetCreated') target ??= message.params.targetInfo.targetId;
    if (message.method !== 'Target.dispatchMessageFromTarget') return;
    const inner = JSON.parse(message.params.message);
    answers.get(inner.id)?.(inner);
    answers.delete(inner.id);
  });
  return {
    async send(method, params = {}) {
      await opened;
      await until(() => target !== null, 'the page target');
      const id = nextId++;
      const answer = new Promise((ok) => answers.set(id, ok));
      const message = JSON.stringify({ id, method, params });
      socket.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: target, message } }));
      return answer;
    },
    close: () => socket.close(),
  };
}

const account = await startAccountService();
const display = await startDisplay();
const home = homeFolder('qv-bench-collect-');
const email = newEmail();
installBrowser(home.dir, email);
let hub;

try {
  hub = await startProgram({
    binary,
    home: home.dir,
    display: display.name,
    env: { WEBKIT_INSPECTOR_HTTP_SERVER: INSPECTOR },
  });
  await signInWithDeck(hub, account, email, { pages: 10, buttons: 24 });
  const reading = (what) =>
    console.log(`${what.padEnd(36)} web process private ${webPrivate(hub.pid).toFixed(1)} MiB  load ${load()}`);

  await sleep(REST_MS);
  reading(`before, ${values.rest} s at rest`);
  await hub.evaluate('main', readFileSync(values.script, 'utf8').replaceAll('COUNT', values.count));
  await until(() => hub.evaluate('main', 'window.__switchesLeft === 0'), 'the script done', { timeout: 30 * 60_000, every: 5000 });
  await sleep(REST_MS);
  reading(`after ${values.count} rounds, ${values.rest} s at rest`);
  // The page at the first target of the first connection: the main window, the first view made.
  const page = inspectPage(`ws://${INSPECTOR}/socket/1/1/WebPage`);
  for (let i = 1; i <= 2; i++) {
    const answer = await page.send('Heap.gc');
    if (answer.error) throw new Error(`Heap.gc: ${JSON.stringify(answer.error)}`);
    await sleep(35_000); // the memory check that gives freed pages back to the system comes every 30 s
    reading(`after full collection ${i}`);
  }
  page.close();
} finally {
  await hub?.stop();
  await display.stop();
  await account.stop();
  home.remove();
}
