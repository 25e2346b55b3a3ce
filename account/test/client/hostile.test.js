// Hostile input to every route: malformed JSON, oversized bodies, bad and expired tokens, SQL-looking names
// and values. Each gets an error answer, the service keeps serving, and no row anywhere changes.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { request } from 'node:http';
import WebSocket from 'ws';
import { ANON_KEY, SERVICE_URL, endPool, newUser, seedDeck, sql } from './helpers.js';

after(endPool);

let a;
let deck;
let tokens;
let signed; // claims -> a token signed with the service's secret
before(async () => {
  a = await newUser();
  deck = await seedDeck(a.client, a.id, 'Intacto');
  const claims = JSON.parse(Buffer.from(a.session.access_token.split('.')[1], 'base64url'));
  const sign = (payload, key, alg = 'HS256') => {
    const head = Buffer.from(JSON.stringify({ alg, typ: 'JWT' })).toString('base64url');
    const body = Buffer.from(JSON.stringify(payload)).toString('base64url');
    const sig = alg === 'none' ? '' : createHmac('sha256', key).update(`${head}.${body}`).digest('base64url');
    return `${head}.${body}.${sig}`;
  };
  const secret = readFileSync(process.env.ACCOUNT_JWT_SECRET_FILE, 'utf8').trim();
  signed = (payload) => sign(payload, secret);
  tokens = {
    garbage: 'esto.no.es-un-token',
    wrongKey: sign(claims, 'otra-clave-que-no-es-la-del-servicio'),
    none: sign(claims, '', 'none'),
    expired: sign({ ...claims, exp: Math.floor(Date.now() / 1000) - 60 }, secret),
    serviceRole: sign({ ...claims, role: 'service_role' }, secret),
  };
});

// Everything the service keeps for A, in one value: any change shows up as a different digest. (Other test
// files run beside this one, so rows of other accounts come and go.)
async function snapshot() {
  const [row] = await sql(`select md5(concat_ws('|',
      (select string_agg(u::text, ',' order by u.id) from auth.users u where u.id = $1),
      (select string_agg(s.id::text, ',' order by s.id) from auth.sessions s where s.user_id = $1),
      (select string_agg(d::text, ',' order by d.id) from public.decks d where d.user_id = $1),
      (select string_agg(p::text, ',' order by p.id) from public.pages p where p.user_id = $1),
      (select string_agg(b::text, ',' order by b.id) from public.buttons b where b.user_id = $1),
      (select string_agg(v::text, ',' order by v.kind, v.name) from public.devices v where v.user_id = $1),
      (select string_agg(o.id::text || o.name, ',' order by o.id) from storage.objects o where o.owner = $1)))
    as digest`, [a.id]);
  return row.digest;
}

const json = { 'content-type': 'application/json' };
const big = (n) => 'x'.repeat(n);

