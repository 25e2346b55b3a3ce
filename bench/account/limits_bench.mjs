// One phone on the network, as the hub forwards it (X-Forwarded-For from loopback), floods the local account
// service; each part prints what got through, how long it took, and what another user saw meanwhile.
import { createRequire } from 'node:module';
import { randomBytes, randomUUID } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../account/package.json'));
const { createClient } = require('@supabase/supabase-js');
const WebSocket = require('ws');

const URL_ = process.env.ACCOUNT_URL;
const KEY = 'sb_publishable_bench_000000000000000000000';
const PASSWORD = 'contraseña-de-bench-1';
const parts = process.argv.slice(2);
const want = (name) => parts.length === 0 || parts.includes(name);

const phone = () => ({ 'x-forwarded-for': `2001:db8:${randomBytes(6).toString('hex').match(/..../g).join(':')}::1` });
const email = () => `bench-${randomUUID()}@quorvane.test`;
const since = (t) => `${(performance.now() - t).toFixed(0)} ms`;
const tally = (list) => JSON.stringify(list.reduce((m, s) => ((m[s] = (m[s] ?? 0) + 1), m), {}));
const rssMiB = () => {
  const pid = readFileSync(process.env.SERVICE_PID_FILE, 'utf8').trim();
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
};

function client() {
  return createClient(URL_, KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket },
  });
}

async function newUser() {
  const c = client();
  const { data, error } = await c.auth.signUp({ email: email(), password: PASSWORD });
  if (error) throw error;
  return { client: c, email: data.user.email, id: data.user.id, token: data.session.access_token };
}

async function post(path, body, headers) {
  const res = await fetch(`${URL_}${path}`, { method: 'POST', headers: { 'content-type': 'application/json', apikey: KEY, ...headers }, body: JSON.stringify(body) });
  await res.arrayBuffer();
  return res.status;
}

// `n` calls of `work`, `width` at a time.
async function spread(n, width, work) {
  let next = 0;
  const out = [];
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < n) {
      const i = next++;
      out[i] = await work(i);
    }
  }));
  return out;
}

// Another user's request, repeated while `flood` runs: the slowest answer, and the slowest before it.
async function beside(probe, flood) {
  const quiet = [];
  for (let i = 0; i < 10; i += 1) quiet.push(await timed(probe));
  let done = false;
  const busy = [];
  const loop = (async () => {
    while (!done) busy.push(await timed(probe));
  })();
  const result = await flood();
  done = true;
  await loop;
  return { ...result, seen: `another user's read: max ${Math.max(...busy).toFixed(0)} ms over ${busy.length} (quiet: max ${Math.max(...quiet).toFixed(0)} ms)` };
}

async function timed(probe) {
  const t = performance.now();
  await probe();
  return performance.now() - t;
}

if (want('guesses')) {
  const cases = [
    ['one account, one phone, one at a time', 1],
    ['one account, a new address each time, one at a time', 1, true],
    ['one account, a new address each time, all at once', 150, true],
  ];
  for (const [what, width, spreadOut] of cases) {
    const { email: target } = await newUser();
    const one = phone();
    const t = performance.now();
    const answers = await spread(150, width, (i) => post('/auth/v1/token?grant_type=password', { email: target, password: `mal-${i}` }, spreadOut ? phone() : one));
    console.log(`150 wrong passwords, ${what}: ${tally(answers)} in ${since(t)}`);
  }
}

if (want('signups')) {
  const owner = await newUser();
  const path = `${owner.id}/${randomUUID()}.png`;
  await owner.client.storage.from('button-images').upload(path, Buffer.from('png'), { contentType: 'image/png' });
  const file = owner.client.storage.from('button-images').getPublicUrl(path).data.publicUrl;
  const one = phone();
  const t = performance.now();
  const { answers, seen } = await beside(async () => (await fetch(file)).arrayBuffer(), async () => ({
    answers: await spread(400, 16, () => post('/auth/v1/signup', { email: email(), password: PASSWORD }, one)),
  }));
  console.log(`400 sign-ups from one phone, 16 at a time: ${tally(answers)} in ${since(t)}; ${seen.replace('read', 'public file read')}`);
}

