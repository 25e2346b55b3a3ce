// A throw-away local account service for the browser tests: its own cluster in a temporary folder, started
// with the project's script on the port the built pages use (54321), so run the tests inside
// scripts/netns-run, where that port is free. Also: new accounts, the Google step of the local sign-in
// page as the program's loopback listener would finish it, and a service-role view of the database.
import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { chmodSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const repo = resolve(import.meta.dirname, '../..');
const script = join(repo, 'scripts/account-service');

export const ACCOUNT_PORT = 54321;
export const ACCOUNT_URL = `http://127.0.0.1:${ACCOUNT_PORT}`;
export const PASSWORD = 'contraseña-de-prueba-1';

// The build installs account/'s packages; these tests run without network and only check for them.
async function checkAccountPackages() {
  try {
    await run(join(repo, 'scripts/install-node-packages'), ['--check', 'account']);
  } catch (error) {
    throw new Error(error.stderr?.trim() || error.message);
  }
}

export async function startAccountService() {
  await checkAccountPackages();
  // The cluster runs as the postgres user when root starts it, who must be able to pass through.
  const home = mkdtempSync('/tmp/quorvane-e2e-account.');
  chmodSync(home, 0o711);
  const env = { ...process.env, ACCOUNT_HOME: home, ACCOUNT_PORT: String(ACCOUNT_PORT), ACCOUNT_TEST_MODE: '1' };
  const stop = async () => {
    await run(script, ['stop'], { env }).catch(() => {});
    rmSync(home, { recursive: true, force: true });
  };
  try {
    await run(script, ['start'], { env, timeout: 120_000 });
  } catch (error) {
    await stop();
    throw new Error(`the account service did not start (is port ${ACCOUNT_PORT} free? run inside scripts/netns-run): ${error.stderr || error.message}`);
  }
  const { stdout } = await run(script, ['env'], { env });
  const dbEnv = Object.fromEntries(
    stdout
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
  const pg = createRequire(join(repo, 'account/package.json'))('pg');
  const pool = new pg.Pool({
    host: dbEnv.PGHOST,
    port: Number(dbEnv.PGPORT ?? 5432),
    database: dbEnv.PGDATABASE,
    user: dbEnv.PGUSER,
    password: readFileSync(join(home, 'secrets/db-password'), 'utf8').trim(),
    max: 2,
  });

  // Reads as the service role, past the access rules.
  async function sql(text, params = []) {
    const client = await pool.connect();
    try {
      await client.query('begin');
      await client.query('set local role service_role');
      const { rows } = await client.query(text, params);
      await client.query('commit');
      return rows;
    } catch (error) {
      await client.query('rollback').catch(() => {});
      throw error;
    } finally {
      client.release();
    }
  }

  const answers = async () => {
    try {
      return (await fetch(`${ACCOUNT_URL}/auth/v1/health`)).ok;
    } catch {
      return false;
    }
  };

  return {
    url: ACCOUNT_URL,
    // Mails the service would have sent (password recovery), one JSON file each.
    outbox: join(home, 'outbox'),
    sql,
    // Stops the service alone, as a crash or a restart would (the cluster goes on); back once it no longer
    // answers.
    async pause() {
      process.kill(Number(readFileSync(join(home, 'run/service.pid'), 'utf8')), 'SIGTERM');
      while (await answers()) await new Promise((ok) => setTimeout(ok, 20));
    },
    // Starts it again; back once it answers.
    async resume() {
      await run(script, ['start'], { env, timeout: 120_000 });
    },
    async stop() {
      await pool.end();
      await stop();
    },
  };
}

export function newEmail() {
  return `prueba-${randomUUID()}@quorvane.test`;
}

// What the browser does at the local sign-in page after the program opened it: sign in (or create the
// account) and follow the page back to the loopback address, whose `code` the program hands to the page.
export async function signInAtAuthorizePage(authorizeUrl, email, { create = true, password = PASSWORD } = {}) {
  const address = new URL(authorizeUrl);
  const form = new URLSearchParams({ email, password, action: create ? 'crear' : 'entrar' });
  for (const key of ['provider', 'redirect_to', 'code_challenge', 'code_challenge_method']) {
    const value = address.searchParams.get(key);
    if (value) form.set(key, value);
  }
  const answer = await fetch(`${address.origin}${address.pathname}`, { method: 'POST', body: form, redirect: 'manual' });
  const location = answer.headers.get('location');
  if (answer.status !== 303 || !location) throw new Error(`sign-in page answered ${answer.status}`);
  const code = new URL(location).searchParams.get('code');
  if (code === null) throw 'no se recibió el código de autorización';
  return { code, redirect: location };
}

// Counts of one account's rows by table, and its profiles and pages.
export async function accountRows(service, email) {
  const [user] = await service.sql('select id from auth.users where email = $1', [email]);
  if (!user) return null;
  const decks = await service.sql('select id, name, position from public.decks where user_id = $1 order by position', [user.id]);
  const pages = await service.sql(
    'select id, deck_id, name, rows, cols, position, is_folder_page from public.pages where user_id = $1 order by position',
    [user.id],
  );
  return { userId: user.id, decks, pages };
}

// A new account signed in from outside the page, as local storage the page starts with: the session the
// client would have stored after a sign-in.
export async function storedSession(email = newEmail()) {
  const answer = await fetch(`${ACCOUNT_URL}/auth/v1/signup`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', apikey: 'quorvane-local-publishable-key' },
    body: JSON.stringify({ email, password: PASSWORD }),
  });
  const session = await answer.json();
  if (!answer.ok || !session.access_token) throw new Error(`sign-up failed: ${JSON.stringify(session)}`);
  session.expires_at ??= Math.floor(Date.now() / 1000) + session.expires_in;
  return { email, session, storage: { vyk_auth: JSON.stringify(session) } };
}
