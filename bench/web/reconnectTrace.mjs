// What a page's realtime socket did, read from Chromium's own record of it (DevTools network events), with
// the browser's timestamps turned into this machine's wall clock: each socket made, its handshake, the joins
// and their replies, presence, and the broadcasts. Used by reconnect.mjs to show where the time after an
// outage goes.

export async function traceSocket(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  // Chromium stamps events with a monotonic clock; the handshake request also carries the wall time.
  let offset = null;
  const events = []; // { at, what, topic?, ref?, status? }
  const at = (timestamp) => (offset === null ? Date.now() : timestamp * 1000 + offset);
  const joins = new Map(); // ref -> topic
  // Made by the page's script; Chromium stamps this one with no time, so it is taken on arrival here.
  cdp.on('Network.webSocketCreated', () => events.push({ at: Date.now(), what: 'created' }));
  cdp.on('Network.webSocketWillSendHandshakeRequest', (e) => {
    offset = e.wallTime * 1000 - e.timestamp * 1000;
    events.push({ at: at(e.timestamp), what: 'try' });
  });
  cdp.on('Network.webSocketHandshakeResponseReceived', (e) => {
    if (e.response.status === 101) events.push({ at: at(e.timestamp), what: 'open' });
  });
  cdp.on('Network.webSocketClosed', (e) => events.push({ at: at(e.timestamp), what: 'closed' }));
  const frame = (direction) => (e) => {
    const when = at(e.timestamp);
    if (e.response.opcode !== 1) {
      events.push({ at: when, what: `${direction} broadcast` });
      return;
    }
    let message;
    try {
      message = JSON.parse(e.response.payloadData);
    } catch {
      return;
    }
    const [, ref, topic, event, payload] = Array.isArray(message)
      ? message
      : [message.join_ref, message.ref, message.topic, message.event, message.payload];
    if (topic === 'phoenix') return;
    const kind = topic.startsWith('realtime:account:') ? 'relay' : topic.startsWith('realtime:deck:') ? 'deck' : 'other';
    if (direction === 'sent' && event === 'phx_join') {
      joins.set(ref, kind);
      events.push({ at: when, what: `${kind} join` });
    } else if (direction === 'received' && event === 'phx_reply' && joins.has(ref)) {
      events.push({ at: when, what: `${joins.get(ref)} joined`, status: payload?.status });
      joins.delete(ref);
    } else if (direction === 'sent' && event === 'presence') {
      events.push({ at: when, what: `${kind} track` });
    } else if (direction === 'received' && (event === 'presence_state' || event === 'presence_diff')) {
      const pc = JSON.stringify(payload?.joins ?? payload ?? {}).includes('"device":"pc"');
      events.push({ at: when, what: `${kind} ${event}${pc ? ' +pc' : ''}` });
    } else if (direction === 'sent' && event === 'access_token') {
      events.push({ at: when, what: `${kind} token` });
    } else if (event === 'broadcast') {
      events.push({ at: when, what: `${direction} broadcast` });
    }
  };
  cdp.on('Network.webSocketFrameSent', frame('sent'));
  cdp.on('Network.webSocketFrameReceived', frame('received'));
  return {
    // The first time of each step after `since`, in ms from it.
    steps(since) {
      const first = {};
      for (const e of events) if (e.at >= since && !(e.what in first)) first[e.what] = Math.round(e.at - since);
      return first;
    },
    // How many sockets the page made from `from` to `to`.
    socketsMade(from, to) {
      return events.filter((e) => e.what === 'created' && e.at >= from && e.at < to).length;
    },
    // Every event from `span` ms before `since` to `until` ms after it, as "time what".
    timeline(since, span, until) {
      return events
        .filter((e) => e.at >= since - span && e.at <= since + until)
        .map((e) => `${Math.round(e.at - since)} ${e.what}`)
        .join(', ');
    },
  };
}
