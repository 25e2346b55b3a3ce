// Database access: every piece of work is one transaction under one of the platform roles, with the
// caller's claims set so that row-level security decides what it may see and change.
import pg from 'pg';

// Timestamps and numbers come back as PostgreSQL writes them; JSON answers are built by the database itself.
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

export function createPool(config) {
  const pool = new pg.Pool({ max: config.poolSize, idleTimeoutMillis: 30000 });
  // A connection that dies while idle must not take the service with it; the next request opens a new one.
  pool.on('error', (err) => config.log(`base de datos: conexión perdida: ${err.message}`));
  return pool;
}

// Runs fn(client) in one transaction as `role` with `claims` (null for the service's own work). Rolls back on
// any error, and when fn returns { rollback: true }.
export async function inTransaction(pool, role, claims, fn, extraSettings = {}) {
  const client = await pool.connect();
  let broken = false;
  try {
    await client.query('begin');
    const names = Object.keys(extraSettings);
    const params = [role, claims ? JSON.stringify(claims) : '', String(STATEMENT_TIMEOUT_MS), ...names.map((n) => extraSettings[n])];
    const extra = names.map((n, i) => `, set_config('${n}', $${i + 4}, true)`).join('');
    await client.query(
      statement(
        `select set_config('role', $1, true), set_config('request.jwt.claims', $2, true),` +
          ` set_config('statement_timeout', $3, true)${extra}`,
        params,
      ),
    );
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
    client.release(broken);
  }
}

export function asService(pool, fn) {
  return inTransaction(pool, 'service_role', { role: 'service_role' }, fn);
}
