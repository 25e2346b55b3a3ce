// The whole program for end-to-end tests: a virtual display, a private sound server with a player, and the
// program itself with its automation socket, in a home of its own whose default browser is a script that
// plays the user at the account service's sign-in page. Everything started here is stopped by its own id.
import { spawn, execFile } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { PASSWORD } from './account.mjs';
import { tempDir } from './harness.mjs';

const run = promisify(execFile);

// Only keeps a broken run from hanging; every wait ends as soon as its condition holds.
export const HANG_GUARD_MS = 60_000;

export async function until(condition, what, { timeout = HANG_GUARD_MS, every = 150 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await condition();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`${what}: not reached${last ? ` (${last.message ?? last})` : ''}`);
    await new Promise((ok) => setTimeout(ok, every));
  }
}

function started(child, what) {
  return new Promise((ok, fail) => {
    child.once('spawn', ok);
    child.once('error', (e) => fail(new Error(`${what}: ${e.message}`)));
  });
}

// Xvfb on the first free display; resolves with its name once it accepts clients. -noreset: by default the
// server starts over when its last client leaves, and a client connecting meanwhile hangs in its opening.
export async function startDisplay(width = 1280, height = 800) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  child.stderr.on('data', (d) => (errors += d));
  const number = await new Promise((ok, fail) => {
    let text = '';
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) ok(text.trim());
    });
    child.once('exit', () => fail(new Error(`Xvfb ended: ${errors}`)));
  });
  return { name: `:${number}`, width, height, stop: () => stopChild(child) };
}

async function stopChild(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((ok) => child.once('exit', ok));
  child.kill(signal);
  const guard = setTimeout(() => child.kill('SIGKILL'), 5000);
  await ended;
  clearTimeout(guard);
}

// A private PulseAudio server with a null sink, and a player of silence whose process name is `player`.
export async function startSound(root, player) {
  const env = { ...process.env, XDG_RUNTIME_DIR: join(root, 'rt'), HOME: join(root, 'home') };
  delete env.PULSE_SERVER;
  await run(
    'pulseaudio',
    ['--daemonize=yes', '--system=false', '--exit-idle-time=-1', '-n', '--load=module-null-sink', '--load=module-native-protocol-unix'],
    { env, timeout: 30_000 },
  );
  const serverPid = Number(readFileSync(join(root, 'rt/pulse/pid'), 'utf8').trim());
  const program = join(root, player);
  copyFileSync('/usr/bin/pacat', program);
  chmodSync(program, 0o755);
  const child = spawn(program, ['--playback', `--client-name=${player}`], {
    env,
    stdio: [openSync('/dev/zero', 'r'), 'ignore', 'ignore'],
  });
  await started(child, player);
  const pactl = async (...args) => (await run('pactl', args, { env, timeout: 10_000 })).stdout;
  // The player's stream volume in percent, as the sound server reports it.
  const playerVolume = async () => {
    const inputs = JSON.parse(await pactl('--format=json', 'list', 'sink-inputs'));
    const mine = inputs.find((i) => i.properties?.['application.process.id'] === String(child.pid));
    if (!mine) return null;
    return Math.max(...Object.values(mine.volume).map((c) => Number.parseInt(c.value_percent, 10)));
  };
  return {
    env: { PULSE_SERVER: `unix:${join(root, 'rt/pulse/native')}` },
    player: child,
    playerVolume,
    pactl,
    async stop() {
      await stopChild(child);
      try {
        process.kill(serverPid, 'SIGTERM');
      } catch {
        // already gone
      }
    },
  };
}