function cases() {
  const user = { apikey: ANON_KEY, authorization: `Bearer ${a.session.access_token}` };
  const asToken = (t) => ({ apikey: ANON_KEY, authorization: `Bearer ${t}` });
  const sqlValue = "'; delete from public.decks; --";
  return [
    // malformed JSON
    { what: 'sign-up, broken JSON', method: 'POST', path: '/auth/v1/signup', headers: { ...json, apikey: ANON_KEY }, body: '{"email":' },
    { what: 'password grant, JSON array', method: 'POST', path: '/auth/v1/token?grant_type=password', headers: { ...json, apikey: ANON_KEY }, body: '[1,2]' },
    { what: 'refresh grant, JSON string', method: 'POST', path: '/auth/v1/token?grant_type=refresh_token', headers: { ...json, apikey: ANON_KEY }, body: '"x"' },
    { what: 'user update, broken JSON', method: 'PUT', path: '/auth/v1/user', headers: { ...json, ...user }, body: '{"password":' },
    { what: 'insert, broken JSON', method: 'POST', path: '/rest/v1/decks', headers: { ...json, ...user }, body: '{"name":"x",' },
    { what: 'insert, array of numbers', method: 'POST', path: '/rest/v1/decks', headers: { ...json, ...user }, body: '[1,2,3]' },
    { what: 'update, array body', method: 'PATCH', path: `/rest/v1/decks?id=eq.${deck.id}`, headers: { ...json, ...user }, body: '[{"name":"x"}]' },
    { what: 'function, broken JSON', method: 'POST', path: '/functions/v1/delete-account', headers: { ...json, ...user }, body: '{"confirm":', okStatus: true },
    { what: 'broadcast, broken JSON', method: 'POST', path: '/realtime/v1/api/broadcast', headers: { ...json, ...user }, body: '{' },
    { what: 'remove files, broken JSON', method: 'DELETE', path: '/storage/v1/object/button-images', headers: { ...json, ...user }, body: '{' },
    // oversized bodies
    { what: 'sign-up, 1 MiB', method: 'POST', path: '/auth/v1/signup', headers: { ...json, apikey: ANON_KEY }, body: JSON.stringify({ email: 'a@b.es', password: big(1 << 20) }) },
    { what: 'insert, 9 MiB', method: 'POST', path: '/rest/v1/decks', headers: { ...json, ...user }, body: JSON.stringify({ id: randomUUID(), user_id: a.id, name: big(9 << 20) }) },
    { what: 'upload, 11 MiB', method: 'POST', path: `/storage/v1/object/button-images/${a.id}/big.png`, headers: { ...user, 'content-type': 'image/png' }, body: Buffer.alloc(11 << 20) },
    { what: 'function, 1 MiB', method: 'POST', path: '/functions/v1/delete-account', headers: { ...json, ...user }, body: JSON.stringify({ confirm: 'BORRAR', pad: big(1 << 20) }) },
    // bad and expired tokens
    ...['garbage', 'wrongKey', 'none', 'expired', 'serviceRole'].flatMap((kind) => [
      { what: `read, ${kind} token`, method: 'GET', path: '/rest/v1/decks?select=*', headers: () => asToken(tokens[kind]) },
      { what: `delete, ${kind} token`, method: 'DELETE', path: `/rest/v1/decks?id=eq.${deck.id}`, headers: () => asToken(tokens[kind]) },
      { what: `user, ${kind} token`, method: 'GET', path: '/auth/v1/user', headers: () => asToken(tokens[kind]) },
      { what: `password change, ${kind} token`, method: 'PUT', path: '/auth/v1/user', headers: () => ({ ...json, ...asToken(tokens[kind]) }), body: '{"password":"otra-clave-larga"}' },
      { what: `sign-out, ${kind} token`, method: 'POST', path: '/auth/v1/logout?scope=global', headers: () => asToken(tokens[kind]) },
      { what: `upload, ${kind} token`, method: 'POST', path: `/storage/v1/object/button-images/${a.id}/t.png`, headers: () => ({ ...asToken(tokens[kind]), 'content-type': 'image/png' }), body: Buffer.from('x') },
      { what: `delete-account, ${kind} token`, method: 'POST', path: '/functions/v1/delete-account', headers: () => ({ ...json, ...asToken(tokens[kind]) }), body: '{"confirm":"BORRAR"}' },
    ]),
    { what: 'refresh with a made-up token', method: 'POST', path: '/auth/v1/token?grant_type=refresh_token', headers: { ...json, apikey: ANON_KEY }, body: '{"refresh_token":"inventado"}' },
    { what: 'code exchange with a made-up code', method: 'POST', path: '/auth/v1/token?grant_type=pkce', headers: { ...json, apikey: ANON_KEY }, body: '{"auth_code":"x","code_verifier":"y"}' },
    { what: 'recovery link with a made-up token', method: 'GET', path: '/auth/v1/verify?type=recovery&token=inventado' },
    { what: 'no key at all', method: 'GET', path: '/rest/v1/decks' },
    // SQL-looking names and values
    { what: 'SQL in a uuid filter', method: 'GET', path: `/rest/v1/decks?id=eq.${encodeURIComponent(sqlValue)}`, headers: user },
    { what: 'SQL in an in-list', method: 'GET', path: `/rest/v1/decks?position=in.(0);delete from public.decks`, headers: user },
    { what: 'SQL in a column name', method: 'GET', path: `/rest/v1/decks?${encodeURIComponent('id"; delete from public.decks; --')}=eq.1`, headers: user },
    { what: 'SQL in select', method: 'GET', path: `/rest/v1/decks?select=${encodeURIComponent('id,(select 1);delete from public.decks')}`, headers: user },
    { what: 'SQL in order', method: 'GET', path: `/rest/v1/decks?order=${encodeURIComponent('id;delete from public.decks')}`, headers: user },
    { what: 'SQL in limit', method: 'GET', path: `/rest/v1/decks?limit=${encodeURIComponent('1;delete from public.decks')}`, headers: user },
    { what: 'SQL in the table name', method: 'GET', path: `/rest/v1/${encodeURIComponent('decks;delete from public.decks')}`, headers: user },
    { what: 'SQL in on_conflict', method: 'POST', path: `/rest/v1/decks?on_conflict=${encodeURIComponent('id) do nothing; delete from public.decks; --')}`, headers: { ...json, ...user, prefer: 'resolution=merge-duplicates' }, body: JSON.stringify({ id: deck.id, user_id: a.id, name: 'x' }) },
    { what: 'SQL in an insert column', method: 'POST', path: '/rest/v1/decks', headers: { ...json, ...user }, body: JSON.stringify({ id: randomUUID(), user_id: a.id, 'name") values (1); delete from public.decks; --': 'x' }) },
    { what: 'SQL in an update filter', method: 'PATCH', path: `/rest/v1/decks?id=eq.${encodeURIComponent(sqlValue)}`, headers: { ...json, ...user }, body: '{"name":"x"}' },
    { what: 'SQL in a delete filter', method: 'DELETE', path: `/rest/v1/decks?position=gt.${encodeURIComponent('0 or 1=1')}`, headers: user },
    { what: 'SQL in the e-mail', method: 'POST', path: '/auth/v1/token?grant_type=password', headers: { ...json, apikey: ANON_KEY }, body: JSON.stringify({ email: "a@x.es' or '1'='1", password: "' or '1'='1" }) },
    { what: 'SQL in a bucket name', method: 'POST', path: `/storage/v1/object/${encodeURIComponent("x'; delete from storage.objects; --")}/${a.id}/a.png`, headers: { ...user, 'content-type': 'image/png' }, body: Buffer.from('x') },
    { what: 'path climbing out of the folder', method: 'POST', path: `/storage/v1/object/button-images/${a.id}/..%2F..%2Fescape.png`, headers: { ...user, 'content-type': 'image/png' }, body: Buffer.from('x') },
    { what: 'unknown route', method: 'GET', path: '/rest/v2/../../etc/passwd', headers: user },
    { what: 'broken percent-encoding in a table name', method: 'GET', path: '/rest/v1/%E0%A4%A', headers: user },
    { what: 'broken percent-encoding in a file name', method: 'POST', path: `/storage/v1/object/button-images/${a.id}/%E0%A4%A.png`, headers: { ...user, 'content-type': 'image/png' }, body: Buffer.from('x') },
    { what: 'unknown method', method: 'PUT', path: '/rest/v1/decks', headers: { ...json, ...user }, body: '{}' },
  ];
}

