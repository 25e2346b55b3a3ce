// Who may read and write what, checked directly in PostgreSQL as the roles the service switches to.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { asAnon, asService, asUser, makeAccount, outcome, pool, service, storedRows } from './db.js';

let A;
let B;
before(async () => {
  A = await makeAccount('a');
  B = await makeAccount('b');
});
after(() => pool.end());

const TABLES = ['decks', 'pages', 'buttons', 'devices'];

// A new row of `table` for owner `user`, hanging under the given parents.
function newRow(table, user, parents) {
  switch (table) {
    case 'decks':
      return ['insert into public.decks (id, user_id, name) values ($1, $2, $3)', [randomUUID(), user, 'Perfil 2']];
    case 'pages':
      return [
        'insert into public.pages (id, user_id, deck_id, name) values ($1, $2, $3, $4)',
        [randomUUID(), user, parents.deck, 'Página 2'],
      ];
    case 'buttons':
      return [
        'insert into public.buttons (id, user_id, page_id, label) values ($1, $2, $3, $4)',
        [randomUUID(), user, parents.page, 'nuevo'],
      ];
    case 'devices':
      return [
        `insert into public.devices (user_id, kind, name, platform) values ($1, 'mobile', 'Móvil (web)', 'web')`,
        [user],
      ];
  }
}

describe('rows of the four tables', () => {
  for (const table of TABLES) {
    it(`${table}: each user reads exactly their own rows`, async () => {
      for (const [me, other] of [
        [A, B],
        [B, A],
      ]) {
        const owners = await asUser(me.user, async (db) =>
          (await db.query(`select user_id from public.${table}`)).rows.map((r) => r.user_id),
        );
        assert.deepEqual(owners, [me.user]);
        assert.ok(!owners.includes(other.user));
      }
    });
  }

  const inserts = [
    // [case, table, owner written, parents, expected SQLSTATE]
    ['own deck', 'decks', 'A', 'A', 'ok'],
    ['deck for another user', 'decks', 'B', 'A', '42501'],
    ['own page in own deck', 'pages', 'A', 'A', 'ok'],
    ['page with the other user as owner', 'pages', 'B', 'B', '42501'],
    ['own page in the other user\'s deck', 'pages', 'A', 'B', '23503'],
    ['own button on own page', 'buttons', 'A', 'A', 'ok'],
    ['button with the other user as owner', 'buttons', 'B', 'B', '42501'],
    ['own button on the other user\'s page', 'buttons', 'A', 'B', '23503'],
    ['own device', 'devices', 'A', 'A', 'ok'],
    ['device for another user', 'devices', 'B', 'A', '42501'],
  ];
  for (const [name, table, owner, parents, expected] of inserts) {
    it(`insert as A: ${name} → ${expected}`, async () => {
      const who = { A, B };
      const [sql, params] = newRow(table, who[owner].user, who[parents]);
      assert.equal(await asUser(A.user, (db) => outcome(db.query(sql, params))), expected);
    });
  }

  const foreignWrites = [
    // [table, update, delete] on B's row, as A
    ['decks', 'update public.decks set name = $2 where id = $1', 'delete from public.decks where id = $1', 'deck'],
    ['pages', 'update public.pages set name = $2 where id = $1', 'delete from public.pages where id = $1', 'page'],
    ['buttons', 'update public.buttons set label = $2 where id = $1', 'delete from public.buttons where id = $1', 'button'],
    [
      'devices',
      'update public.devices set platform = $2 where user_id = $1',
      'delete from public.devices where user_id = $1',
      'user',
    ],
  ];
  for (const [table, update, remove, key] of foreignWrites) {
    it(`${table}: A's update and delete of B's row touch 0 rows; B's own do`, async () => {
      const counts = await asUser(A.user, async (db) => [
        (await db.query(update, [B[key], 'cambiado'])).rowCount,
        (await db.query(remove, [B[key]])).rowCount,
      ]);
      assert.deepEqual(counts, [0, 0]);
      assert.deepEqual(await storedRows(B.user), { decks: 1, pages: 1, buttons: 1, devices: 1, objects: 2, users: 1 });
      const own = await asUser(B.user, async (db) => [
        (await db.query(update, [B[key], 'cambiado'])).rowCount,
        (await db.query(remove, [B[key]])).rowCount,
      ]);
      assert.deepEqual(own, [1, 1]);
    });
  }

  const moves = [
    // [case, statement run as A, expected SQLSTATE]
    ['hand own deck to B', (db) => db.query('update public.decks set user_id = $2 where id = $1', [A.deck, B.user]), '42501'],
    ['move own page into B\'s deck', (db) => db.query('update public.pages set deck_id = $2 where id = $1', [A.page, B.deck]), '23503'],
    ['move own button onto B\'s page', (db) => db.query('update public.buttons set page_id = $2 where id = $1', [A.button, B.page]), '23503'],
    ['hand own device to B', (db) => db.query('update public.devices set user_id = $2 where user_id = $1', [A.user, B.user]), '42501'],
  ];
  for (const [name, statement, expected] of moves) {
    it(`update as A: ${name} → ${expected}`, async () => {
      assert.equal(await asUser(A.user, (db) => outcome(statement(db))), expected);
    });
  }
});