// The home's default browser: a script that opens the sign-in address, signs in (or creates the account)
// with the form the page offers, and follows the redirect to the program's loopback address. Any other
// address it is asked to open is appended as a line to `opened` (when given), and nothing else happens.
export function installBrowser(home, email, { opened = null } = {}) {
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  const script = join(bin, 'navegador-de-prueba.mjs');
  writeFileSync(
    script,
    `#!/usr/bin/env node
const address = process.argv[2];
const opened = ${JSON.stringify(opened)};
if (opened && !new URL(address).pathname.endsWith('/auth/v1/authorize')) {
  (await import('node:fs')).appendFileSync(opened, address + '\\n');
  process.exit(0);
}
const page = await fetch(address);
const html = await page.text();
if (!page.ok) throw new Error('sign-in page: ' + page.status);
const form = new URLSearchParams({ email: ${JSON.stringify(email)}, password: ${JSON.stringify(PASSWORD)}, action: 'crear' });
const unescape = (v) => v.replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
for (const [, name, value] of html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)">/g)) form.set(name, unescape(value));
const sent = await fetch(new URL('authorize', address), { method: 'POST', body: form, redirect: 'manual' });
const back = sent.headers.get('location');
if (!back) throw new Error('no redirect: ' + sent.status);
const done = await fetch(back);
await done.text();
`,
  );
  chmodSync(script, 0o755);
  const apps = join(home, 'data/applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'navegador-de-prueba.desktop'),
    `[Desktop Entry]\nType=Application\nName=Navegador de prueba\nExec=${process.execPath} ${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(
    join(home, 'config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=navegador-de-prueba.desktop\nx-scheme-handler/https=navegador-de-prueba.desktop\n',
  );
}

// The program on `display`, with its automation socket; `call`, `evaluate` and `nextEvent` drive it.
export async function startProgram({ binary, home, display, env = {}, args = [] }) {
  const socketPath = join(home, 'automation.sock');
  const child = spawn(binary, args, {
    env: {
      ...process.env,
      DISPLAY: display,
      HOME: join(home, 'home'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: join(home, 'rt'),
      VELMORAN_AUTOMATION_SOCKET: socketPath,
      NO_AT_BRIDGE: '1',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  await started(child, 'velmoran');
  await until(() => {
    if (child.exitCode !== null) throw new Error(`the program ended:\n${output}`);
    return output.includes('[server] escuchando en ');
  }, 'the program listening').catch((error) => {
    throw new Error(`${error.message}; it printed:\n${output}`);
  });

  // The automation socket opens on its own time, not with the server: it is tried until it answers.
  const socket = await until(() => {
    if (child.exitCode !== null) throw new Error(`the program ended:\n${output}`);
    return new Promise((ok, fail) => {
      const attempt = createConnection(socketPath);
      attempt.once('connect', () => ok(attempt));
      attempt.once('error', fail);
    });
  }, 'the automation socket');
  const pending = new Map();
  const events = [];
  let partial = '';
  let nextId = 0;
  socket.on('data', (d) => {
    partial += d;
    for (let end; (end = partial.indexOf('\n')) >= 0; ) {
      const message = JSON.parse(partial.slice(0, end));
      partial = partial.slice(end + 1);
      if ('event' in message) events.push(message);
      else pending.get(message.id)?.(message);
    }
  });
  // A program that ended answers nothing more: every waiting request fails with what it printed.
  child.once('exit', () => {
    for (const answer of pending.values()) answer({ ok: false, error: `the program ended:\n${output}` });
  });
  const send = (request) =>
    new Promise((ok, fail) => {
      if (child.exitCode !== null || child.signalCode !== null) {
        fail(new Error(`the program ended:\n${output}`));
        return;
      }
      const id = ++nextId;
      const guard = setTimeout(() => fail(new Error(`no answer to ${JSON.stringify(request)}`)), HANG_GUARD_MS);
      pending.set(id, (message) => {
        clearTimeout(guard);
        pending.delete(id);
        if (message.ok) ok(message.value);
        else fail(new Error(message.error));
      });
      socket.write(`${JSON.stringify({ ...request, id })}\n`);
    });

  return {
    pid: child.pid,
    output: () => output,
    events,
    call: (cmd, callArgs = {}) => send({ cmd, args: callArgs }),
    evaluate: (window, expression) => send({ eval: expression, window }),
    async stop() {
      socket.destroy();
      await stopChild(child);
    },
  };
}

// The whole program as a test file sets it up: a home of its own in a new temporary folder (home, data,
// config, cache and runtime folders, and the default browser of `installBrowser`, which signs in as
// `email` and, with `opened`, notes other addresses in that file of the home), a virtual display, and the
// program on it. `beside(home)` starts what the program needs next to it once the display is there and
// gives `{ env, stop }`: the program's extra environment and how to end what it started. `stop()` ends
// everything in reverse order and removes the home; QV_PRODUCT_DEBUG shows what the program printed.
export async function startWholeProgram({ prefix, email, binary, args = [], opened = null, beside = async () => ({}) }) {
  const home = tempDir(prefix);
  const parts = { home, opened: opened && join(home.dir, opened) };
  parts.stop = async () => {
    if (parts.program && process.env.QV_PRODUCT_DEBUG) console.log(parts.program.output());
    await parts.program?.stop();
    await parts.besides?.stop?.();
    await parts.display?.stop();
    home.remove();
  };
  try {
    for (const dir of ['home', 'data', 'config', 'cache', 'rt']) mkdirSync(join(home.dir, dir), { mode: 0o700, recursive: true });
    installBrowser(home.dir, email, { opened: parts.opened });
    parts.display = await startDisplay();
    parts.besides = await beside(home.dir);
    parts.program = await startProgram({ binary, args, home: home.dir, display: parts.display.name, env: parts.besides.env });
  } catch (error) {
    await parts.stop();
    throw error;
  }
  return parts;
}

export async function xdotool(display, ...args) {
  await run('xdotool', args, { env: { ...process.env, DISPLAY: display }, timeout: 10_000 });
}
