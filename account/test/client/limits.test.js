// What one caller on the network may repeat, as phones reach the service through the hub: wrong passwords
// per account and per address, sign-ups and recovery mails per address, and on the realtime socket foreign
// pages, joins per connection and per address, and a member that stops reading.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import WebSocket from 'ws';
import { GUESSES_PER_ACCOUNT, GUESSES_PER_ADDRESS, RECOVERIES_PER_ADDRESS, SIGN_UPS_PER_ADDRESS } from '../../local/auth.js';
import { JOINS_PER_ADDRESS, JOINS_PER_CONNECTION, MAX_UNSENT_BYTES } from '../../local/realtime.js';
import {
  ANON_KEY, HUB_ORIGIN, PASSWORD, SERVICE_URL, endPool, newClient, newEmail, newPhoneAddress, newUser, outboxMailsTo, sql, until, viaHub,
} from './helpers.js';

// Sockets a failed check left open would keep the run from ending.
const sockets = [];
after(async () => {
  for (const ws of sockets) ws.terminate();
  await endPool();
});

const TOO_MANY = { status: 429, code: 'over_request_rate_limit' };

async function signIn(email, password, headers) {
  const { error } = await newClient({ headers }).auth.signInWithPassword({ email, password });
  return error ? { status: error.status, code: error.code, message: error.message } : { status: 200 };
}

// The sign-in page's form, posted as the phone's browser does through the hub.
async function postForm(fields, headers) {
  const form = new URLSearchParams({ provider: 'google', redirect_to: `${HUB_ORIGIN}/`, password: PASSWORD, ...fields });
  const res = await fetch(`${SERVICE_URL}/auth/v1/authorize`, { method: 'POST', body: form, redirect: 'manual', headers: { ...headers, origin: HUB_ORIGIN } });
  return { status: res.status, body: await res.text() };
}

test('wrong passwords for one account stop being checked after a few, from however many addresses', async () => {
  const { email } = await newUser();
  const answers = [];
  let rightPassword = null;
  for (let i = 0; i < 150; i += 1) {
    const answer = await signIn(email, `intento-${i}`, viaHub());
    answers.push(answer);
    // While the account waits, not even its own password is looked at.
    if (answer.status === 429 && !rightPassword) rightPassword = await signIn(email, PASSWORD, viaHub());
  }
  const checked = answers.filter((a) => a.code === 'invalid_credentials').length;
  const refused = answers.filter((a) => a.status === TOO_MANY.status && a.code === TOO_MANY.code);
  assert.ok(checked > 0 && checked <= GUESSES_PER_ACCOUNT.stop, `${checked} wrong passwords were checked`);
  assert.equal(checked + refused.length, answers.length, JSON.stringify(answers.find((a) => a.status !== 429 && a.status !== 400)));
  // The pages show this text for it: "Demasiados intentos. Espera unos minutos y vuelve a probar."
  assert.match(refused[0].message, /rate limit/);
  assert.deepEqual([rightPassword.status, rightPassword.code], [TOO_MANY.status, TOO_MANY.code]);
});

test('wrong passwords from one address stop being checked, whatever the accounts, even all at once', async () => {
  const phone = viaHub();
  const { email } = await newUser();
  const burst = await Promise.all(Array.from({ length: 150 }, () => signIn(newEmail(), PASSWORD, phone)));
  const checked = burst.filter((a) => a.code === 'invalid_credentials').length;
  // Tries running together count against the free ones; only when all of those have already failed (a slow
  // machine spreads the burst out) is one more checked, and that failure starts the wait.
  assert.ok(checked > 0 && checked <= GUESSES_PER_ADDRESS.free + 1, `${checked} of 150 parallel wrong passwords were checked`);
  assert.equal(burst.filter((a) => a.status === 429).length, burst.length - checked);

  // One at a time, the address soon has to wait, and the sign-in page says so in Spanish.
  let form = null;
  for (let i = 0; i < GUESSES_PER_ADDRESS.stop && !form; i += 1) {
    if ((await signIn(newEmail(), PASSWORD, phone)).status === 429) form = await postForm({ email, action: 'entrar' }, phone);
  }
  assert.equal(form?.status, 429);
  assert.match(form.body, /Demasiados intentos\. Espera unos minutos y vuelve a probar\./);
  assert.equal((await signIn(email, PASSWORD, viaHub())).status, 200, 'another phone signs in');
});

