// Shared set-up of the client tests: the real pinned client pointed at the local account service, fresh
// users, and a service-role view of the database to check where writes landed.
import { randomBytes, randomUUID } from 'node:crypto';
import { networkInterfaces } from 'node:os';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import pg from 'pg';
import WebSocket from 'ws';
import { createClient } from '@supabase/supabase-js';

export const SERVICE_URL = process.env.ACCOUNT_URL ?? `http://127.0.0.1:${process.env.ACCOUNT_PORT ?? 54321}`;
export const ANON_KEY = process.env.ACCOUNT_PUBLISHABLE_KEY ?? 'sb_publishable_local_test_key_0000000000';
export const PASSWORD = 'contraseña-de-prueba-1';

// The phone page's origin: the hub's port on an IPv4 address of this machine (loopback when it has no other).
const lanAddress = Object.values(networkInterfaces()).flat().find((i) => i.family === 'IPv4' && !i.internal)?.address;
export const HUB_ORIGIN = `http://${lanAddress ?? '127.0.0.1'}:1430`;

// A phone as the hub forwards it: the phone's address and the origin it used, set by the hub on loopback.
// Each call is another phone (a random address of the IPv6 documentation range), so the per-address limits
// of one test never meet those of another.
export function viaHub(address = newPhoneAddress()) {
  const hub = new URL(HUB_ORIGIN);
  return { 'x-forwarded-for': address, 'x-forwarded-host': hub.host, 'x-forwarded-proto': 'http' };
}

export function newPhoneAddress() {
  return `2001:db8:${randomBytes(6).toString('hex').match(/..../g).join(':')}::1`;
}

export function newClient(options = {}) {
  return createClient(SERVICE_URL, ANON_KEY, {
    ...(options.headers ? { global: { headers: options.headers } } : {}),
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, ...options.auth },
    // Node 20 has no WebSocket of its own; the client takes one as its transport.
    realtime: { transport: WebSocket, ...options.realtime },
  });
}

export function newEmail() {
  return `prueba-${randomUUID()}@quorvane.test`;
}

export async function newUser() {
  const client = newClient();
  const email = newEmail();
  const { data, error } = await client.auth.signUp({ email, password: PASSWORD });
  if (error) throw error;
  return { client, email, user: data.user, session: data.session, id: data.user.id };
}

// A second client signed in to the same account (another device of one user).
export async function secondDevice(email) {
  const client = newClient();
  const { data, error } = await client.auth.signInWithPassword({ email, password: PASSWORD });
  if (error) throw error;
  return { client, session: data.session };
}

let pool;
export async function sql(text, params = []) {
  pool ??= new pg.Pool({ max: 2 });
  const c = await pool.connect();
  try {
    await c.query('begin');
    await c.query("select set_config('role', 'service_role', true)");
    const { rows } = await c.query(text, params);
    await c.query('commit');
    return rows;
  } catch (err) {
    await c.query('rollback').catch(() => {});
    throw err;
  } finally {
    c.release();
  }
}

export async function closeAll(...clients) {
  for (const c of clients) {
    await c?.removeAllChannels?.();
    await c?.realtime?.disconnect?.();
  }
}

export async function endPool() {
  await pool?.end();
  pool = undefined;
}

// Waits for a condition that an event sets; the limit only keeps a lost event from hanging the run.
export async function until(check, what, limitMs = 5000) {
  const start = Date.now();
  while (!(await check())) {
    if (Date.now() - start > limitMs) throw new Error(`no llegó: ${typeof what === "function" ? what() : what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Subscribes and resolves with the first status; every later status is kept in channel.statuses.
export function subscribed(channel) {
  channel.statuses = [];
  return new Promise((resolve) => {
    channel.subscribe((status, err) => {
      channel.statuses.push(status);
      resolve({ status, err });
    });
  });
}

export async function outboxMailsTo(email) {
  const dir = process.env.ACCOUNT_OUTBOX_DIR;
  if (!dir) throw new Error('falta ACCOUNT_OUTBOX_DIR');
  const mails = [];
  for (const name of (await readdir(dir).catch(() => [])).sort().reverse()) {
    const mail = JSON.parse(await readFile(join(dir, name), 'utf8'));
    if (mail.to === email) mails.push(mail);
  }
  return mails;
}

export async function outboxMailTo(email) {
  return (await outboxMailsTo(email))[0] ?? null;
}

export async function seedDeck(client, userId, name = 'Perfil 1') {
  const deck = { id: randomUUID(), user_id: userId, name, position: 0 };
  const { error } = await client.from('decks').insert(deck);
  if (error) throw error;
  return deck;
}
