// Realtime over WebSocket (/realtime/v1/websocket): the Phoenix channel protocol as the pinned client speaks
// it (versions 1.0.0 and 2.0.0), with broadcast, presence and database change feeds. Private channels are
// authorised by the realtime.messages policies in PostgreSQL; change events reach only subscribers whose
// role may see the row.
import { randomBytes, randomUUID } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { inTransaction } from './db.js';
import { quoteIdent } from './catalogue.js';
import { HttpError, bearerToken, readBody, sendJson } from './http.js';
import { clientAddress, isLocalCaller } from './forwarded.js';
import { RateLimit } from './limits.js';
import { isAllowedOrigin } from './origins.js';

const MAX_FRAME = 1024 * 1024;
const MAX_CHANNELS = 100;
// Every join may cost a database probe; a connection, and all connections of one network address, join at
// a bounded rate (a page joins a handful of channels, again after each reconnection).
export const JOINS_PER_CONNECTION = { burst: 20, everyMs: 200 };
export const JOINS_PER_ADDRESS = { burst: 60, everyMs: 100 };
// Frames a member has not taken yet are kept in memory; a member that stops reading is closed once they
// pass this (above the largest row a change can carry).
export const MAX_UNSENT_BYTES = 16 * 1024 * 1024;
const EXPIRY_SWEEP_MS = 15000;
// A connection that answers no ping for this long is gone (a phone that lost its network); closing it
// removes its presence for the others.
const LIVENESS_MS = 30000;
const PROBE_EXTENSIONS = ['broadcast', 'presence'];
const FILTER_OPS = new Set(['eq', 'neq', 'lt', 'lte', 'gt', 'gte', 'in']);
const KIND_PUSH = 3;
const KIND_BROADCAST = 4;

function reason(text) {
  return { reason: text };
}

// "column=op.value" as the client writes a change filter.
export function parseChangeFilter(text, table) {
  if (text === undefined || text === null || text === '') return null;
  const m = /^([^=]+)=([a-z]+)\.(.*)$/s.exec(String(text));
  if (!m || !FILTER_OPS.has(m[2]) || !table.columns.has(m[1])) return undefined;
  const [, column, op, raw] = m;
  if (op === 'in') {
    if (!raw.startsWith('(') || !raw.endsWith(')')) return undefined;
    return { column, op, values: raw.slice(1, -1).split(',').map((v) => v.trim().replace(/^"|"$/g, '')) };
  }
  return { column, op, value: raw };
}

export function filterMatches(filter, record) {
  if (!filter) return true;
  if (!record || !(filter.column in record)) return false;
  const actual = record[filter.column];
  if (actual === null) return false;
  const text = typeof actual === 'object' ? JSON.stringify(actual) : String(actual);
  switch (filter.op) {
    case 'eq': return text === filter.value;
    case 'neq': return text !== filter.value;
    case 'in': return filter.values.includes(text);
    default: {
      const [a, b] = typeof actual === 'number' ? [actual, Number(filter.value)] : [text, filter.value];
      return { lt: a < b, lte: a <= b, gt: a > b, gte: a >= b }[filter.op];
    }
  }
}

function decodeBinaryPush(buffer) {
  const kind = buffer.readUInt8(0);
  if (kind !== KIND_PUSH || buffer.length < 7) return null;
  const sizes = [1, 2, 3, 4, 5].map((i) => buffer.readUInt8(i));
  const encoding = buffer.readUInt8(6);
  let offset = 7;
  const take = (n) => {
    if (offset + n > buffer.length) throw new Error('short frame');
    const part = buffer.subarray(offset, offset + n);
    offset += n;
    return part;
  };
  const [joinRef, ref, topic, event, metadata] = sizes.map((n) => take(n).toString('utf8'));
  const rest = buffer.subarray(offset);
  const payload = encoding === 1 ? JSON.parse(rest.toString('utf8')) : rest;
  const message = { type: 'broadcast', event, payload };
  if (metadata) message.meta = JSON.parse(metadata);
  return { join_ref: joinRef || null, ref: ref || null, topic, event: 'broadcast', payload: message, binary: encoding !== 1 };
}

