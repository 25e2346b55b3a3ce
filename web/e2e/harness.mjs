// Browser-test harness: serves a built dist/ folder on loopback, starts Debian's Chromium through
// playwright-core, and opens desktop pages with a fake of the program's bridge. The fake keeps the program's
// own page-side script (read from the shell's sources) and replaces only the native end: every call is
// recorded here in Node and answered as the test configures; events are emitted on demand.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const repo = resolve(import.meta.dirname, '../..');

export const distDir = resolve(process.env.QUORVANE_WEB_DIST ?? join(repo, 'web/dist'));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
};

// The account routes the hub carries to the local account service (src/server/account_proxy.cpp), and
// the service's address on this machine.
const ACCOUNT_ROUTES = /^\/(auth|rest|realtime|storage|functions)\/v1(\/|\?|$)/;
const LOCAL_ACCOUNT = { host: '127.0.0.1', port: 54321 };

function forwardedHeaders(req) {
  const headers = { ...req.headers };
  for (const name of ['x-forwarded-for', 'x-forwarded-host', 'x-forwarded-proto', 'forwarded']) delete headers[name];
  return {
    ...headers,
    host: `${LOCAL_ACCOUNT.host}:${LOCAL_ACCOUNT.port}`,
    'x-forwarded-for': req.socket.remoteAddress,
    'x-forwarded-host': req.headers.host ?? '',
    'x-forwarded-proto': 'http',
  };
}

// A static server of `dir` on 127.0.0.1 at a free port, which also carries the account routes to the
// local account service as the hub does, so that the phone page finds its account at its own origin.
// Unknown paths get 404.
export async function serveDist(dir = distDir) {
  const server = createServer((req, res) => {
    if (ACCOUNT_ROUTES.test(req.url)) {
      const upstream = request({ ...LOCAL_ACCOUNT, method: req.method, path: req.url, headers: forwardedHeaders(req) }, (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      });
      upstream.on('error', () => res.headersSent ? res.destroy() : res.writeHead(502).end());
      req.pipe(upstream);
      return;
    }
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    // Browsers ask for it on their own; the pages have none.
    if (path === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const file = normalize(join(dir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dir)) {
      res.writeHead(403).end();
      return;
    }
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  // The realtime socket: its upgrade goes to the service, then bytes pass both ways.
  const tunnels = new Set();
  server.on('upgrade', (req, socket, head) => {
    tunnels.add(socket);
    socket.on('close', () => tunnels.delete(socket));
    if (!ACCOUNT_ROUTES.test(req.url)) {
      socket.destroy();
      return;
    }
    const upstream = connect(LOCAL_ACCOUNT, () => {
      const lines = [`${req.method} ${req.url} HTTP/1.1`];
      for (const [name, value] of Object.entries(forwardedHeaders(req))) {
        for (const one of Array.isArray(value) ? value : [value]) lines.push(`${name}: ${one}`);
      }
      upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
      if (head.length > 0) upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on('error', () => socket.destroy());
    socket.on('error', () => upstream.destroy());
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    close: () =>
      new Promise((ok) => {
        server.close(ok);
        server.closeAllConnections();
        for (const socket of tunnels) socket.destroy();
      }),
  };
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// Flags that keep Chromium from reaching anything on its own (updates, sync, field trials, QUIC).
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: CHROMIUM_ARGS });
}

// The program's page-side bridge script, taken from the shell's sources so the fake speaks its wire format.
export function bridgeShim() {
  const source = readFileSync(join(repo, 'src/shell/bridge.cpp'), 'utf8');
  const match = source.match(/kBridgeShim = R"JS\(([\s\S]*?)\)JS";/);
  if (!match) throw new Error('the bridge script was not found in src/shell/bridge.cpp');
  return match[1];
}

// Installed before the page's scripts: a message handler that forwards each call to Node, then the
// program's own script on top of it.
function fakeNativeEnd() {
  window.webkit = {
    messageHandlers: {
      bridge: {
        postMessage(text) {
          const { id } = JSON.parse(text);
          window.__fakeBridgePost(text).then(({ ok, text: answer }) => window.__quorvane._settle(id, ok, answer));
        },
      },
    },
  };
}

// The desktop program's shell state the fake keeps between calls: start at log-in.
export function fakeShellState(initial = {}) {
  return { autostart: false, ...initial };
}

// Default answers: the autostart operations work on `state`, every other call answers null.
// `answers[cmd]` may be a function (args, state) returning the result or throwing an error text.
function answerCall(answers, state, cmd, args) {
  const configured = answers[cmd];
  if (typeof configured === 'function') return configured(args, state);
  if (configured !== undefined) return configured;
  switch (cmd) {
    case 'autostart:isEnabled':
      return state.autostart;
    case 'autostart:enable':
      state.autostart = true;
      return null;
    case 'autostart:disable':
      state.autostart = false;
      return null;
    default:
      return null;
  }
}

// A browser context for desktop pages, with the fake bridge and (optionally) local storage set before the
// first page loads. `calls` collects every {cmd, args} in order, across reloads.
export async function desktopContext(browser, options = {}) {
  const { answers = {}, state = fakeShellState(), storage = {}, colorScheme = 'dark', ...contextOptions } = options;
  const context = await browser.newContext({ colorScheme, viewport: { width: 1100, height: 720 }, ...contextOptions });
  const calls = [];
  await context.exposeBinding('__fakeBridgePost', async (_source, text) => {
    const { cmd, args } = JSON.parse(text);
    calls.push({ cmd, args });
    try {
      const value = await answerCall(answers, state, cmd, args);
      return { ok: true, text: JSON.stringify(value ?? null) };
    } catch (error) {
      return { ok: false, text: typeof error === 'string' ? error : String(error?.message ?? error) };
    }
  });
  if (Object.keys(storage).length > 0) {
    // Only before the very first load of the origin, so that later reloads see what the page stored.
    await context.addInitScript((items) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage);
  }
  await context.addInitScript(fakeNativeEnd);
  await context.addInitScript(bridgeShim());
  return { context, calls, state };
}

// Collects console errors and failed requests of a page, and every address it requested.
export function watchPage(page) {
  const errors = [];
  const requests = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => requests.push(r.url()));
  page.on('requestfailed', (r) => errors.push(`request failed: ${r.url()}`));
  return { errors, requests };
}

// Emits an event to the page as the program does.
export function emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__quorvane._emit(e, JSON.stringify(p ?? null)), [event, payload]);
}

export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function isLoopback(url) {
  const { protocol, hostname } = new URL(url);
  if (protocol === 'data:' || protocol === 'blob:') return true;
  return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]';
}

// Chooses `option` in the page-drawn drop-down list named `name` (src/ui/ListSelect) inside `scope`.
export async function chooseFromList(scope, name, option) {
  await scope.getByRole('combobox', { name, exact: true }).click();
  await scope.page().getByRole('listbox', { name, exact: true }).getByRole('option', { name: option, exact: true }).click();
}

// Builds a test page from its folder (entry `html`) with Vite into a temporary folder, and serves it.
export async function serveBuiltFixture(root, html, prefix) {
  const [{ build }, { default: react }] = await Promise.all([import('vite'), import('@vitejs/plugin-react')]);
  const out = tempDir(prefix);
  await build({
    configFile: false,
    root,
    base: './',
    logLevel: 'warn',
    plugins: [react()],
    build: { outDir: out.dir, emptyOutDir: true, rolldownOptions: { input: join(root, html) } },
  });
  const server = await serveDist(out.dir);
  return {
    url: server.url,
    close: async () => {
      await server.close();
      out.remove();
    },
  };
}