// Sends one request and resolves with the answer as soon as it has arrived. The service answers an oversized
// body before it has all of it; the socket may then go down under the rest of the upload (EPIPE, reset),
// which is no failure once the answer is in. Only a request that gets no answer at all fails.
function answer(method, path, headers, body) {
  return new Promise((resolve, reject) => {
    let answered = false;
    const length = body === undefined ? {} : { 'content-length': Buffer.byteLength(body) };
    const req = request(`${SERVICE_URL}${path}`, { method, headers: { ...headers, ...length } }, (res) => {
      answered = true;
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
      res.on('close', () => res.complete || reject(new Error(`${method} ${path}: the answer was cut off`)));
    });
    req.on('error', (error) => answered || reject(error));
    req.end(body);
  });
}

test('every hostile request gets an error answer and nothing changes', async () => {
  const before = await snapshot();
  for (const c of cases()) {
    const headers = typeof c.headers === 'function' ? c.headers() : c.headers ?? {};
    const res = await answer(c.method, c.path, headers, c.body);
    const text = res.text;
    if (c.okStatus) {
      // The function answers refusals with 200 and ok:false, so the page shows its text.
      assert.equal(JSON.parse(text).ok, false, c.what);
    } else {
      assert.ok(res.status >= 400 && res.status < 500, `${c.what}: status ${res.status}`);
      assert.doesNotThrow(() => JSON.parse(text), `${c.what}: body is JSON`);
    }
  }
  assert.equal(await snapshot(), before);
});

