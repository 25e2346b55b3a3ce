// Tables through the pinned client: the reads and writes the pages make, each as the signed-in user, so the
// access rules decide; and the two-user cases where one account reaches for another's rows.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { endPool, newUser, seedDeck, sql } from './helpers.js';

after(endPool);

let a;
let b;
before(async () => {
  a = await newUser();
  b = await newUser();
});

test('create, read with columns, order, filters and limits, update and delete as the owner', async () => {
  const deck = await seedDeck(a.client, a.id);
  const pages = [2, 0, 1].map((position) => ({
    id: randomUUID(), user_id: a.id, deck_id: deck.id, name: `Página ${position + 1}`, position, rows: 3, cols: 3,
  }));
  const inserted = await a.client.from('pages').insert(pages).select('id, position');
  assert.equal(inserted.error, null);
  assert.equal(inserted.status, 201);
  assert.equal(inserted.data.length, 3);

  const reads = [
    { what: 'ordered', run: () => a.client.from('pages').select('name, position').order('position'), names: ['Página 1', 'Página 2', 'Página 3'] },
    { what: 'descending with limit', run: () => a.client.from('pages').select('name').order('position', { ascending: false }).limit(2), names: ['Página 3', 'Página 2'] },
    { what: 'eq filter', run: () => a.client.from('pages').select('name').eq('position', 1), names: ['Página 2'] },
    { what: 'in filter', run: () => a.client.from('pages').select('name').in('position', [0, 2]).order('position'), names: ['Página 1', 'Página 3'] },
    { what: 'negated filter', run: () => a.client.from('pages').select('name').neq('position', 0).order('position'), names: ['Página 2', 'Página 3'] },
  ];
  for (const r of reads) {
    const { data, error } = await r.run();
    assert.equal(error, null, r.what);
    assert.deepEqual(data.map((p) => p.name), r.names, r.what);
  }

  const { data: one, error: oneError } = await a.client.from('pages').select('id, name').eq('position', 0).single();
  assert.equal(oneError, null);
  assert.equal(one.name, 'Página 1');
  const many = await a.client.from('pages').select('id').single();
  assert.equal(many.error.code, 'PGRST116');
  const none = await a.client.from('pages').select('id').eq('position', 9).maybeSingle();
  assert.deepEqual([none.data, none.error], [null, null]);

  const counted = await a.client.from('pages').select('id', { count: 'exact', head: true });
  assert.equal(counted.count, 3);

  const renamed = await a.client.from('pages').update({ name: 'Inicio' }).eq('id', pages[1].id).select();
  assert.equal(renamed.data[0].name, 'Inicio');
  assert.equal(renamed.data[0].rows, 3);

  const removed = await a.client.from('pages').delete().eq('id', pages[0].id);
  assert.equal(removed.error, null);
  assert.equal(removed.status, 204);
  assert.equal((await sql('select count(*)::int as n from public.pages where deck_id = $1', [deck.id]))[0].n, 2);
});

test('buttons keep their JSON data, defaults and nulls', async () => {
  const deck = await seedDeck(a.client, a.id, 'Datos');
  const page = { id: randomUUID(), user_id: a.id, deck_id: deck.id, name: 'P', position: 0 };
  await a.client.from('pages').insert(page);
  const button = {
    id: randomUUID(), user_id: a.id, page_id: page.id, label: 'Ñandú 🎬', icon: 'if:lucide:play',
    action_type: 'obs', action_data: { command: 'toggle_stream', port: 4455, nested: { list: [1, 'dos'] } }, position: 4,
  };
  const { data, error } = await a.client.from('buttons').insert(button).select().single();
  assert.equal(error, null);
  assert.deepEqual(data.action_data, button.action_data);
  assert.equal(data.label, button.label);
  assert.equal(data.color, '#1e293b');
  assert.equal(data.image_mode, 'cover');
  assert.equal(data.image_path, null);
});

test('rows of one insert that leave out a column get NULL, or its default when the client asks for defaults', async () => {
  const deck = await seedDeck(a.client, a.id, 'Formas');
  const rows = () => [
    { id: randomUUID(), user_id: a.id, deck_id: deck.id, name: 'Grande', rows: 5 },
    { id: randomUUID(), user_id: a.id, deck_id: deck.id, name: 'Normal' },
  ];
  const withNull = await a.client.from('pages').insert(rows());
  assert.equal(withNull.error?.code, '23502', 'rows is NOT NULL, so a NULL there is refused');
  const withDefault = await a.client.from('pages').insert(rows(), { defaultToNull: false }).select('name, rows').order('name');
  assert.equal(withDefault.error, null);
  assert.deepEqual(withDefault.data.map((p) => [p.name, p.rows]).sort(), [['Grande', 5], ['Normal', 3]]);
});