if (want('recovery')) {
  const { email: target } = await newUser();
  const one = phone();
  mkdirSync(process.env.ACCOUNT_OUTBOX_DIR, { recursive: true });
  const before = readdirSync(process.env.ACCOUNT_OUTBOX_DIR).length;
  const t = performance.now();
  const answers = await spread(2000, 16, () => post('/auth/v1/recover', { email: target }, one));
  const written = readdirSync(process.env.ACCOUNT_OUTBOX_DIR).length - before;
  console.log(`2000 recovery requests from one phone, 16 at a time: ${tally(answers)} in ${since(t)}; ${written} mail files written`);
}

if (want('joins')) {
  const victim = await newUser();
  const reader = await newUser();
  const attacker = await newUser();
  const one = phone();
  const reasons = [];
  const t = performance.now();
  const { seen } = await beside(() => reader.client.from('decks').select('*'), async () => {
    await Promise.all(Array.from({ length: 50 }, () => new Promise((resolve) => {
      const ws = new WebSocket(`${URL_.replace('http', 'ws')}/realtime/v1/websocket?apikey=${KEY}&vsn=2.0.0`, { headers: one });
      let replies = 0;
      ws.on('open', () => {
        for (let i = 0; i < 100; i += 1) {
          ws.send(JSON.stringify([`${i}`, `${i}`, `realtime:account:${victim.id}-${i}`, 'phx_join', { config: { private: true }, access_token: attacker.token }]));
        }
      });
      ws.on('message', (data) => {
        const m = JSON.parse(data.toString());
        if (m[3] !== 'phx_reply') return;
        reasons.push(m[4].status === 'ok' ? 'ok' : String(m[4].response?.reason).split(':')[0]);
        if ((replies += 1) === 100) {
          ws.close();
          resolve();
        }
      });
      ws.on('error', resolve);
    })));
    return {};
  });
  console.log(`5000 private joins from one phone (50 sockets x 100): ${tally(reasons)} in ${since(t)}; ${seen}`);
}

if (want('slow')) {
  const topic = `lento-${randomUUID()}`;
  const socketUrl = `${URL_.replace('http', 'ws')}/realtime/v1/websocket?apikey=${KEY}&vsn=2.0.0`;
  const open = (headers) => new Promise((resolve) => {
    const ws = new WebSocket(socketUrl, { headers });
    ws.on('open', () => resolve(ws));
  });
  const slow = await open(phone());
  let closed = false;
  slow.on('close', () => {
    closed = true;
  });
  await new Promise((resolve) => {
    slow.once('message', resolve);
    slow.send(JSON.stringify(['1', '1', `realtime:${topic}`, 'phx_join', { config: {} }]));
  });
  slow._socket.pause();
  const sender = await open({});
  const acks = new Map();
  sender.on('message', (d) => acks.get(JSON.parse(d.toString())[1])?.());
  const push = (ref, msg) => new Promise((resolve) => {
    acks.set(ref, resolve);
    sender.send(JSON.stringify(msg));
  });
  await push('j', ['s', 'j', `realtime:${topic}`, 'phx_join', { config: { broadcast: { ack: true } } }]);
  const before = rssMiB();
  let peak = before;
  const chunk = 'x'.repeat(512 * 1024);
  const t = performance.now();
  for (let i = 0; i < 1000; i += 1) {
    await push(`b${i}`, ['s', `b${i}`, `realtime:${topic}`, 'broadcast', { type: 'broadcast', event: 'x', payload: { chunk } }]);
    if (i % 10 === 0) peak = Math.max(peak, rssMiB());
  }
  await push('fin', ['s', 'fin', `realtime:${topic}`, 'broadcast', { type: 'broadcast', event: 'fin', payload: {} }]);
  const took = since(t);
  peak = Math.max(peak, rssMiB());
  // Reading again, the member finds its connection closed, or receives everything up to "fin".
  const end = new Promise((resolve) => {
    slow.on('close', () => resolve('closed by the service'));
    slow.on('message', (data) => data.includes('fin') && resolve('not closed: it received every frame'));
  });
  slow._socket.resume();
  const outcome = closed ? 'closed by the service' : await end;
  console.log(`a member that never reads while 500 MiB are broadcast to its room (${took}): service ${before.toFixed(0)} MiB before, ${peak.toFixed(0)} MiB at most; ${outcome}`);
  slow.terminate();
  sender.close();
}
process.exit(0);
