// Realtime through the pinned client: the "deck:" change feed reaches only the owner, and the private
// "account:" channel carries broadcast and presence between the devices of one account and refuses others.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { closeAll, endPool, newUser, secondDevice, seedDeck, subscribed, until } from './helpers.js';

let a;
let b;
const clients = [];
before(async () => {
  a = await newUser();
  b = await newUser();
  clients.push(a.client, b.client);
});
after(async () => {
  await closeAll(...clients);
  await endPool();
});

function deckFeed(client, uid, filterUid, events) {
  const channel = client.channel(`deck:${uid}`);
  for (const table of ['decks', 'pages', 'buttons']) {
    channel.on('postgres_changes', { event: '*', schema: 'public', table, filter: `user_id=eq.${filterUid}` }, (p) =>
      events.push({ table: p.table, type: p.eventType, id: p.new?.id ?? p.old?.id, name: p.new?.name }),
    );
  }
  return channel;
}

test('the change feed delivers inserts, updates and deletes to their owner only', async () => {
  const mine = [];
  const spied = [];
  assert.equal((await subscribed(deckFeed(a.client, a.id, a.id, mine))).status, 'SUBSCRIBED');
  // B listens with A's filter: the rules on the tables still keep A's rows from it.
  assert.equal((await subscribed(deckFeed(b.client, a.id, a.id, spied))).status, 'SUBSCRIBED');

  const deck = await seedDeck(a.client, a.id, 'Feed');
  const page = { id: randomUUID(), user_id: a.id, deck_id: deck.id, name: 'P', position: 0 };
  await a.client.from('pages').insert(page);
  await a.client.from('decks').update({ name: 'Feed 2' }).eq('id', deck.id);
  await a.client.from('decks').delete().eq('id', deck.id);

  const expected = [
    { table: 'decks', type: 'INSERT', id: deck.id, name: 'Feed' },
    { table: 'pages', type: 'INSERT', id: page.id, name: 'P' },
    { table: 'decks', type: 'UPDATE', id: deck.id, name: 'Feed 2' },
    // The page goes with its deck: the cascade is delivered too.
    { table: 'pages', type: 'DELETE', id: page.id, name: undefined },
    { table: 'decks', type: 'DELETE', id: deck.id, name: undefined },
  ];
  await until(() => mine.length >= expected.length, () => `five changes, got ${JSON.stringify(mine)}`);
  const sortDeletes = (list) => list.map((e) => JSON.stringify(e));
  assert.deepEqual(sortDeletes(mine.slice(0, 3)), sortDeletes(expected.slice(0, 3)));
  assert.deepEqual(new Set(sortDeletes(mine.slice(3))), new Set(sortDeletes(expected.slice(3))));

  // A change of B's own, delivered to B, shows that B's feed works and had simply nothing of A's to see.
  const own = [];
  await subscribed(deckFeed(b.client, b.id, b.id, own));
  await seedDeck(b.client, b.id, 'De B');
  await until(() => own.length === 1, "B's own change");
  assert.deepEqual(spied, []);
});

async function relayChannel(client, uid, key, inbox) {
  const channel = client.channel(`account:${uid}`, {
    config: { private: true, broadcast: { self: false }, presence: { key } },
  });
  channel.on('broadcast', { event: 'msg' }, ({ payload }) => inbox.messages.push(payload));
  channel.on('presence', { event: 'sync' }, () => {
    inbox.sync = channel.presenceState();
  });
  return channel;
}

test('two devices of one account exchange broadcasts (never their own) and see each other in presence', async () => {
  const { client: phone, session } = await secondDevice(a.email);
  clients.push(phone);
  await a.client.realtime.setAuth(a.session.access_token);
  await phone.realtime.setAuth(session.access_token);
  const pcInbox = { messages: [] };
  const phoneInbox = { messages: [] };
  const pc = await relayChannel(a.client, a.id, 'pc', pcInbox);
  const mobile = await relayChannel(phone, a.id, 'mobile', phoneInbox);
  assert.equal((await subscribed(pc)).status, 'SUBSCRIBED');
  assert.equal((await subscribed(mobile)).status, 'SUBSCRIBED');

  await pc.track({ device: 'pc', name: 'PC' });
  await mobile.track({ device: 'mobile' });
  await until(() => phoneInbox.sync?.pc?.length === 1 && phoneInbox.sync?.mobile?.length === 1, 'presence of both');
  assert.equal(phoneInbox.sync.pc[0].device, 'pc');
  assert.equal(phoneInbox.sync.pc[0].name, 'PC');

  await mobile.send({ type: 'broadcast', event: 'msg', payload: { type: 'execute_action', button_id: 'b1' } });
  await pc.send({ type: 'broadcast', event: 'msg', payload: { type: 'action_result', button_id: 'b1', ok: true, error: null } });
  await until(() => pcInbox.messages.length === 1 && phoneInbox.messages.length === 1, 'one message each way');
  assert.deepEqual(pcInbox.messages, [{ type: 'execute_action', button_id: 'b1' }]);
  assert.deepEqual(phoneInbox.messages, [{ type: 'action_result', button_id: 'b1', ok: true, error: null }]);

  await a.client.removeChannel(pc);
  await until(() => phoneInbox.sync?.pc === undefined, 'the PC leaving presence');
});