function encodeBinaryBroadcast(topic, event, payload, isBinary) {
  const t = Buffer.from(topic);
  const e = Buffer.from(event);
  const body = isBinary ? Buffer.from(payload) : Buffer.from(JSON.stringify(payload ?? {}));
  const header = Buffer.from([KIND_BROADCAST, t.length, e.length, 0, isBinary ? 0 : 1]);
  return Buffer.concat([header, t, e, body]);
}

function roomOf(isPrivate, topic) {
  return `${isPrivate ? 'private' : 'public'}|${topic}`;
}

class Channel {
  get room() {
    return roomOf(this.private, this.topic);
  }

  constructor(conn, topic, joinRef) {
    this.conn = conn;
    this.topic = topic;
    this.name = topic.replace(/^realtime:/, '');
    this.joinRef = joinRef;
    this.who = null;
    this.private = false;
    this.self = false;
    this.ack = false;
    this.presenceKey = '';
    this.presenceEnabled = false;
    this.rights = { readBroadcast: true, readPresence: true, writeBroadcast: true, writePresence: true };
    this.bindings = [];
    this.tracked = null; // { key, ref }
  }

  send(event, payload, ref = null) {
    this.conn.send({ join_ref: this.joinRef, ref, topic: this.topic, event, payload });
  }

  reply(ref, status, response) {
    this.send('phx_reply', { status, response }, ref);
  }
}

class Connection {
  constructor(hub, ws, vsn, apikey, address) {
    this.hub = hub;
    this.ws = ws;
    this.vsn = vsn;
    this.apikey = apikey;
    this.address = address;
    this.joins = new RateLimit(JOINS_PER_CONNECTION);
    this.channels = new Map();
    this.alive = true;
    ws.on('pong', () => {
      this.alive = true;
    });
    ws.on('message', (data, isBinary) => this.receive(data, isBinary));
    ws.on('close', () => this.closed());
    ws.on('error', () => {});
  }

  send(msg) {
    if (this.ws.readyState !== 1) return;
    const frame = this.vsn === '2.0.0'
      ? JSON.stringify([msg.join_ref, msg.ref, msg.topic, msg.event, msg.payload])
      : JSON.stringify(msg);
    this.sendRaw(frame);
  }

  sendRaw(frame) {
    if (this.ws.readyState !== 1) return;
    this.ws.send(frame);
    if (this.ws.bufferedAmount > MAX_UNSENT_BYTES) this.ws.terminate();
  }

  decode(data, isBinary) {
    if (isBinary) return this.vsn === '2.0.0' ? decodeBinaryPush(Buffer.from(data)) : null;
    const parsed = JSON.parse(data.toString('utf8'));
    if (Array.isArray(parsed)) {
      if (this.vsn !== '2.0.0' || parsed.length !== 5) return null;
      const [join_ref, ref, topic, event, payload] = parsed;
      return { join_ref, ref, topic, event, payload };
    }
    return parsed && typeof parsed === 'object' ? parsed : null;
  }

  receive(data, isBinary) {
    let msg;
    try {
      msg = this.decode(data, isBinary);
    } catch {
      msg = null;
    }
    if (!msg || typeof msg.topic !== 'string' || typeof msg.event !== 'string' || msg.topic.length > 255) return;
    if (msg.ref !== null && msg.ref !== undefined && typeof msg.ref !== 'string') msg.ref = String(msg.ref);
    if (msg.payload === null || typeof msg.payload !== 'object') msg.payload = {};
    this.hub.handle(this, msg).catch((err) => {
      this.hub.config.log(`realtime: mensaje no atendido: ${err.message}`);
      this.send({ join_ref: msg.join_ref ?? null, ref: msg.ref ?? null, topic: msg.topic, event: 'phx_reply', payload: { status: 'error', response: reason('internal error') } });
    });
  }