describe('cascades', () => {
  const cases = [
    // [case, statement as the owner, what is left of the account afterwards]
    ['deleting a page deletes its buttons', (a) => ['delete from public.pages where id = $1', [a.page]], { decks: 1, pages: 0, buttons: 0 }],
    ['deleting a profile deletes its pages and buttons', (a) => ['delete from public.decks where id = $1', [a.deck]], { decks: 0, pages: 0, buttons: 0 }],
  ];
  for (const [name, statement, left] of cases) {
    it(name, async () => {
      const counts = await asUser(A.user, async (db) => {
        const [sql, params] = statement(A);
        assert.equal((await db.query(sql, params)).rowCount, 1);
        const count = async (table) => Number((await db.query(`select count(*) from public.${table}`)).rows[0].count);
        return { decks: await count('decks'), pages: await count('pages'), buttons: await count('buttons') };
      });
      assert.deepEqual(counts, left);
    });
  }

  it('deleting a user deletes every row of theirs and nobody else\'s', async () => {
    const doomed = await makeAccount('c');
    await service('delete from auth.users where id = $1', [doomed.user]);
    // Files do not hang on the user: delete-account removes them before the user.
    assert.deepEqual(await storedRows(doomed.user), { decks: 0, pages: 0, buttons: 0, devices: 0, objects: 2, users: 0 });
    await service('delete from storage.objects where starts_with(name, $1)', [`${doomed.user}/`]);
    assert.deepEqual(await storedRows(A.user), { decks: 1, pages: 1, buttons: 1, devices: 1, objects: 2, users: 1 });
  });
});

describe('devices', () => {
  it('upserting the same device twice keeps one row with the newer time', async () => {
    const upsert = `insert into public.devices (user_id, kind, name, platform, last_seen_at) values ($1, 'mobile', 'Móvil (web)', 'web', $2)
                    on conflict (user_id, kind, name) do update set platform = excluded.platform, last_seen_at = excluded.last_seen_at`;
    const rows = await asUser(A.user, async (db) => {
      await db.query(upsert, [A.user, '2026-01-01T10:00:00Z']);
      await db.query(upsert, [A.user, '2026-01-01T11:00:00Z']);
      return (await db.query(`select last_seen_at from public.devices where kind = 'mobile'`)).rows;
    });
    assert.equal(rows.length, 1);
    assert.equal(rows[0].last_seen_at.toISOString(), '2026-01-01T11:00:00.000Z');
  });
});

describe('anonymous callers', () => {
  for (const table of TABLES) {
    it(`${table}: no privilege at all, so reads and writes are refused`, async () => {
      const { rows } = await service(
        `select p from unnest(array['select','insert','update','delete','truncate','references','trigger']) p
         where has_table_privilege('anon', $1, p)`,
        [`public.${table}`],
      );
      assert.deepEqual(rows, []);
      assert.equal(await asAnon((db) => outcome(db.query(`select * from public.${table}`))), '42501');
      const [sql, params] = newRow(table, A.user, A);
      assert.equal(await asAnon((db) => outcome(db.query(sql, params))), '42501');
    });
  }

  it('a signed-in role without a user id sees no row', async () => {
    for (const table of TABLES) {
      const { rows } = await asUser(null, (db) => db.query(`select * from public.${table}`));
      assert.deepEqual(rows, [], table);
    }
  });
});

