// delete-account against the real database: its dependencies are built over the cluster as the service
// role and over a folder of files, the way a platform provides them.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, unlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BUCKETS, CORS_HEADERS, MAX_BODY_BYTES, TEXTS, handle } from '../../functions/delete-account/handler.js';
import { makeAccount, pool, service, storedRows } from './db.js';

let files;
before(async () => {
  files = await mkdtemp(join(tmpdir(), 'delete-account-'));
});
after(async () => {
  await rm(files, { recursive: true, force: true });
  await pool.end();
});

// An account whose objects also exist as files, one of them a level deeper.
async function accountWithFiles(label) {
  const a = await makeAccount(label);
  await service('insert into storage.objects (bucket_id, name, owner) values ($1, $2, $3)', [
    'button-images',
    `${a.user}/carpeta/icono.png`,
    a.user,
  ]);
  const { rows } = await service('select bucket_id, name from storage.objects where starts_with(name, $1)', [`${a.user}/`]);
  a.files = rows.map((r) => join(files, r.bucket_id, r.name));
  for (const path of a.files) {
    await mkdir(dirname(path), { recursive: true });
    await writeFile(path, 'png');
  }
  a.token = `token-${label}-${a.user}`;
  return a;
}

function platform(accounts, { failRemoval = false, failVerify = false } = {}) {
  return {
    async verifyUser(token) {
      if (failVerify) throw new Error('auth caído');
      const account = accounts.find((a) => a.token === token);
      return account ? { id: account.user } : null;
    },
    async listObjects(bucket, folder) {
      const { rows } = await service('select name from storage.objects where bucket_id = $1 and starts_with(name, $2)', [
        bucket,
        `${folder}/`,
      ]);
      return rows.map((r) => r.name);
    },
    async removeObjects(bucket, names) {
      if (failRemoval) throw new Error('almacén caído');
      await service('delete from storage.objects where bucket_id = $1 and name = any($2)', [bucket, names]);
      for (const name of names) await unlink(join(files, bucket, name)).catch(() => {});
    },
    async deleteUser(id) {
      await service('delete from auth.users where id = $1', [id]);
    },
  };
}

const WHOLE = { decks: 1, pages: 1, buttons: 1, devices: 1, objects: 3, users: 1 };
const GONE = { decks: 0, pages: 0, buttons: 0, devices: 0, objects: 0, users: 0 };

