// Measures the local account service as the pages use it: password sign-in, the three-table read of a deck of
// 10 pages x 24 buttons, and a broadcast round trip between two clients of one account on its private
// "account:" channel, beside a bare WebSocket echo on the same machine in the same run.
import { fork } from 'node:child_process';
import http from 'node:http';
import { createRequire } from 'node:module';
import { randomUUID } from 'node:crypto';
import { cpus, loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../account/package.json'));
const { createClient } = require('@supabase/supabase-js');
const WebSocket = require('ws');

const URL_ = process.env.ACCOUNT_URL;
const KEY = process.env.ACCOUNT_PUBLISHABLE_KEY ?? 'sb_publishable_bench_000000000000000000000';
const ROUNDS = Number(process.argv[2] ?? 300);
const PASSWORD = 'contraseña-de-bench-1';

if (process.argv[2] === '--echo-server') {
  const server = new WebSocket.WebSocketServer({ host: '127.0.0.1', port: 0 }, () => process.send(server.address().port));
  server.on('connection', (ws) => ws.on('message', (data, binary) => ws.send(data, { binary })));
} else {
  await main();
}

function client() {
  return createClient(URL_, KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket },
  });
}

function stats(name, samples) {
  const sorted = [...samples].sort((x, y) => x - y);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(`${name.padEnd(46)} n=${String(sorted.length).padStart(4)}  median ${pick(0.5).toFixed(3)} ms  p90 ${pick(0.9).toFixed(3)} ms  p99 ${pick(0.99).toFixed(3)} ms`);
  return { median: pick(0.5), p90: pick(0.9), p99: pick(0.99) };
}