describe('image buckets', () => {
  it('both buckets exist and are public', async () => {
    const { rows } = await service(`select id, public from storage.buckets where id in ('button-images', 'deck-avatars') order by id`);
    assert.deepEqual(rows, [
      { id: 'button-images', public: true },
      { id: 'deck-avatars', public: true },
    ]);
  });

  // The service uploads with `on conflict` (a replaced profile picture is an upsert), which also needs select
  // rights and so is refused in a foreign folder even without the insert rule; a plain insert needs only that.
  const statements = {
    upsert: 'insert into storage.objects (bucket_id, name, owner) values ($1, $2, $3) on conflict (bucket_id, name) do nothing',
    plain: 'insert into storage.objects (bucket_id, name, owner) values ($1, $2, $3)',
  };
  const uploads = [
    // [case, bucket, object name as a function of the two accounts, expected SQLSTATE, statement]
    ['own folder, button image', 'button-images', (a) => `${a.user}/${randomUUID()}.png`, 'ok', 'upsert'],
    ['own folder, profile picture', 'deck-avatars', (a) => `${a.user}/${a.deck}.png`, 'ok', 'upsert'],
    ['other user\'s folder', 'button-images', (a, b) => `${b.user}/${randomUUID()}.png`, '42501', 'upsert'],
    ['other user\'s folder, profile picture', 'deck-avatars', (a, b) => `${b.user}/${b.deck}.png`, '42501', 'upsert'],
    ['no folder', 'button-images', () => `${randomUUID()}.png`, '42501', 'upsert'],
    ['own id as a deeper folder', 'button-images', (a, b) => `${b.user}/${a.user}/x.png`, '42501', 'upsert'],
    ['own id as a prefix only', 'button-images', (a) => `${a.user}x/y.png`, '42501', 'upsert'],
    ['own folder, plain insert', 'button-images', (a) => `${a.user}/${randomUUID()}.png`, 'ok', 'plain'],
    ['other user\'s folder, plain insert', 'button-images', (a, b) => `${b.user}/${randomUUID()}.png`, '42501', 'plain'],
    ['other user\'s folder, profile picture, plain insert', 'deck-avatars', (a, b) => `${b.user}/${randomUUID()}.png`, '42501', 'plain'],
  ];
  for (const [name, bucket, objectName, expected, statement] of uploads) {
    it(`upload as A: ${name} → ${expected}`, async () => {
      const sql = statements[statement];
      assert.equal(await asUser(A.user, (db) => outcome(db.query(sql, [bucket, objectName(A, B), A.user]))), expected);
    });
  }

  it('a user lists, replaces and removes only their own objects', async () => {
    const result = await asUser(A.user, async (db) => ({
      listed: (await db.query('select name from storage.objects order by bucket_id')).rows.map((r) => r.name),
      replacedOwn: (await db.query('update storage.objects set version = $2 where name = $1', [`${A.user}/${A.deck}.png`, 'v2'])).rowCount,
      replacedForeign: (await db.query('update storage.objects set version = $2 where name = $1', [`${B.user}/${B.deck}.png`, 'v2'])).rowCount,
      removedForeign: (await db.query('delete from storage.objects where name = $1', [`${B.user}/${B.deck}.png`])).rowCount,
      movedOut: await outcome(db.query('update storage.objects set name = $2 where name = $1', [`${A.user}/${A.deck}.png`, `${B.user}/robado.png`])),
    }));
    assert.deepEqual(result, {
      listed: [`${A.user}/${A.deck}.png`, `${A.user}/${A.deck}.png`],
      replacedOwn: 2,
      replacedForeign: 0,
      removedForeign: 0,
      movedOut: '42501',
    });
  });

  it('anonymous callers cannot upload', async () => {
    const sql = 'insert into storage.objects (bucket_id, name) values ($1, $2)';
    assert.equal(await asAnon((db) => outcome(db.query(sql, ['button-images', `${A.user}/anon.png`]))), '42501');
  });
});

