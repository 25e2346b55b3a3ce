// scripts/account-service after a crash or a power loss: its pid files (and PostgreSQL's) may name
// processes that are alive but not ours. The script must neither trust nor signal them, and must start.
// A cluster and a service of their own, in a home of their own.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { join, resolve } from 'node:path';
import { after, before, it } from 'node:test';

const repo = resolve(import.meta.dirname, '../../..');
const script = join(repo, 'scripts/account-service');

function freePort() {
  return new Promise((done) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

function listening(port) {
  return new Promise((done) => {
    const socket = connect(port, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.on('error', () => done(false));
  });
}

// Running, as /proc sees it: a process that was signalled is a zombie here until this test reaps it.
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

let home;
let env;
let port;
const bystanders = [];

function service(...args) {
  const run = spawnSync(script, args, { env, encoding: 'utf8', timeout: 180_000 });
  return { status: run.status, output: `${run.stdout}${run.stderr}` };
}

before(async () => {
  // As root the cluster runs as the postgres user, who must pass through to its folders.
  home = mkdtempSync('/tmp/quorvane-stale-');
  chmodSync(home, 0o711);
  port = await freePort();
  env = { ...process.env, ACCOUNT_HOME: home, ACCOUNT_PORT: String(port), ACCOUNT_TEST_MODE: '1' };
  for (const name of Object.keys(env)) if (name.startsWith('PG')) delete env[name];
});

after(() => {
  service('stop');
  for (const child of bystanders) child.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
});

it('a pid file naming another live process leaves that process alone, and the service starts', async () => {
  const first = service('start');
  assert.equal(first.status, 0, first.output);
  assert.equal(service('stop').status, 0);
  assert.equal(await listening(port), false);

  // What a crash leaves behind, with the numbers since taken by others: another home's service (the
  // same command line, other settings), and an unrelated program.
  const otherService = spawn(
    process.execPath,
    ['-e', 'setInterval(() => {}, 1e6)', 'account/local/main.js'],
    { cwd: repo, env: { ...env, ACCOUNT_JWT_SECRET_FILE: '/elsewhere/secrets/jwt-secret' }, stdio: 'ignore' },
  );
  const unrelated = spawn('sleep', ['600'], { stdio: 'ignore' });
  bystanders.push(otherService, unrelated);
  writeFileSync(join(home, 'run/service.pid'), `${otherService.pid}\n`);
  writeFileSync(join(home, 'pgdata/postmaster.pid'), `${unrelated.pid}\n${join(home, 'pgdata')}\n`);
  writeFileSync(join(home, 'run/.s.PGSQL.5432.lock'), `${unrelated.pid}\n`);

  const stoppedFirst = service('stop');
  assert.equal(stoppedFirst.status, 0, stoppedFirst.output);
  const stale = service('status');
  assert.equal(stale.status, 3, stale.output);
  assert.match(stale.output, /base de datos: parada/);
  assert.match(stale.output, /servicio: parado/);

  const started = service('start');
  assert.equal(started.status, 0, started.output);
  assert.equal(await listening(port), true);
  const up = service('status');
  assert.equal(up.status, 0, up.output);

  assert.equal(service('stop').status, 0);
  assert.equal(await listening(port), false);
  assert.equal(service('status').status, 3);
  // Never signalled: both are still running.
  assert.equal(running(otherService.pid), true);
  assert.equal(running(unrelated.pid), true);
});
