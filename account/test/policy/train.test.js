// The service's one-round-trip transactions (local/db.js transact): the caller's role and claims, set by the
// first statement of the train, decide the statements behind it; a failure undoes the whole train and leaves
// the connection fit for the next caller; values are only ever data.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import pg from 'pg';
import { statement, transact } from '../../local/db.js';
import { RowsClient } from '../../local/rowclient.js';
import { makeAccount, pool, service } from './db.js';

// One connection of the service's kind, so every train below reuses what the previous ones left on it.
const one = new pg.Pool({ max: 1, Client: RowsClient });
const asUser = (account) => ['authenticated', { sub: account.user, role: 'authenticated', aud: 'authenticated' }];

let A;
let B;
before(async () => {
  A = await makeAccount('tren-a');
  B = await makeAccount('tren-b');
});
after(async () => {
  await one.end();
  await pool.end();
});

const decksOf = async (user) =>
  (await service('select name from public.decks where user_id = $1 order by name', [user])).rows.map((r) => r.name);

describe('a train of statements', () => {
  it('runs every statement as the caller: role, claims, time limit and row-level security', async () => {
    const [who, seen] = await transact(one, ...asUser(A), [
      statement(`select current_user as role, auth.uid()::text as uid, current_setting('statement_timeout') as limit_`, []),
      statement('select user_id::text from public.decks where user_id = any($1::uuid[])', [[A.user, B.user]]),
    ]);
    assert.deepEqual(who.rows, [{ role: 'authenticated', uid: A.user, limit_: '10s' }]);
    assert.deepEqual(seen.rows, [{ user_id: A.user }]);

    // The anonymous role has no table rights at all.
    const anon = await transact(one, 'anon', { role: 'anon' }, [statement('select user_id from public.decks', [])]).then(
      () => 'ok',
      (e) => e.code,
    );
    assert.equal(anon, '42501');

    // The settings end with the train: the connection is back to the login role afterwards.
    const { rows } = await one.query(`select current_user as role, current_setting('request.jwt.claims', true) as claims`);
    assert.deepEqual(rows.map((r) => [r.role, r.claims || null]), [[process.env.PGUSER, null]]);
  });

  it('undoes everything when a statement fails, and the connection serves the next train', async () => {
    const insert = 'insert into public.decks (id, user_id, name) values ($1, $2, $3)';
    const cases = [
      { what: 'a later statement fails', end: 'commit', second: [randomUUID(), A.user, 'segundo'], failsAt: 1, code: '23505' },
      { what: 'another owner is refused', end: 'commit', second: [randomUUID(), B.user, 'ajeno'], failsAt: 1, code: '42501' },
      { what: 'rollback asked for', end: 'rollback', second: [randomUUID(), A.user, 'deshecho 2'], failsAt: null },
      { what: 'rollback asked for, and a statement fails', end: 'rollback', second: [randomUUID(), B.user, 'ajeno'], failsAt: 1, code: '42501' },
    ];
    for (const c of cases) {
      const first = [randomUUID(), A.user, `deshecho: ${c.what}`];
      if (c.code === '23505') c.second[0] = first[0];
      const train = transact(one, ...asUser(A), [statement(insert, first), statement(insert, c.second)], c.end);
      if (c.failsAt === null) {
        await train;
      } else {
        const err = await train.then(() => assert.fail(`${c.what}: no failure`), (e) => e);
        assert.deepEqual([err.code, err.statement, err.results.length], [c.code, c.failsAt, c.failsAt], c.what);
      }
      assert.deepEqual((await decksOf(A.user)).filter((n) => n.startsWith('deshecho')), [], c.what);
      assert.deepEqual(await decksOf(B.user), ['Perfil de tren-b'], c.what);
      const [after_] = await transact(one, ...asUser(A), [statement('select 1 as ok', [])]);
      assert.deepEqual(after_.rows, [{ ok: 1 }], c.what);
    }
  });

  it('parses a named statement again after a train failed at it', async () => {
    // The first train parses the statement and fails while running it; whether the server kept it is not
    // known to the driver, so the next use must not trip over the name.
    const divide = (n) => statement('select 10 / $1::int as q', [n]);
    const err = await transact(one, ...asUser(A), [divide(0)]).then(() => assert.fail('no failure'), (e) => e);
    assert.equal(err.code, '22012');
    for (const n of [2, 5]) {
      const [r] = await transact(one, ...asUser(A), [divide(n)]);
      assert.deepEqual(r.rows, [{ q: 10 / n }]);
    }
    // And a statement whose text the server refuses at parse time.
    const broken = statement('select no_such_column from public.decks', []);
    for (let i = 0; i < 2; i += 1) {
      const e = await transact(one, ...asUser(A), [broken]).then(() => assert.fail('no failure'), (x) => x);
      assert.equal(e.code, '42703');
    }
  });

  it('writes rows as JSON text byte for byte as json_agg does, of the rows the caller may see', async () => {
    // Each character escape_json escapes, alone in its value, and what it leaves as it is.
    const texts = ['"comillas"', 'C:\\ruta\\', 'tab\t', 'salto\n', '\r\b\f', '\u0001 \u001f', '\u007f Ñandú 🎬 \u2028\u2029 </script>', '', ' '];
    const hostile = statement(
      `insert into public.buttons (user_id, page_id, label, icon, color, action_data, position, image_path)
       select $1, $2, t, t, null, jsonb_build_object('k', t, 'n', 1.50, 'a', jsonb_build_array(t, null, true)), o,
              case when o % 2 = 0 then t end
       from unnest($3::text[]) with ordinality u(t, o)`,
      [A.user, A.page, texts],
    );
    const shapes = [
      'select _t.* from public.decks as _t',
      'select _t.* from public.pages as _t',
      'select _t.* from public.buttons as _t order by _t.position, _t.id',
      'select _t.label, _t.id, _t.label from public.buttons as _t order by _t.position desc',
      'select _t.* from public.buttons as _t where false',
      // Long values and an answer larger than the first buffer.
      `select g, repeat('ñ', g) as t, repeat('x', g) || '"' as q from generate_series(1, 300) g`,
      `select '{"a" :  [1, "ñ"]}'::json as j, true as b, false as f, 5::int8 as i8, -2::int2 as i2, 'x"'::varchar as v, null::uuid as u`,
    ];
    const reads = shapes.flatMap((sql) => [
      { ...statement(sql, []), rowsAsJson: true },
      statement(`select coalesce(json_agg(_w), '[]'::json)::text as body, count(*) as n from (${sql}) _w`, []),
    ]);
    const [, ...results] = await transact(one, ...asUser(A), [hostile, ...reads], 'rollback');
    for (let i = 0; i < shapes.length; i += 1) {
      const [mine, theirs] = [results[2 * i].rows[0], results[2 * i + 1].rows[0]];
      assert.deepEqual([mine.body.toString(), mine.n], [theirs.body, Number(theirs.n)], shapes[i]);
    }
    const buttons = JSON.parse(results[4].rows[0].body.toString());
    assert.deepEqual([buttons.length, new Set(buttons.map((b) => b.user_id))], [1 + texts.length, new Set([A.user])]);
    assert.deepEqual(buttons.slice(1).map((b) => b.label), texts);

    // A type whose JSON form is not its text form is refused rather than written differently; the connection
    // is not handed to the next caller with the answer half read.
    const err = await transact(one, ...asUser(A), [{ ...statement('select now() as t', []), rowsAsJson: true }]).then(
      () => assert.fail('no failure'),
      (e) => e,
    );
    assert.match(err.message, /no se escribe como JSON/);
    // Rows that stop half-way (a failing row) leave the connection giving every later row as usual.
    const stopped = { ...statement('select (10 / (3 - g))::int as q from generate_series(1, 5) g', []), rowsAsJson: true };
    const failed = await transact(one, ...asUser(A), [stopped]).then(() => assert.fail('no failure'), (e) => e);
    assert.equal(failed.code, '22012');
    const [r] = await transact(one, ...asUser(A), [statement('select 1 as ok, $1::text as t', ['ñ'])]);
    assert.deepEqual(r.rows, [{ ok: 1, t: 'ñ' }]);
    assert.deepEqual((await one.query('select 2 as ok')).rows, [{ ok: 2 }]);
  });

  it('takes hostile values as data', async () => {
    const values = ["o'clock", "'; delete from public.decks; --", '$1 $2', "E'\\x41'", '\\', '"{a,b}"', 'x'.repeat(1 << 20)];
    const [echo] = await transact(one, ...asUser(A), [
      statement('select $1::text[] as v, (select count(*)::int from public.decks where name = any($1::text[])) as n', [values]),
    ]);
    assert.deepEqual(echo.rows, [{ v: values, n: 0 }]);
    // A NUL cannot be a text value: refused as such, nothing else happens and the connection goes on.
    const err = await transact(one, ...asUser(A), [statement('select $1::text as v', ['a\u0000b'])]).then(
      () => assert.fail('no failure'),
      (e) => e,
    );
    assert.equal(err.code, '22021');
    assert.deepEqual(await decksOf(A.user), ['Perfil de tren-a']);
    const [r] = await transact(one, ...asUser(A), [statement('select 1 as ok', [])]);
    assert.deepEqual(r.rows, [{ ok: 1 }]);
  });
});