describe('relay channel "account:<user id>"', () => {
  // Joining and receiving need select, sending and tracking presence need insert on realtime.messages with
  // the channel name in realtime.topic, as the realtime service checks them.
  async function rights(as, topic, extension) {
    const run = async (db) => {
      await db.query('savepoint probe');
      const send = await outcome(
        db.query('insert into realtime.messages (topic, extension, event, payload, private) values ($1, $2, $3, $4, true)', [
          topic,
          extension,
          'msg',
          { type: 'request_states' },
        ]),
      );
      if (send !== 'ok') await db.query('rollback to savepoint probe');
      const seen = Number((await db.query('select count(*) from realtime.messages where topic = $1', [topic])).rows[0].count);
      return { send, seen };
    };
    if (as === 'anon') return asAnon(run, { 'realtime.topic': topic });
    return asUser(as, run, { 'realtime.topic': topic });
  }

  const cases = [
    // [case, caller, topic, extension, may send, sees own message]
    ['A on account:A, broadcast', 'A', 'account:A', 'broadcast', 'ok', 1],
    ['A on account:A, presence', 'A', 'account:A', 'presence', 'ok', 1],
    ['A on account:A, other extension', 'A', 'account:A', 'postgres_changes', '42501', 0],
    ['B on account:A, broadcast', 'B', 'account:A', 'broadcast', '42501', 0],
    ['B on account:A, presence', 'B', 'account:A', 'presence', '42501', 0],
    ['A on account:A with a suffix', 'A', 'account:Ax', 'broadcast', '42501', 0],
    ['A on the bare user id', 'A', 'A', 'broadcast', '42501', 0],
    ['anonymous on account:A', 'anon', 'account:A', 'broadcast', '42501', 0],
  ];
  for (const [name, caller, topic, extension, send, seen] of cases) {
    it(`${name}: send ${send}, sees ${seen}`, async () => {
      const realTopic = topic.replace('A', `${A.user}`);
      const who = caller === 'anon' ? 'anon' : { A, B }[caller].user;
      assert.deepEqual(await rights(who, realTopic, extension), { send, seen });
    });
  }

  it('B cannot see what A sent on account:A', async () => {
    const topic = `account:${A.user}`;
    await service('insert into realtime.messages (topic, extension, event, private) values ($1, $2, $3, true)', [topic, 'broadcast', 'msg']);
    try {
      const count = (uid) =>
        asUser(uid, async (db) => Number((await db.query('select count(*) from realtime.messages where topic = $1', [topic])).rows[0].count), {
          'realtime.topic': topic,
        });
      assert.equal(await count(A.user), 1);
      assert.equal(await count(B.user), 0);
    } finally {
      await service('delete from realtime.messages where topic = $1', [topic]);
    }
  });
});

describe('change feed', () => {
  it('profiles, pages and buttons are published with their whole old row; devices are not', async () => {
    const { rows } = await service(
      `select c.relname as table, c.relreplident as identity,
              exists (select 1 from pg_publication_tables p where p.pubname = 'supabase_realtime'
                      and p.schemaname = 'public' and p.tablename = c.relname) as published
       from pg_class c join pg_namespace n on n.oid = c.relnamespace
       where n.nspname = 'public' and c.relname = any($1) order by c.relname`,
      [TABLES],
    );
    assert.deepEqual(rows, [
      { table: 'buttons', identity: 'f', published: true },
      { table: 'decks', identity: 'f', published: true },
      { table: 'devices', identity: 'd', published: false },
      { table: 'pages', identity: 'f', published: true },
    ]);
  });

  it('a cascaded delete is captured for every row, each carrying its owner', async () => {
    const c = await makeAccount('d');
    const { rows } = await asService(async (db) => {
      const before = Number((await db.query('select coalesce(max(id), 0) as id from realtime.local_changes')).rows[0].id);
      await db.query('delete from public.decks where id = $1', [c.deck]);
      // Other test files write at the same time: keep to this account's rows.
      return db.query(
        `select table_name, op, old_record ->> 'user_id' as owner, record from realtime.local_changes
         where id > $1 and coalesce(record, old_record) ->> 'user_id' = $2 order by table_name`,
        [before, c.user],
      );
    });
    assert.deepEqual(rows, [
      { table_name: 'buttons', op: 'DELETE', owner: c.user, record: null },
      { table_name: 'decks', op: 'DELETE', owner: c.user, record: null },
      { table_name: 'pages', op: 'DELETE', owner: c.user, record: null },
    ]);
    await service('delete from auth.users where id = $1', [c.user]);
  });

  it('the change log is closed to signed-in users', async () => {
    assert.equal(await asUser(A.user, (db) => outcome(db.query('select * from realtime.local_changes'))), '42501');
  });
});