  closed() {
    for (const channel of this.channels.values()) this.hub.leave(channel);
    this.channels.clear();
    this.hub.connections.delete(this);
  }
}

export class Realtime {
  constructor(config, pool, catalogue, identity) {
    this.config = config;
    this.pool = pool;
    this.catalogue = catalogue;
    this.identity = identity;
    this.connections = new Set();
    // Members are grouped by room: private and public channels of one name never meet, so a public join
    // cannot hear, reach or see the members of a private channel that its caller may not join.
    this.topics = new Map(); // room -> Set<Channel>
    this.presence = new Map(); // topic -> Map(key -> Map(ref -> { meta, channel }))
    this.published = new Set();
    this.rules = new Map(); // table -> { loadedAt, rules }
    this.nextBindingId = 1;
    this.joinsByAddress = new RateLimit(JOINS_PER_ADDRESS);
    this.wss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME });
    this.sweeper = setInterval(() => this.closeExpired().catch(() => {}), EXPIRY_SWEEP_MS);
    this.sweeper.unref();
    this.pinger = setInterval(() => this.ping(), LIVENESS_MS);
    this.pinger.unref();
  }

  async loadPublication() {
    const { rows } = await inTransaction(this.pool, 'service_role', null, (c) =>
      c.query("select schemaname, tablename from pg_publication_tables where pubname = 'supabase_realtime'"),
    );
    this.published = new Set(rows.map((r) => `${r.schemaname}.${r.tablename}`));
  }

  upgrade(req, socket, head, url) {
    const vsn = url.searchParams.get('vsn') ?? '1.0.0';
    const apikey = url.searchParams.get('apikey');
    // Browsers name the page that opens a socket; pages elsewhere get no channel of an account on this
    // machine. Programs send no Origin.
    const origin = req.headers.origin;
    const foreign = origin !== undefined && !isAllowedOrigin(origin, { extra: this.config.corsOrigins });
    const badKey = !apikey || (this.config.publishableKey && apikey !== this.config.publishableKey);
    if (foreign || badKey || !['1.0.0', '2.0.0'].includes(vsn)) {
      socket.end('HTTP/1.1 403 Forbidden\r\nconnection: close\r\ncontent-length: 0\r\n\r\n');
      return;
    }
    const address = clientAddress(req);
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      this.connections.add(new Connection(this, ws, vsn, apikey, address));
    });
  }

  async handle(conn, msg) {
    const { topic, event, ref } = msg;
    if (topic === 'phoenix') {
      if (event === 'heartbeat') conn.send({ join_ref: null, ref, topic, event: 'phx_reply', payload: { status: 'ok', response: {} } });
      return;
    }
    if (event === 'phx_join') {
      await this.join(conn, msg);
      return;
    }
    const channel = conn.channels.get(topic);
    if (!channel || (msg.join_ref && msg.join_ref !== channel.joinRef)) {
      conn.send({ join_ref: msg.join_ref ?? null, ref, topic, event: 'phx_reply', payload: { status: 'error', response: reason('unmatched topic') } });
      return;
    }
    if (this.expired(channel)) return;
    switch (event) {
      case 'phx_leave':
        channel.reply(ref, 'ok', {});
        conn.channels.delete(topic);
        this.leave(channel);
        return;
      case 'broadcast':
        this.broadcast(channel, msg.payload, ref, msg.binary);
        return;
      case 'presence':
        this.presenceEvent(channel, msg.payload, ref);
        return;
      case 'access_token':
        await this.refreshToken(channel, msg.payload, ref);
        return;
      default:
        channel.reply(ref, 'error', reason(`unknown event ${event.slice(0, 64)}`));
    }
  }

  // ---- joining -----------------------------------------------------------------------------------------

  async join(conn, msg) {
    const { topic, ref } = msg;
    const joinRef = msg.join_ref ?? ref;
    const fail = (text) =>
      conn.send({ join_ref: joinRef, ref, topic, event: 'phx_reply', payload: { status: 'error', response: reason(text) } });
    if (!topic.startsWith('realtime:') || topic.length <= 'realtime:'.length) return fail('invalid topic');
    if (conn.joins.take('') > 0 || (!isLocalCaller(conn.address) && this.joinsByAddress.take(conn.address) > 0)) {
      return fail('Too many joins per second');
    }
    const old = conn.channels.get(topic);
    if (old) {
      conn.channels.delete(topic);
      this.leave(old);
    }
    if (conn.channels.size >= MAX_CHANNELS) return fail('too many channels on this connection');
    const config = msg.payload.config && typeof msg.payload.config === 'object' ? msg.payload.config : {};
    const token = typeof msg.payload.access_token === 'string' ? msg.payload.access_token : null;
    const who = await this.identity.resolve(token);
    if (who.error) return fail(this.tokenText(who.error));
    const channel = new Channel(conn, topic, joinRef);
    channel.who = who;
    channel.private = config.private === true;
    channel.self = config.broadcast?.self === true;
    channel.ack = config.broadcast?.ack === true;
    channel.presenceKey = typeof config.presence?.key === 'string' && config.presence.key ? config.presence.key : randomUUID();
    channel.presenceEnabled = config.presence?.enabled === true;
    if (channel.private) {
      channel.rights = await this.authorize(who, channel.name);
      if (!channel.rights.readBroadcast && !channel.rights.readPresence) {
        return fail(`Unauthorized: You do not have permissions to read from this Channel topic: ${channel.name}`);
      }
    }
    const requested = Array.isArray(config.postgres_changes) ? config.postgres_changes : [];
    const answer = [];
    for (const b of requested.slice(0, 100)) {
      const binding = await this.binding(b);
      if (!binding) return fail('Unable to subscribe to changes with given parameters. Please check Realtime is enabled for the given connect parameters: [' +
        `event: ${String(b?.event).slice(0, 16)}, schema: ${String(b?.schema).slice(0, 64)}, table: ${String(b?.table).slice(0, 64)}]`);
      channel.bindings.push(binding);
      answer.push({ id: binding.id, event: b.event, schema: b.schema, table: b.table, filter: b.filter });
    }
    conn.channels.set(topic, channel);
    if (!this.topics.has(channel.room)) this.topics.set(channel.room, new Set());
    this.topics.get(channel.room).add(channel);
    channel.reply(ref, 'ok', { postgres_changes: answer });
    if (channel.presenceEnabled && channel.rights.readPresence) channel.send('presence_state', this.presenceState(channel.room));
  }

  tokenText(error) {
    return { expired: 'Token has expired', ended: 'Session not found' }[error] ?? 'Invalid JWT';
  }

  async binding(b) {
    if (!b || typeof b !== 'object') return null;
    const event = b.event;
    if (!['*', 'INSERT', 'UPDATE', 'DELETE'].includes(event) || b.schema !== 'public' || typeof b.table !== 'string') return null;
    let table = await this.catalogue.table('public', b.table);
    if (table && !this.published.has(`public.${b.table}`)) await this.loadPublication();
    if (!table || !this.published.has(`public.${b.table}`)) return null;
    const filter = parseChangeFilter(b.filter, table);
    if (filter === undefined) return null;
    return { id: this.nextBindingId++, event, table: table.name, filter };
  }

  // Asks PostgreSQL what the caller may do on a private topic: probe rows written with the service's rights
  // are read back as the caller (receiving) and written again as the caller (sending); all of it is rolled
  // back.
  async authorize(who, topic) {
    const none = { readBroadcast: false, readPresence: false, writeBroadcast: false, writePresence: false };
    if (who.role !== 'authenticated' && who.role !== 'anon') return none;
    return inTransaction(this.pool, 'service_role', null, async (c) => {
      const { rows } = await c.query(
        `insert into realtime.messages (topic, extension, event, private)
         select $1, e, 'probe', true from unnest($2::text[]) e returning id, extension`,
        [topic, PROBE_EXTENSIONS],
      );
      await c.query("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)", [who.role, JSON.stringify(who.claims)]);
      const { rows: seen } = await c.query('select extension from realtime.messages where id = any($1::uuid[])', [rows.map((r) => r.id)]);
      const rights = { ...none, readBroadcast: seen.some((r) => r.extension === 'broadcast'), readPresence: seen.some((r) => r.extension === 'presence') };
      for (const extension of PROBE_EXTENSIONS) {
        await c.query('savepoint probe');
        try {
          await c.query("insert into realtime.messages (topic, extension, event, private) values ($1, $2, 'probe', true)", [topic, extension]);
          rights[extension === 'broadcast' ? 'writeBroadcast' : 'writePresence'] = true;
        } catch (err) {
          if (err.code !== '42501') throw err;
        }
        await c.query('rollback to savepoint probe');
      }
      return { ...rights, rollback: true };
    }, { 'realtime.topic': topic }).then(({ rollback, ...rights }) => rights);
  }

  async refreshToken(channel, payload, ref) {
    const token = typeof payload.access_token === 'string' ? payload.access_token : null;
    const who = await this.identity.resolve(token);
    if (who.error) {
      this.shut(channel, this.tokenText(who.error));
      return;
    }
    const rights = channel.private ? await this.authorize(who, channel.name) : channel.rights;
    if (!rights.readBroadcast && !rights.readPresence) {
      this.shut(channel, `Unauthorized: You do not have permissions to read from this Channel topic: ${channel.name}`);
      return;
    }
    channel.who = who;
    channel.rights = rights;
    if (ref) channel.reply(ref, 'ok', {});
  }

  expired(channel) {
    const exp = channel.who?.claims?.exp;
    if (typeof exp === 'number' && exp <= Date.now() / 1000) {
      this.shut(channel, 'Token has expired');
      return true;
    }
    return false;
  }

  // Channels end with their token's expiry, and with their session: after a sign-out or an account
  // deletion nothing more reaches them.
  async closeExpired() {
    for (const conn of this.connections) {
      for (const channel of [...conn.channels.values()]) {
        if (this.expired(channel)) continue;
        const claims = channel.who?.claims;
        if (channel.who?.role !== 'authenticated') continue;
        const alive = await this.identity.sessionAlive(claims.session_id, claims.sub).catch(() => true);
        if (!alive && conn.channels.get(channel.topic) === channel) this.shut(channel, 'Session not found');
      }
    }
  }

  shut(channel, text) {
    channel.send('system', { status: 'error', extension: 'system', message: text, channel: channel.name });
    channel.conn.channels.delete(channel.topic);
    this.leave(channel);
    channel.send('phx_close', {});
  }

  leave(channel) {
    this.untrack(channel);
    const members = this.topics.get(channel.room);
    if (members) {
      members.delete(channel);
      if (members.size === 0) this.topics.delete(channel.room);
    }
  }

  // ---- broadcast ---------------------------------------------------------------------------------------

  broadcast(channel, payload, ref, binary) {
    if (!channel.rights.writeBroadcast) {
      if (channel.ack && ref) channel.reply(ref, 'error', reason('Unauthorized: You do not have permissions to write to this Channel topic'));
      return;
    }
    if (typeof payload.event !== 'string') {
      if (ref) channel.reply(ref, 'error', reason('a broadcast needs an event name'));
      return;
    }
    this.fanOut(channel.room, channel.topic, payload.event, payload.payload, binary, channel);
    if (channel.ack && ref) channel.reply(ref, 'ok', {});
  }

  fanOut(room, topic, event, payload, binary, sender = null) {
    const members = this.topics.get(room);
    if (!members) return;
    let frames = null;
    for (const member of members) {
      if ((member === sender && !member.self) || !member.rights.readBroadcast) continue;
      if (member.conn.vsn === '2.0.0') {
        frames ??= encodeBinaryBroadcast(topic, event, payload, binary);
        member.conn.sendRaw(frames);
      } else if (!binary) {
        member.send('broadcast', { type: 'broadcast', event, payload });
      }
    }
  }

  // The HTTP form of broadcast, used by the client when it sends before its channel has joined.
  async httpBroadcast(req, res) {
    const who = await this.identity.resolve(bearerToken(req));
    if (who.error) throw new HttpError(401, { message: this.tokenText(who.error) });
    const raw = await readBody(req, MAX_FRAME);
    let body;
    try {
      body = JSON.parse(raw.toString('utf8'));
    } catch {
      throw new HttpError(400, { message: 'invalid JSON' });
    }
    const messages = Array.isArray(body?.messages) ? body.messages.slice(0, 100) : null;
    if (!messages) throw new HttpError(400, { message: 'messages is required' });
    for (const m of messages) {
      if (!m || typeof m.topic !== 'string' || typeof m.event !== 'string' || m.topic.length > 255) continue;
      if (m.private === true) {
        const rights = await this.authorize(who, m.topic);
        if (!rights.writeBroadcast) continue;
        this.fanOut(roomOf(true, `realtime:${m.topic}`), `realtime:${m.topic}`, m.event, m.payload, false);
      } else {
        this.fanOut(roomOf(false, `realtime:${m.topic}`), `realtime:${m.topic}`, m.event, m.payload, false);
      }
    }
    sendJson(res, 202, {});
  }

  // ---- presence ----------------------------------------------------------------------------------------

  presenceState(room) {
    const state = {};
    for (const [key, metas] of this.presence.get(room) ?? []) {
      state[key] = { metas: [...metas.entries()].map(([phxRef, { meta }]) => ({ phx_ref: phxRef, ...meta })) };
    }
    return state;
  }

  presenceEvent(channel, payload, ref) {
    if (!channel.rights.writePresence) {
      if (ref) channel.reply(ref, 'error', reason('Unauthorized: You do not have permissions to track presence on this Channel topic'));
      return;
    }
    if (payload.event === 'track') {
      const meta = payload.payload && typeof payload.payload === 'object' && !Array.isArray(payload.payload) ? payload.payload : {};
      const leaves = this.untrack(channel, false);
      const phxRef = randomBytes(8).toString('base64url');
      if (!this.presence.has(channel.room)) this.presence.set(channel.room, new Map());
      const keys = this.presence.get(channel.room);
      if (!keys.has(channel.presenceKey)) keys.set(channel.presenceKey, new Map());
      keys.get(channel.presenceKey).set(phxRef, { meta, channel });
      channel.tracked = { key: channel.presenceKey, ref: phxRef };
      this.presenceDiff(channel.room, { [channel.presenceKey]: { metas: [{ phx_ref: phxRef, ...meta }] } }, leaves ?? {});
      if (ref) channel.reply(ref, 'ok', {});
    } else if (payload.event === 'untrack') {
      this.untrack(channel);
      if (ref) channel.reply(ref, 'ok', {});
    } else if (ref) {
      channel.reply(ref, 'error', reason('unknown presence event'));
    }
  }

  // Removes the channel's tracked presence; announces it unless the caller folds it into its own diff.
  untrack(channel, announce = true) {
    if (!channel.tracked) return null;
    const { key, ref } = channel.tracked;
    channel.tracked = null;
    const keys = this.presence.get(channel.room);
    const metas = keys?.get(key);
    const entry = metas?.get(ref);
    if (!entry) return null;
    metas.delete(ref);
    if (metas.size === 0) keys.delete(key);
    if (keys.size === 0) this.presence.delete(channel.room);
    const leaves = { [key]: { metas: [{ phx_ref: ref, ...entry.meta }] } };
    if (announce) this.presenceDiff(channel.room, {}, leaves);
    return leaves;
  }

  presenceDiff(room, joins, leaves) {
    for (const member of this.topics.get(room) ?? []) {
      if (member.rights.readPresence) member.send('presence_diff', { joins, leaves });
    }
  }

  // ---- database changes --------------------------------------------------------------------------------

  async deliverChange(change) {
    const table = await this.catalogue.table(change.schema_name, change.table_name);
    if (!table) return;
    const record = change.op === 'DELETE' ? change.old_record : change.record;
    const columns = [...table.columns.values()].map((c) => ({ name: c.name, type: c.udt }));
    const keyOnly = (row) => (row ? Object.fromEntries(table.primaryKey.map((k) => [k, row[k]])) : undefined);
    const data = {
      schema: change.schema_name,
      table: change.table_name,
      commit_timestamp: new Date(change.committed_at).toISOString(),
      type: change.op,
      columns,
      errors: null,
    };
    if (change.op !== 'DELETE') data.record = change.record;
    // Old rows travel by primary key only, as the hosted service sends them for tables with row rules.
    if (change.op !== 'INSERT') data.old_record = keyOnly(change.old_record);
    const verdicts = new Map();
    for (const conn of this.connections) {
      for (const channel of conn.channels.values()) {
        const ids = channel.bindings
          .filter((b) => b.table === table.name && (b.event === '*' || b.event === change.op) && filterMatches(b.filter, record))
          .map((b) => b.id);
        if (ids.length === 0) continue;
        const viewer = `${channel.who.role}:${channel.who.claims?.sub ?? ''}`;
        if (!verdicts.has(viewer)) verdicts.set(viewer, this.maySee(channel.who, table, change));
        if (await verdicts.get(viewer)) channel.send('postgres_changes', { ids, data });
      }
    }
  }

  // Whether a subscriber's role may see the changed row, decided by the table's own select rules evaluated on
  // the row as it was captured (the new row, or the old one for a delete), as the subscriber. Looking the row
  // up again would miss rows that a later statement has already changed or removed.
  async maySee(who, table, change) {
    const row = change.op === 'DELETE' ? change.old_record : change.record;
    if (!row) return false;
    const rules = await this.selectRules(table);
    const applies = (r) => r.roles.includes(who.role) || r.roles.includes('public');
    const permissive = rules.filter((r) => r.permissive && applies(r)).map((r) => `(${r.qual})`);
    const restrictive = rules.filter((r) => !r.permissive && applies(r)).map((r) => `(${r.qual})`);
    let condition = 'true';
    if (table.rls) {
      if (permissive.length === 0) return false;
      condition = [`(${permissive.join(' or ')})`, ...restrictive].join(' and ');
    }
    const name = `public.${quoteIdent(table.name)}`;
    // The rule texts come from PostgreSQL's catalogue; the row is a bound parameter.
    const query = `select has_table_privilege(current_user, '${name.replace(/'/g, "''")}', 'select')
                     and exists (select 1 from jsonb_populate_record(null::${name}, $1::jsonb) as ${quoteIdent(table.name)}
                                 where ${condition}) as visible`;
    try {
      const { rows } = await inTransaction(this.pool, who.role, who.claims, (c) => c.query(query, [JSON.stringify(row)]));
      return rows[0].visible === true;
    } catch {
      return false;
    }
  }

  async selectRules(table) {
    const cached = this.rules.get(table.name);
    if (cached && cached.loadedAt === this.catalogue.loadedAt) return cached.rules;
    const { rows } = await inTransaction(this.pool, 'service_role', null, (c) =>
      c.query(
        `select p.polpermissive as permissive, coalesce(pg_get_expr(p.polqual, p.polrelid), 'true') as qual,
                array(select case when r = 0 then 'public' else r::regrole::text end from unnest(p.polroles) r) as roles
         from pg_policy p where p.polrelid = $1::regclass and p.polcmd in ('r', '*')`,
        [`public.${quoteIdent(table.name)}`],
      ),
    );
    this.rules.set(table.name, { loadedAt: this.catalogue.loadedAt, rules: rows });
    return rows;
  }

  ping() {
    for (const conn of this.connections) {
      if (!conn.alive) {
        conn.ws.terminate();
        continue;
      }
      conn.alive = false;
      conn.ws.ping();
    }
  }

  close() {
    clearInterval(this.sweeper);
    clearInterval(this.pinger);
    for (const conn of this.connections) conn.ws.terminate();
    this.wss.close();
  }
}