test('a SQL-looking value for a text column is only data: it matches nothing and changes nothing', async () => {
  const before = await snapshot();
  const { data, error } = await a.client.from('decks').select('*').eq('name', "x' or '1'='1");
  assert.deepEqual([data, error], [[], null]);
  const update = await a.client.from('decks').update({ name: "'; drop table public.decks; --" }).eq('name', "nada' or 1=1 --").select();
  assert.deepEqual(update.data, []);
  assert.equal(await snapshot(), before);
});

// The service remembers tokens it has checked; a remembered one must still stop working when it expires.
test('a token that worked stops working when it expires', async () => {
  const claims = JSON.parse(Buffer.from(a.session.access_token.split('.')[1], 'base64url'));
  const exp = Math.floor(Date.now() / 1000) + 2;
  const token = signed({ ...claims, exp });
  const read = () => answer('GET', '/rest/v1/decks?select=id', { apikey: ANON_KEY, authorization: `Bearer ${token}` });
  const first = await read();
  assert.deepEqual([first.status, JSON.parse(first.text).length > 0], [200, true]);
  let last = first;
  while (last.status === 200) {
    assert.ok(Date.now() < (exp + 5) * 1000, 'the token still works well after its expiry');
    last = await read();
  }
  assert.ok(Date.now() >= exp * 1000, 'refused before its expiry');
  assert.deepEqual([last.status, JSON.parse(last.text).code], [401, 'PGRST303']);
});