describe('delete-account', () => {
  const refusals = [
    // [case, method, authorization (TOKEN = A's token), body, options, status, answer]
    ['no session', 'POST', null, { confirm: 'BORRAR' }, {}, 401, { ok: false, error: TEXTS.noSession }],
    ['unknown token', 'POST', 'Bearer desconocido', { confirm: 'BORRAR' }, {}, 401, { ok: false, error: TEXTS.badSession }],
    ['not a bearer token', 'POST', 'Basic TOKEN', { confirm: 'BORRAR' }, {}, 401, { ok: false, error: TEXTS.noSession }],
    ['token check failing', 'POST', 'Bearer TOKEN', { confirm: 'BORRAR' }, { failVerify: true }, 401, { ok: false, error: TEXTS.badSession }],
    ['lower-case confirmation', 'POST', 'Bearer TOKEN', { confirm: 'borrar' }, {}, 200, { ok: false, error: TEXTS.wrongConfirmation }],
    ['padded confirmation', 'POST', 'Bearer TOKEN', { confirm: ' BORRAR' }, {}, 200, { ok: false, error: TEXTS.wrongConfirmation }],
    ['no confirmation', 'POST', 'Bearer TOKEN', {}, {}, 200, { ok: false, error: TEXTS.wrongConfirmation }],
    ['confirmation as a list', 'POST', 'Bearer TOKEN', { confirm: ['BORRAR'] }, {}, 200, { ok: false, error: TEXTS.wrongConfirmation }],
    ['malformed JSON', 'POST', 'Bearer TOKEN', '{"confirm":"BORRAR"', {}, 200, { ok: false, error: TEXTS.badBody }],
    ['a JSON list', 'POST', 'Bearer TOKEN', '["BORRAR"]', {}, 200, { ok: false, error: TEXTS.badBody }],
    ['oversized body', 'POST', 'Bearer TOKEN', JSON.stringify({ confirm: 'BORRAR', pad: 'x'.repeat(MAX_BODY_BYTES) }), {}, 200, { ok: false, error: TEXTS.badBody }],
    ['wrong method', 'GET', 'Bearer TOKEN', null, {}, 405, { ok: false, error: TEXTS.methodNotAllowed }],
    ['files that cannot be removed', 'POST', 'Bearer TOKEN', { confirm: 'BORRAR' }, { failRemoval: true }, 500, { ok: false, error: `${TEXTS.failed}: almacén caído` }],
  ];
  for (const [name, method, authorization, body, options, status, expected] of refusals) {
    it(`${name}: ${status}, nothing deleted`, async () => {
      const a = await accountWithFiles('a');
      const headers = {};
      if (authorization) headers.authorization = authorization.replace('TOKEN', a.token);
      const request = new Request('http://127.0.0.1/functions/v1/delete-account', {
        method,
        headers,
        body: body === null ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
      });
      const response = await handle(request, platform([a], options));
      assert.equal(response.status, status);
      assert.equal(response.headers.get('access-control-allow-origin'), '*');
      assert.deepEqual(await response.json(), expected);
      assert.deepEqual(await storedRows(a.user), WHOLE);
      assert.ok(a.files.every((f) => existsSync(f)));
    });
  }

  it('answers the preflight with the CORS headers and does nothing', async () => {
    const a = await accountWithFiles('a');
    const response = await handle(new Request('http://127.0.0.1/', { method: 'OPTIONS' }), platform([a]));
    assert.equal(response.status, 204);
    for (const [header, value] of Object.entries(CORS_HEADERS)) assert.equal(response.headers.get(header), value);
    assert.match(response.headers.get('access-control-allow-headers'), /authorization/);
    assert.deepEqual(await storedRows(a.user), WHOLE);
  });

  it('with "BORRAR" removes the caller\'s files, rows and user, and only the caller\'s', async () => {
    const a = await accountWithFiles('a');
    const b = await accountWithFiles('b');
    // The body names B: the user comes from the token only.
    const request = new Request('http://127.0.0.1/functions/v1/delete-account', {
      method: 'POST',
      headers: { authorization: `Bearer ${a.token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ confirm: 'BORRAR', user_id: b.user, id: b.user }),
    });
    const response = await handle(request, platform([a, b]));
    assert.equal(response.status, 200);
    assert.deepEqual(await response.json(), { ok: true, error: null });
    assert.deepEqual(await storedRows(a.user), GONE);
    assert.ok(a.files.every((f) => !existsSync(f)));
    assert.equal(a.files.length, BUCKETS.length + 1);
    assert.deepEqual(await storedRows(b.user), WHOLE);
    assert.ok(b.files.every((f) => existsSync(f)));
  });

  it('leaves files outside the caller\'s folder alone even if a platform lists them', async () => {
    const a = await accountWithFiles('a');
    const b = await accountWithFiles('b');
    const deps = platform([a, b]);
    const listAll = deps.listObjects;
    deps.listObjects = async (bucket, folder) => [...(await listAll(bucket, folder)), ...(await listAll(bucket, b.user))];
    const request = new Request('http://127.0.0.1/', {
      method: 'POST',
      headers: { authorization: `Bearer ${a.token}` },
      body: JSON.stringify({ confirm: 'BORRAR' }),
    });
    assert.deepEqual(await (await handle(request, deps)).json(), { ok: true, error: null });
    assert.deepEqual(await storedRows(b.user), WHOLE);
  });
});