test('sign-ups from one address are limited, on the API and on the sign-in page', async () => {
  const phone = viaHub();
  const prefix = `alta-${randomUUID()}`;
  const answers = [];
  for (let i = 0; i < 50; i += 1) {
    const { error } = await newClient({ headers: phone }).auth.signUp({ email: `${prefix}-${i}@quorvane.test`, password: PASSWORD });
    answers.push(error ? `${error.status} ${error.code}` : 'ok');
  }
  const made = (await sql("select count(*)::int as n from auth.users where email like $1 || '%'", [prefix]))[0].n;
  assert.equal(made, SIGN_UPS_PER_ADDRESS.burst);
  assert.equal(answers.filter((a) => a === '429 over_request_rate_limit').length, 50 - made);
  const form = await postForm({ email: `${prefix}-form@quorvane.test`, action: 'crear' }, phone);
  assert.equal(form.status, 429);
  assert.match(form.body, /Demasiados intentos/);
  const other = await newClient({ headers: viaHub() }).auth.signUp({ email: `${prefix}-otro@quorvane.test`, password: PASSWORD });
  assert.equal(other.error, null, 'another phone signs up');
});

test('recovery mails asked from one address are limited', async () => {
  const { email } = await newUser();
  const phone = viaHub();
  const errors = [];
  for (let i = 0; i < 50; i += 1) {
    const { error } = await newClient({ headers: phone }).auth.resetPasswordForEmail(email);
    if (error) errors.push(`${error.status} ${error.code} ${error.message}`);
  }
  assert.equal((await outboxMailsTo(email)).length, RECOVERIES_PER_ADDRESS.burst);
  assert.deepEqual(new Set(errors), new Set(['429 over_email_send_rate_limit Email rate limit exceeded']));
  assert.equal(errors.length, 50 - RECOVERIES_PER_ADDRESS.burst);
});

// ---- realtime ------------------------------------------------------------------------------------------

const SOCKET_URL = `${SERVICE_URL.replace('http', 'ws')}/realtime/v1/websocket?apikey=${ANON_KEY}&vsn=2.0.0`;

// An open socket that keeps every frame it receives, or the status that refused it.
function openSocket(options = {}) {
  return new Promise((resolve) => {
    const ws = new WebSocket(SOCKET_URL, options);
    sockets.push(ws);
    ws.frames = [];
    ws.on('message', (data, isBinary) => ws.frames.push(isBinary ? data : JSON.parse(data.toString())));
    ws.on('open', () => resolve({ ws }));
    ws.on('unexpected-response', (req, res) => resolve({ refused: res.statusCode }));
    ws.on('error', () => {});
  });
}

const join = (topic, ref, config = {}) => JSON.stringify([ref, ref, `realtime:${topic}`, 'phx_join', { config }]);
const replyTo = (ws, ref) => ws.frames.find((f) => Array.isArray(f) && f[1] === ref && f[3] === 'phx_reply');

async function joinAll(ws, topics) {
  topics.forEach((topic, i) => ws.send(join(topic, `j${i}`)));
  await until(() => topics.every((_, i) => replyTo(ws, `j${i}`)), 'a reply to every join');
  return topics.map((_, i) => replyTo(ws, `j${i}`)[4]);
}

