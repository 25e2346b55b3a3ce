// A plain member of the account's relay channel for the phone page's browser tests and the relay
// benchmark, signed in with the stored session: it records what it hears (`window.__raw.received`), sends
// any payload (`window.__raw.send`), and times bare broadcast round trips to another such page
// (`window.__raw.roundTrips` here, `window.__raw.echo` there).
import { createClient, type RealtimeChannel } from '@supabase/supabase-js';
import { relayChannelName, RELAY_EVENT } from '../../src/relay/relayChannel';
import { supabase } from '../../src/account/accountClient';
import { ACCOUNT } from '../../src/account/accountConfig';

async function member(userId: string, token: string, name: string): Promise<RealtimeChannel> {
  const client = createClient(ACCOUNT.url, ACCOUNT.key, { auth: { persistSession: false, autoRefreshToken: false, storageKey: name } });
  await client.realtime.setAuth(token);
  const channel = client.channel(relayChannelName(userId), { config: { private: true, broadcast: { self: false } } });
  await new Promise<void>((ok, fail) =>
    channel.subscribe((status) => {
      if (status === 'SUBSCRIBED') ok();
      else if (status !== 'CLOSED') fail(new Error(status));
    }),
  );
  return channel;
}

async function raw() {
  const { data } = await supabase.auth.getSession();
  const session = data.session;
  if (!session) throw new Error('no stored session');
  const channel = await member(session.user.id, session.access_token, 'raw-listener');
  const listener = { channel };
  const received: unknown[] = [];
  listener.channel.on('broadcast', { event: RELAY_EVENT }, ({ payload }) => received.push(payload));
  const send = (payload: unknown) => listener.channel.send({ type: 'broadcast', event: RELAY_EVENT, payload });

  // Bare round trips: this member pings, a member in another page that called `echo()` answers at once.
  const echo = () => {
    listener.channel.on('broadcast', { event: 'ping' }, ({ payload }) => {
      void listener.channel.send({ type: 'broadcast', event: 'pong', payload });
    });
  };
  let answer: ((seq: number) => void) | null = null;
  listener.channel.on('broadcast', { event: 'pong' }, ({ payload }) => answer?.((payload as { seq: number }).seq));
  const roundTrips = async (count: number): Promise<number[]> => {
    const times: number[] = [];
    for (let seq = 0; seq < count; seq++) {
      const start = performance.now();
      await new Promise<void>((ok) => {
        answer = (got) => got === seq && ok();
        void listener.channel.send({ type: 'broadcast', event: 'ping', payload: { seq } });
      });
      times.push(performance.now() - start);
    }
    return times;
  };
  Object.assign(window, { __raw: { received, send, echo, roundTrips } });
  document.getElementById('root')!.textContent = 'raw ready';
}

void raw();
