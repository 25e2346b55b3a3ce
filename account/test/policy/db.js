// Test access to the account database the way the service reaches it: logged in as authenticator (PG*
// environment), switching to a role with a user's claims inside one transaction that is rolled back.
import { randomUUID } from 'node:crypto';
import pg from 'pg';

export const pool = new pg.Pool({ max: 4 });

// Runs fn(client) as `role` with the given claims; everything is rolled back afterwards.
export async function asRole(role, claims, fn, settings = {}) {
  const client = await pool.connect();
  try {
    await client.query('begin');
    await client.query(`set local role ${role}`);
    await client.query("select set_config('request.jwt.claims', $1, true)", [JSON.stringify(claims)]);
    for (const [name, value] of Object.entries(settings)) {
      await client.query('select set_config($1, $2, true)', [name, value]);
    }
    return await fn(client);
  } finally {
    await client.query('rollback').catch(() => {});
    client.release();
  }
}

export const asUser = (uid, fn, settings) =>
  asRole('authenticated', { sub: uid, role: 'authenticated', aud: 'authenticated' }, fn, settings);
export const asAnon = (fn, settings) => asRole('anon', { role: 'anon' }, fn, settings);
export const asService = (fn) => asRole('service_role', { role: 'service_role' }, fn);

// Committed work as the service role (fixtures), or plain reads of what is really stored.
export async function service(sql, params = []) {
  const client = await pool.connect();
  try {
    await client.query('begin');
    await client.query('set local role service_role');
    const result = await client.query(sql, params);
    await client.query('commit');
    return result;
  } catch (error) {
    await client.query('rollback').catch(() => {});
    throw error;
  } finally {
    client.release();
  }
}

// The SQLSTATE of the statement's failure, or 'ok'.
export async function outcome(promise) {
  try {
    await promise;
    return 'ok';
  } catch (error) {
    return error.code ?? String(error);
  }
}

// One account with a profile, a page, a button, a device and one image in each bucket.
export async function makeAccount(label) {
  const a = {
    user: randomUUID(),
    deck: randomUUID(),
    page: randomUUID(),
    button: randomUUID(),
    email: `${label}-${randomUUID()}@example.invalid`,
  };
  await service('insert into auth.users (id, email) values ($1, $2)', [a.user, a.email]);
  await service('insert into public.decks (id, user_id, name, position) values ($1, $2, $3, 0)', [
    a.deck,
    a.user,
    `Perfil de ${label}`,
  ]);
  await service(
    `insert into public.pages (id, user_id, deck_id, name, rows, cols, position) values ($1, $2, $3, 'Principal', 3, 3, 0)`,
    [a.page, a.user, a.deck],
  );
  await service(
    `insert into public.buttons (id, user_id, page_id, label, position) values ($1, $2, $3, $4, 0)`,
    [a.button, a.user, a.page, `botón de ${label}`],
  );
  await service(
    `insert into public.devices (user_id, kind, name, platform) values ($1, 'pc', 'PC — Pellunaris', 'windows')`,
    [a.user],
  );
  for (const bucket of ['button-images', 'deck-avatars']) {
    await service('insert into storage.objects (bucket_id, name, owner) values ($1, $2, $3)', [
      bucket,
      `${a.user}/${a.deck}.png`,
      a.user,
    ]);
  }
  return a;
}

// How many rows of the account are really stored, per place.
export async function storedRows(uid) {
  const { rows } = await service(
    `select (select count(*) from public.decks where user_id = $1)::int as decks,
            (select count(*) from public.pages where user_id = $1)::int as pages,
            (select count(*) from public.buttons where user_id = $1)::int as buttons,
            (select count(*) from public.devices where user_id = $1)::int as devices,
            (select count(*) from storage.objects where starts_with(name, $1::text || '/'))::int as objects,
            (select count(*) from auth.users where id = $1)::int as users`,
    [uid],
  );
  return rows[0];
}