test('the realtime socket refuses pages of other origins', async () => {
  const cases = [
    { origin: 'https://example.com', open: false },
    { origin: 'http://192.168.1.20:1430', open: HUB_ORIGIN === 'http://192.168.1.20:1430' },
    { origin: 'http://169.254.169.254', open: false },
    { origin: 'null', open: false },
    { origin: HUB_ORIGIN, open: true },
    { origin: 'quorvane://localhost', open: true },
    { origin: undefined, open: true },
  ];
  for (const c of cases) {
    const { ws, refused } = await openSocket(c.origin ? { origin: c.origin } : {});
    assert.equal(refused === undefined, c.open, String(c.origin));
    if (!c.open) assert.equal(refused, 403, String(c.origin));
    ws?.close();
  }
});

test('joins are limited per connection and per address, and the socket and other addresses keep working', async () => {
  const tooMany = (reply) => reply.status === 'error' && reply.response.reason === 'Too many joins per second';

  const { ws } = await openSocket();
  const answers = await joinAll(ws, Array.from({ length: 3 * JOINS_PER_CONNECTION.burst }, () => randomUUID()));
  const refused = answers.filter(tooMany).length;
  assert.ok(refused >= JOINS_PER_CONNECTION.burst, `${refused} of ${answers.length} joins on one connection were refused`);
  assert.equal(answers.filter((r) => r.status === 'ok').length, answers.length - refused);
  ws.send(JSON.stringify([null, 'hb', 'phoenix', 'heartbeat', {}]));
  await until(() => replyTo(ws, 'hb'), 'the heartbeat after the refused joins');
  ws.close();

  // Several connections of one phone, each within its own rate.
  const phone = viaHub();
  const sockets = await Promise.all(Array.from({ length: 5 }, () => openSocket({ headers: phone })));
  const perPhone = (await Promise.all(sockets.map(({ ws: s }) => joinAll(s, Array.from({ length: JOINS_PER_CONNECTION.burst }, () => randomUUID()))))).flat();
  const phoneRefused = perPhone.filter(tooMany).length;
  assert.ok(perPhone.length > JOINS_PER_ADDRESS.burst);
  assert.ok(phoneRefused >= (perPhone.length - JOINS_PER_ADDRESS.burst) / 2, `${phoneRefused} of ${perPhone.length} joins of one phone were refused`);
  const { ws: other } = await openSocket({ headers: viaHub() });
  assert.deepEqual((await joinAll(other, [randomUUID()]))[0].status, 'ok', 'another phone joins');
  for (const { ws: s } of [...sockets, { ws: other }]) s.close();
});

test('a member that stops reading is closed once its unsent frames pass the bound', async () => {
  const topic = `lento-${randomUUID()}`;
  const { ws: slow } = await openSocket({ headers: { 'x-forwarded-for': newPhoneAddress() } });
  assert.equal((await joinAll(slow, [topic]))[0].status, 'ok');
  const closed = new Promise((resolve) => slow.on('close', () => resolve('closed')));
  slow._socket.pause();

  const { ws: sender } = await openSocket();
  sender.send(join(topic, 's', { broadcast: { ack: true } }));
  await until(() => replyTo(sender, 's'), 'the sender joined');
  const chunk = 'x'.repeat(256 * 1024);
  // Enough for the bound plus whatever the kernel's socket buffers take on both ends.
  const frames = Math.ceil((MAX_UNSENT_BYTES + 64 * 1024 * 1024) / chunk.length);
  for (let i = 0; i < frames; i += 1) {
    sender.send(JSON.stringify(['s', `b${i}`, `realtime:${topic}`, 'broadcast', { type: 'broadcast', event: 'relleno', payload: { chunk } }]));
    await until(() => replyTo(sender, `b${i}`), `ack of broadcast ${i}`);
  }
  sender.send(JSON.stringify(['s', 'fin', `realtime:${topic}`, 'broadcast', { type: 'broadcast', event: 'fin', payload: {} }]));
  await until(() => replyTo(sender, 'fin'), 'ack of the last broadcast');
  sender.close();

  // Reading again, the member either finds its connection closed or receives everything up to "fin".
  const finished = new Promise((resolve) => slow.on('message', (data) => data.includes?.('fin') && resolve('received everything')));
  slow._socket.resume();
  assert.equal(await Promise.race([closed, finished]), 'closed');
});