// Each value must come back exactly as sent and match only itself, in bodies, filters and lists alike; a
// NUL, which no text value may hold, is refused with nothing changed.
test('quotes, semicolons, placeholders and long values in bodies and filters are stored, matched and listed exactly as written', async () => {
  const names = ["o'clock", 'barra\\invertida', "\\'; commit; select 1; --", '$1 $2', "E'x'", '"{a,b}"', 'tab\tfin\nlínea',
    'uno; delete from public.decks', `larga ${'x'.repeat(8000)}`];
  const rows = names.map((name, i) => ({ id: randomUUID(), user_id: a.id, name, position: 100 + i }));
  const inserted = await a.client.from('decks').insert(rows).select('name');
  assert.deepEqual([inserted.data?.map((r) => r.name).sort(), inserted.error], [[...names].sort(), null]);
  // Longer than any address may be, so only in a body.
  const long = { id: randomUUID(), user_id: a.id, name: 'ñ'.repeat(300000), position: 99 };
  const longOne = await a.client.from('decks').insert(long).select('name').single();
  assert.deepEqual([longOne.data?.name === long.name, longOne.error], [true, null]);
  rows.push(long);
  for (const name of names) {
    const { data, error } = await a.client.from('decks').select('name').eq('name', name);
    assert.deepEqual([data, error], [[{ name }], null], name.slice(0, 40));
  }
  // The pinned client writes a list item as it is unless it holds , ( or ), and then does not escape its quotes.
  const listable = names.filter((n) => !/[",()]/.test(n));
  const listed = await a.client.from('decks').select('name').in('name', listable).order('position');
  assert.deepEqual([listed.data?.map((r) => r.name), listed.error], [listable, null]);
  const renamed = await a.client.from('decks').update({ name: '$2; --' }).eq('name', '$1 $2').select('name');
  assert.deepEqual([renamed.data, renamed.error], [[{ name: '$2; --' }], null]);

  const before = await snapshot();
  const nul = [
    a.client.from('decks').update({ name: 'cambiado' }).eq('name', 'a\u0000b'),
    a.client.from('decks').update({ name: 'a\u0000b' }).eq('id', rows[0].id),
    a.client.from('decks').insert({ id: randomUUID(), user_id: a.id, name: 'a\u0000b' }),
  ];
  for (const answer_ of await Promise.all(nul)) assert.equal(answer_.status, 400);
  assert.equal(await snapshot(), before);
  const removed = await a.client.from('decks').delete().in('id', rows.map((r) => r.id)).select('id');
  assert.equal(removed.data?.length, rows.length);
});

// Sends the frames, waits for the expected number of refusals, then checks the socket still answers a
// heartbeat.
function frames(messages, refusals) {
  return new Promise((resolve) => {
    const ws = new WebSocket(`${SERVICE_URL.replace('http', 'ws')}/realtime/v1/websocket?apikey=${ANON_KEY}&vsn=2.0.0`);
    const replies = [];
    let errors = 0;
    ws.on('open', () => {
      for (const m of messages) ws.send(m);
    });
    ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      replies.push(msg);
      if (msg[3] === 'phx_reply' && msg[4].status === 'error' && (errors += 1) === refusals) {
        ws.send(JSON.stringify([null, 'last', 'phoenix', 'heartbeat', {}]));
      }
      if (msg[1] === 'last') {
        ws.close();
        resolve(replies);
      }
    });
    ws.on('close', () => resolve(replies));
    ws.on('error', () => resolve(replies));
  });
}

test('malformed and unauthorised realtime frames are answered or dropped, and the socket keeps serving', async () => {
  const before = await snapshot();
  const join = (topic, token, extra = {}) => JSON.stringify(['1', '1', topic, 'phx_join', { config: { private: true, ...extra }, access_token: token }]);
  const replies = await frames([
    'no es json',
    '[1,2]',
    JSON.stringify({ topic: 'x' }),
    Buffer.from([3, 200, 200, 200, 200, 200, 1]),
    join(`realtime:account:${a.id}`, tokens.expired),
    join(`realtime:account:${a.id}`, tokens.wrongKey),
    join(`realtime:account:${a.id}`, tokens.serviceRole),
    JSON.stringify(['2', '2', 'realtime:deck:x', 'phx_join', { config: { postgres_changes: [{ event: '*', schema: 'public', table: 'decks; delete from public.decks', filter: "user_id=eq.'; --" }] } }]),
    JSON.stringify(['3', '3', 'realtime:nunca-unido', 'broadcast', { type: 'broadcast', event: 'msg', payload: {} }]),
  ], 5);
  const errors = replies.filter((r) => r[3] === 'phx_reply' && r[4].status === 'error');
  assert.equal(errors.length, 5);
  assert.equal(replies.at(-1)[4].status, 'ok', 'the heartbeat after all of it is answered');

  // A frame larger than the limit closes only that connection.
  const closed = await new Promise((resolve) => {
    const ws = new WebSocket(`${SERVICE_URL.replace('http', 'ws')}/realtime/v1/websocket?apikey=${ANON_KEY}&vsn=2.0.0`);
    ws.on('open', () => ws.send(big(2 << 20)));
    ws.on('close', (code) => resolve(code));
    ws.on('error', () => {});
  });
  assert.equal(closed, 1009);
  assert.equal((await fetch(`${SERVICE_URL}/auth/v1/health`)).status, 200);
  assert.equal(await snapshot(), before);
});