test("another account's join of account:<A> ends in CHANNEL_ERROR and hears nothing", async () => {
  await b.client.realtime.setAuth(b.session.access_token);
  const inbox = { messages: [] };
  const intruder = await relayChannel(b.client, a.id, 'mobile', inbox);
  const { status, err } = await subscribed(intruder);
  assert.equal(status, 'CHANNEL_ERROR');
  assert.match(String(err?.message), /Unauthorized/);

  // Without a token at all the join is refused as well.
  const { newClient } = await import('./helpers.js');
  const anonymous = newClient();
  clients.push(anonymous);
  const anonStatus = await subscribed(await relayChannel(anonymous, a.id, 'mobile', { messages: [] }));
  assert.equal(anonStatus.status, 'CHANNEL_ERROR');
  assert.deepEqual(inbox.messages, []);
});

test('a public join of the same name as a private channel neither hears, reaches nor sees its members', async () => {
  const { client: phone, session } = await secondDevice(a.email);
  clients.push(phone);
  await a.client.realtime.setAuth(a.session.access_token);
  await phone.realtime.setAuth(session.access_token);
  // B's own client, so that no earlier channel of the same name is handed back.
  const { newClient } = await import('./helpers.js');
  const other = newClient();
  clients.push(other);
  await other.realtime.setAuth(b.session.access_token);
  const pcInbox = { messages: [] };
  const phoneInbox = { messages: [] };
  const pc = await relayChannel(a.client, a.id, 'pc', pcInbox);
  const mobile = await relayChannel(phone, a.id, 'mobile', phoneInbox);
  assert.equal((await subscribed(pc)).status, 'SUBSCRIBED');
  assert.equal((await subscribed(mobile)).status, 'SUBSCRIBED');
  await pc.track({ device: 'pc', name: 'PC' });

  const intruderInbox = { messages: [], sync: null };
  const intruder = other.channel(`account:${a.id}`, { config: { private: false, broadcast: { self: false }, presence: { key: 'mobile' } } });
  intruder.on('broadcast', { event: 'msg' }, ({ payload }) => intruderInbox.messages.push(payload));
  intruder.on('presence', { event: 'sync' }, () => {
    intruderInbox.sync = intruder.presenceState();
  });
  assert.equal((await subscribed(intruder)).status, 'SUBSCRIBED');
  await intruder.track({ device: 'intruso' });
  await intruder.send({ type: 'broadcast', event: 'msg', payload: { type: 'execute_action', button_id: 'b1' } });

  // The account's own devices still talk; what the intruder sent never arrived.
  await mobile.send({ type: 'broadcast', event: 'msg', payload: { type: 'request_states' } });
  await pc.send({ type: 'broadcast', event: 'msg', payload: { type: 'states', states: {} } });
  await until(() => pcInbox.messages.length >= 1 && phoneInbox.messages.length >= 1, 'the account talking');
  assert.deepEqual(pcInbox.messages, [{ type: 'request_states' }]);
  assert.deepEqual(intruderInbox.messages, []);
  assert.equal(intruderInbox.sync?.pc, undefined);
  const seen = Object.values(phoneInbox.sync ?? {}).flat();
  assert.ok(seen.some((m) => m.device === 'pc'), 'the phone sees the PC');
  assert.ok(!seen.some((m) => m.device === 'intruso'), 'the intruder is not in the private presence');
  await a.client.removeChannel(pc);
  await phone.removeChannel(mobile);
  await other.removeChannel(intruder);
});

test('a refreshed token keeps the relay channel; a token that is not valid closes it', async () => {
  const { client: pcClient, session } = await secondDevice(a.email);
  const { client: phone, session: phoneSession } = await secondDevice(a.email);
  clients.push(pcClient, phone);
  await pcClient.realtime.setAuth(session.access_token);
  await phone.realtime.setAuth(phoneSession.access_token);
  const pcInbox = { messages: [] };
  const pc = await relayChannel(pcClient, a.id, 'pc', pcInbox);
  const mobile = await relayChannel(phone, a.id, 'mobile', { messages: [] });
  assert.equal((await subscribed(pc)).status, 'SUBSCRIBED');
  assert.equal((await subscribed(mobile)).status, 'SUBSCRIBED');

  // The client hands a refreshed token to its joined channels as an access_token message.
  const { data } = await phone.auth.refreshSession();
  await phone.realtime.setAuth(data.session.access_token);
  await mobile.send({ type: 'broadcast', event: 'msg', payload: { type: 'request_states' } });
  await until(() => pcInbox.messages.length === 1, 'a message after the token refresh');

  await pcClient.realtime.setAuth('esto.no.vale');
  await until(() => pc.statuses.includes('CLOSED'), () => `the channel closing, saw ${pc.statuses}`);
});
