// Files and the delete-account function through the pinned client: uploads only under the user's own folder,
// public reads, replacing a picture, missing objects, and deleting an account with and without the right confirmation.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ANON_KEY, SERVICE_URL, endPool, newUser, seedDeck, sql } from './helpers.js';

after(endPool);

const PNG = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000', 'hex');

async function filesOnDisk() {
  const dir = process.env.ACCOUNT_STORAGE_DIR;
  const count = async (bucket) => (await readdir(join(dir, bucket)).catch(() => [])).length;
  return (await count('button-images')) + (await count('deck-avatars'));
}

test('uploads land under the own folder, read back publicly, and replace only with upsert', async () => {
  const { client, id } = await newUser();
  const path = `${id}/${randomUUID()}.png`;
  const up = await client.storage.from('button-images').upload(path, PNG, { contentType: 'image/png', upsert: false });
  assert.equal(up.error, null);
  const { data } = client.storage.from('button-images').getPublicUrl(path);
  const res = await fetch(data.publicUrl);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'image/png');
  assert.deepEqual(Buffer.from(await res.arrayBuffer()), PNG);

  // A Blob travels as a form, as it does from the pages.
  const avatar = `${id}/${randomUUID()}.png`;
  const first = await client.storage.from('deck-avatars').upload(avatar, new Blob([PNG], { type: 'image/png' }), { upsert: true });
  assert.equal(first.error, null);
  const again = await client.storage.from('deck-avatars').upload(avatar, Buffer.from('otra'), { contentType: 'text/plain', upsert: false });
  assert.notEqual(again.error, null, 'a second upload without upsert is refused');
  const replaced = await client.storage.from('deck-avatars').upload(avatar, Buffer.from('nueva'), { contentType: 'image/png', upsert: true });
  assert.equal(replaced.error, null);
  const read = await fetch(client.storage.from('deck-avatars').getPublicUrl(avatar).data.publicUrl);
  assert.equal(await read.text(), 'nueva');
  assert.equal((await sql("select count(*)::int as n from storage.objects where name = $1", [avatar]))[0].n, 1);
});

test("another account's upload under A's folder is refused and stores nothing", async () => {
  const a = await newUser();
  const b = await newUser();
  const before = await filesOnDisk();
  const cases = [
    { what: "A's folder", path: `${a.id}/${randomUUID()}.png` },
    { what: 'no folder', path: `${randomUUID()}.png` },
    { what: 'climbing out', path: `${b.id}/../${a.id}/x.png` },
  ];
  for (const c of cases) {
    const { error } = await b.client.storage.from('button-images').upload(c.path, PNG, { contentType: 'image/png' });
    assert.notEqual(error, null, c.what);
  }
  assert.equal(await filesOnDisk(), before);
  assert.equal((await sql('select count(*)::int as n from storage.objects where owner = $1', [b.id]))[0].n, 0);
});

test('a missing object answers 404, read publicly or as its owner, before and after removal', async () => {
  const { client, id, session } = await newUser();
  const path = `${id}/${randomUUID()}.png`;
  assert.equal((await client.storage.from('button-images').upload(path, PNG, { contentType: 'image/png' })).error, null);
  assert.equal((await client.storage.from('button-images').remove([path])).error, null);
  const asOwner = { apikey: ANON_KEY, authorization: `Bearer ${session.access_token}` };
  const cases = [
    { what: 'removed, public', url: client.storage.from('button-images').getPublicUrl(path).data.publicUrl },
    { what: 'never stored, public', url: client.storage.from('button-images').getPublicUrl(`${id}/nada.png`).data.publicUrl },
    { what: 'removed, as the owner', url: `${SERVICE_URL}/storage/v1/object/authenticated/button-images/${path}`, headers: asOwner },
    { what: 'no such bucket', url: `${SERVICE_URL}/storage/v1/object/public/no-existe/${path}` },
  ];
  for (const c of cases) {
    const res = await fetch(c.url, { headers: c.headers });
    assert.equal(res.status, 404, c.what);
    assert.deepEqual(await res.json(), { statusCode: '404', error: 'not_found', message: 'Object not found' }, c.what);
  }
});

async function fillAccount(u) {
  const deck = await seedDeck(u.client, u.id);
  const page = { id: randomUUID(), user_id: u.id, deck_id: deck.id, name: 'P' };
  await u.client.from('pages').insert(page);
  await u.client.from('buttons').insert({ id: randomUUID(), user_id: u.id, page_id: page.id, label: 'B' });
  await u.client.from('devices').upsert({ user_id: u.id, kind: 'pc', name: 'PC — Pellunaris', platform: 'windows' });
  await u.client.storage.from('button-images').upload(`${u.id}/${randomUUID()}.png`, PNG, { contentType: 'image/png' });
  await u.client.storage.from('deck-avatars').upload(`${u.id}/${deck.id}.png`, PNG, { contentType: 'image/png' });
}

async function leftOf(id) {
  const [row] = await sql(
    `select (select count(*) from auth.users where id = $1)
          + (select count(*) from public.decks where user_id = $1) + (select count(*) from public.pages where user_id = $1)
          + (select count(*) from public.buttons where user_id = $1) + (select count(*) from public.devices where user_id = $1)
          + (select count(*) from storage.objects where owner = $1) as n`,
    [id],
  );
  return Number(row.n);
}

test('delete-account removes nothing without the exact confirmation and everything with it', async () => {
  const a = await newUser();
  const bystander = await newUser();
  await fillAccount(a);
  await fillAccount(bystander);
  const full = await leftOf(a.id);
  const bystanderRows = await leftOf(bystander.id);
  const filesBefore = await filesOnDisk();

  for (const confirm of ['borrar', 'BORRAR ', '']) {
    const { data, error } = await a.client.functions.invoke('delete-account', { body: { confirm } });
    assert.equal(error, null, confirm);
    assert.equal(data.ok, false, confirm);
    assert.equal(await leftOf(a.id), full, confirm);
  }
  // A body naming another user changes nothing: the user comes from the token only.
  const { data } = await a.client.functions.invoke('delete-account', { body: { confirm: 'BORRAR', user_id: bystander.id } });
  assert.deepEqual(data, { ok: true, error: null });
  assert.equal(await leftOf(a.id), 0);
  assert.equal(await leftOf(bystander.id), bystanderRows);
  assert.equal(await filesOnDisk(), filesBefore - 2);
  const { error } = await a.client.auth.getUser();
  assert.notEqual(error, null, 'the deleted account has no session left');
});