// A write the client wants back as one object stays only when it touched exactly one row; a request that asks
// for rollback keeps nothing, whatever it answers.
test('writes answered as one object, and writes asking for rollback, keep nothing unless they may', async () => {
  const deck = await seedDeck(a.client, a.id, 'Uno');
  const pages = [0, 1].map((position) => ({ id: randomUUID(), user_id: a.id, deck_id: deck.id, name: 'Igual', position }));
  await a.client.from('pages').insert(pages);
  const names = async () => (await sql('select name from public.pages where deck_id = $1 order by position', [deck.id])).map((r) => r.name);
  const cases = [
    { what: 'update of two rows as an object', run: () => a.client.from('pages').update({ name: 'X' }).eq('name', 'Igual').select().single(), status: 406, names: ['Igual', 'Igual'] },
    { what: 'update of no row as an object', run: () => a.client.from('pages').update({ name: 'X' }).eq('name', 'Ninguna').select().single(), status: 406, names: ['Igual', 'Igual'] },
    { what: 'insert of two rows as an object', run: () => a.client.from('pages').insert([0, 1].map((i) => ({ ...pages[i], id: randomUUID(), position: 5 + i }))).select().single(), status: 406, names: ['Igual', 'Igual'] },
    { what: 'delete of two rows as an object', run: () => a.client.from('pages').delete().eq('deck_id', deck.id).select().single(), status: 406, names: ['Igual', 'Igual'] },
    { what: 'update with rollback', run: () => a.client.from('pages').update({ name: 'X' }).eq('deck_id', deck.id).select('name').setHeader('prefer', 'return=representation,tx=rollback'), status: 200, names: ['Igual', 'Igual'], data: [{ name: 'X' }, { name: 'X' }] },
    { what: 'refused insert with rollback', run: () => a.client.from('pages').insert({ ...pages[0], id: randomUUID(), user_id: b.id }).setHeader('prefer', 'tx=rollback'), status: 403, names: ['Igual', 'Igual'] },
    { what: 'update of one row as an object', run: () => a.client.from('pages').update({ name: 'Sola' }).eq('id', pages[1].id).select('name').single(), status: 200, names: ['Igual', 'Sola'], data: { name: 'Sola' } },
  ];
  for (const c of cases) {
    const answer = await c.run();
    assert.equal(answer.status, c.status, c.what);
    if (c.data) assert.deepEqual(answer.data, c.data, c.what);
    assert.deepEqual(await names(), c.names, c.what);
  }
});

test('devices upsert on (user_id, kind, name) keeps one row and moves last_seen_at', async () => {
  const row = { user_id: a.id, kind: 'pc', name: 'PC — Pellunaris', platform: 'windows', last_seen_at: '2026-01-01T00:00:00Z' };
  for (const seen of ['2026-01-01T00:00:00Z', '2026-02-01T00:00:00Z']) {
    const { error } = await a.client.from('devices').upsert({ ...row, last_seen_at: seen }, { onConflict: 'user_id,kind,name' });
    assert.equal(error, null);
  }
  const rows = await sql('select last_seen_at from public.devices where user_id = $1', [a.id]);
  assert.equal(rows.length, 1);
  assert.equal(rows[0].last_seen_at.toISOString(), '2026-02-01T00:00:00.000Z');
});

test("another account sees none of A's rows and changes none of them", async () => {
  const deck = await seedDeck(a.client, a.id, 'De A');
  const before = await sql('select name from public.decks where id = $1', [deck.id]);

  const read = await b.client.from('decks').select('*').eq('id', deck.id);
  assert.deepEqual([read.data, read.error], [[], null]);

  const update = await b.client.from('decks').update({ name: 'robado' }).eq('id', deck.id).select();
  assert.deepEqual(update.data, []);
  const counted = await b.client.from('decks').update({ name: 'robado' }, { count: 'exact' }).eq('id', deck.id);
  assert.equal(counted.count, 0);
  const removal = await b.client.from('decks').delete({ count: 'exact' }).eq('id', deck.id);
  assert.equal(removal.count, 0);

  const refusals = [
    {
      what: "a deck carrying A's user_id",
      run: () => b.client.from('decks').insert({ id: randomUUID(), user_id: a.id, name: 'x' }),
      code: '42501',
    },
    {
      what: "a page of B's own into A's deck",
      run: () => b.client.from('pages').insert({ id: randomUUID(), user_id: b.id, deck_id: deck.id, name: 'x' }),
      code: '23503',
    },
  ];
  for (const r of refusals) {
    const { error } = await r.run();
    assert.equal(error?.code, r.code, r.what);
  }
  assert.deepEqual(await sql('select name from public.decks where id = $1', [deck.id]), before);
  assert.equal((await sql('select count(*)::int as n from public.pages where deck_id = $1', [deck.id]))[0].n, 0);
});

test('errors come back in the client shape', async () => {
  const cases = [
    { what: 'unknown table', run: () => a.client.from('nada').select('*'), code: 'PGRST205' },
    { what: 'unknown column', run: () => a.client.from('decks').select('id, secreto'), code: '42703' },
    { what: 'unknown filter column', run: () => a.client.from('decks').select('*').eq('secreto', 1), code: '42703' },
    { what: 'value of the wrong type', run: () => a.client.from('decks').select('*').eq('id', 'no-es-uuid'), code: '22P02' },
    { what: 'missing required column', run: () => a.client.from('decks').insert({ id: randomUUID(), user_id: a.id }), code: '23502' },
    { what: 'duplicate key', run: async () => {
      const deck = await seedDeck(a.client, a.id, 'Doble');
      return a.client.from('decks').insert(deck);
    }, code: '23505' },
  ];
  for (const c of cases) {
    const { error } = await c.run();
    assert.equal(error?.code, c.code, c.what);
    assert.equal(typeof error.message, 'string', c.what);
    assert.ok('details' in error && 'hint' in error, c.what);
  }
});

test('a signed-out caller with only the publishable key reads nothing', async () => {
  await seedDeck(a.client, a.id, 'Privado');
  const { newClient } = await import('./helpers.js');
  const { data, error } = await newClient().from('decks').select('*');
  assert.equal(data, null);
  assert.equal(error.code, '42501');
});
