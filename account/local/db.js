// Database access: every piece of work is one transaction under one of the platform roles, with the
// caller's claims set so that row-level security decides what it may see and change.
import pg from 'pg';
import { Batch } from './batch.js';
import { RowsClient } from './rowclient.js';

// Timestamps and numbers come back as PostgreSQL writes them; JSON answers are written as json_agg writes them
// (by the database, or by rowjson.js for rows of plain types, which needs the RowsClient).
pg.types.setTypeParser(pg.types.builtins.INT8, (v) => v);

export const STATEMENT_TIMEOUT_MS = 10000;
const PREPARED_LIMIT = 256;
const prepared = new Map(); // SQL text -> statement name

// Statements of the shapes the pages send again and again are prepared once per connection, which saves
// their planning on every request. The number of shapes is capped, so requests that invent new shapes
// cannot make every connection hold more and more of them; those run unprepared.
export function statement(text, values) {
  let name = prepared.get(text);
  if (!name && prepared.size < PREPARED_LIMIT) {
    name = `qv_${prepared.size + 1}`;
    prepared.set(text, name);
  }
  return name ? { name, text, values } : { text, values };
}

// Connections beyond the first few close after 30 s idle. Those few stay: the pages read three tables at once,
// and after a pause that read would otherwise wait for new logins and for fresh server processes that plan
// every statement again.
const WARM_CONNECTIONS = 3;

export function createPool(config) {
  const pool = new pg.Pool({
    Client: RowsClient,
    max: config.poolSize,
    min: Math.min(WARM_CONNECTIONS, config.poolSize),
    idleTimeoutMillis: 30000,
  });
  // A connection that dies while idle must not take the service with it; the next request opens a new one.
  pool.on('error', (err) => config.log(`base de datos: conexión perdida: ${err.message}`));
  return pool;
}

// The caller's role, claims and the statement time limit, each a bound parameter. Set before the statements
// that follow are planned, so those are planned (and row-level security applied) as the caller.
const SETTINGS =
  `select set_config('role', $1, true), set_config('request.jwt.claims', $2, true),` +
  ` set_config('statement_timeout', $3, true)`;

function settings(role, claims, extraSettings = {}) {
  const names = Object.keys(extraSettings);
  const params = [role, claims ? JSON.stringify(claims) : '', String(STATEMENT_TIMEOUT_MS), ...names.map((n) => extraSettings[n])];
  const extra = names.map((n, i) => `, set_config('${n}', $${i + 4}, true)`).join('');
  return statement(SETTINGS + extra, params);
}

// A connection goes back to the pool only outside any transaction; one left inside (which no path here
// should do) is closed rather than handed to the next caller with another caller's role.
function release(client, broken) {
  client.release(broken || client.getTransactionStatus() !== 'I');
}

// Runs fn(client) in one transaction as `role` with `claims` (null for the service's own work). Rolls back on
// any error, and when fn returns { rollback: true }.
export async function inTransaction(pool, role, claims, fn, extraSettings = {}) {
  const client = await pool.connect();
  let broken = false;
  try {
    await client.query('begin');
    await client.query(settings(role, claims, extraSettings));
    const result = await fn(client);
    if (result && result.rollback) await client.query('rollback');
    else await client.query('commit');
    return result;
  } catch (err) {
    try {
      await client.query('rollback');
    } catch {
      broken = true;
    }
    throw err;
  } finally {
    release(client, broken);
  }
}

const BEGIN = statement('begin', []);
const ROLLBACK = statement('rollback', []);

// Runs `statements` (query configs, values always bound) as `role` with `claims` in one transaction and one
// round trip: the settings and the statements go out as one train (see Batch), whose closing Sync commits
// them, or rolls them back when one fails. With end 'rollback' the train opens its own transaction and ends
// it with rollback. Resolves with each statement's result; rejects with the first failure, which carries
// `statement` (its index) and `results` (those of the statements before it).
export async function transact(pool, role, claims, statements, end = 'commit') {
  const own = end === 'rollback';
  const head = own ? [BEGIN, settings(role, claims)] : [settings(role, claims)];
  const train = [...head, ...statements, ...(own ? [ROLLBACK] : [])];
  const client = await pool.connect();
  let broken = false;
  try {
    const batch = new Batch(train);
    client.query(batch);
    const results = await batch.promise;
    return results.slice(head.length, head.length + statements.length);
  } catch (err) {
    if (!err.code) broken = true;
    else if (own) {
      // The failed statement left the transaction open (and aborted); the train's rollback was skipped.
      try {
        await client.query('rollback');
      } catch {
        broken = true;
      }
    }
    err.statement -= head.length;
    err.results = err.results?.slice(head.length);
    throw err;
  } finally {
    release(client, broken);
  }
}

export function asService(pool, fn) {
  return inTransaction(pool, 'service_role', { role: 'service_role' }, fn);
}