async function timed(n, fn) {
  const out = [];
  for (let i = 0; i < n; i += 1) {
    const t = process.hrtime.bigint();
    await fn(i);
    out.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  return out;
}

async function main() {
  const email = `bench-${randomUUID()}@quorvane.test`;
  const pc = client();
  const { data: signUp, error } = await pc.auth.signUp({ email, password: PASSWORD });
  if (error) throw error;
  const uid = signUp.user.id;

  // A deck of 10 pages x 24 buttons.
  const deck = { id: randomUUID(), user_id: uid, name: 'Perfil 1', position: 0 };
  await pc.from('decks').insert(deck);
  const pages = Array.from({ length: 10 }, (_, i) => ({ id: randomUUID(), user_id: uid, deck_id: deck.id, name: `Página ${i + 1}`, position: i }));
  await pc.from('pages').insert(pages);
  const buttons = pages.flatMap((p) => Array.from({ length: 24 }, (_, i) => ({
    id: randomUUID(), user_id: uid, page_id: p.id, label: `Botón ${i}`, icon: 'if:lucide:play', position: i,
    action_type: 'open_url', action_data: { url: `https://example.invalid/${i}` },
  })));
  const inserted = await pc.from('buttons').insert(buttons);
  if (inserted.error) throw inserted.error;

  const signIns = await timed(Math.min(ROUNDS, 30), () => client().auth.signInWithPassword({ email, password: PASSWORD }));
  const readDeck = () => Promise.all(['decks', 'pages', 'buttons'].map((t) => pc.from(t).select('*').order('position')));
  for (let i = 0; i < 20; i += 1) await readDeck();
  const deckReads = await timed(ROUNDS, async () => {
    const results = await readDeck();
    if (results[2].data.length !== 240) throw new Error('deck read incomplete');
  });
  const buttonReads = await timed(ROUNDS, () => pc.from('buttons').select('*').order('position'));

  // The same three requests from a bare HTTP client (kept-alive connections, answers not decoded): what the
  // service and the transport cost without the client library's own work.
  const agent = new http.Agent({ keepAlive: true, maxSockets: 3 });
  const headers = { apikey: KEY, Authorization: `Bearer ${signUp.session.access_token}`, Accept: 'application/json' };
  const get = (table) => new Promise((resolve, reject) => {
    const req = http.get(`${URL_}/rest/v1/${table}?select=*&order=position.asc`, { agent, headers }, (res) => {
      let bytes = 0;
      res.on('data', (chunk) => (bytes += chunk.length));
      res.on('end', () => (res.statusCode === 200 && bytes > 2 ? resolve(bytes) : reject(new Error(`${table}: ${res.statusCode}`))));
    });
    req.on('error', reject);
  });
  const bareDeck = () => Promise.all(['decks', 'pages', 'buttons'].map(get));
  for (let i = 0; i < 20; i += 1) await bareDeck();
  const bareDeckReads = await timed(ROUNDS, bareDeck);
  agent.destroy();

  // Two devices of one account on the private relay channel; the phone answers every message.
  const phone = client();
  const { data: phoneSession } = await phone.auth.signInWithPassword({ email, password: PASSWORD });
  await pc.realtime.setAuth(signUp.session.access_token);
  await phone.realtime.setAuth(phoneSession.session.access_token);
  let waiting = null;
  const join = (c, key, onMsg) => new Promise((resolve, reject) => {
    const ch = c.channel(`account:${uid}`, { config: { private: true, broadcast: { self: false }, presence: { key } } });
    ch.on('broadcast', { event: 'msg' }, ({ payload }) => onMsg(ch, payload));
    ch.subscribe((status) => (status === 'SUBSCRIBED' ? resolve(ch) : status !== 'CLOSED' && reject(new Error(status))));
  });
  const pcChannel = await join(pc, 'pc', (_, payload) => waiting?.(payload));
  await join(phone, 'mobile', (ch, payload) => ch.send({ type: 'broadcast', event: 'msg', payload: { type: 'action_result', button_id: payload.button_id, ok: true, error: null } }));
  const roundTrip = (i) => new Promise((resolve) => {
    waiting = resolve;
    pcChannel.send({ type: 'broadcast', event: 'msg', payload: { type: 'execute_action', button_id: `b${i}` } });
  });
  for (let i = 0; i < 20; i += 1) await roundTrip(i);
  const broadcasts = await timed(ROUNDS, roundTrip);

  // The bare echo: a WebSocket server in its own process, as the service is.
  const child = fork(fileURLToPath(import.meta.url), ['--echo-server'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const port = await new Promise((resolve) => child.once('message', resolve));
  const ws = new WebSocket(`ws://127.0.0.1:${port}`);
  await new Promise((resolve) => ws.once('open', resolve));
  const frame = JSON.stringify([null, null, `realtime:account:${uid}`, 'broadcast', { type: 'broadcast', event: 'msg', payload: { type: 'execute_action', button_id: 'b1' } }]);
  const echo = () => new Promise((resolve) => {
    ws.once('message', resolve);
    ws.send(frame);
  });
  for (let i = 0; i < 20; i += 1) await echo();
  const echoes = await timed(ROUNDS, echo);

  console.log(`Local account service at ${URL_} (${ROUNDS} rounds; load average ${loadavg().map((l) => l.toFixed(2)).join(' ')} on ${cpus().length} CPUs)`);
  stats('password sign-in', signIns);
  const deckStats = stats('deck read: decks+pages+buttons (10 x 24)', deckReads);
  stats('buttons read alone (240 rows)', buttonReads);
  const bareStats = stats('same deck read, bare HTTP client', bareDeckReads);
  const relay = stats('broadcast round trip, two clients, account:', broadcasts);
  const bare = stats('bare WebSocket echo (same run)', echoes);
  console.log(`broadcast / echo (median): ${(relay.median / bare.median).toFixed(2)}x; deck read median ${deckStats.median < 5 ? 'under' : 'over'} 5 ms (the bare client's ${bareStats.median < 5 ? 'under' : 'over'})`);

  ws.close();
  child.kill();
  await pc.removeAllChannels();
  await phone.removeAllChannels();
  pc.realtime.disconnect();
  phone.realtime.disconnect();
  process.exit(0);
}
