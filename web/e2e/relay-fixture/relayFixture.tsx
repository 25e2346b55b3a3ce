// Two small pages on the account's relay channel for the phone page's browser tests, signed in with the
// stored session:
// - "?mode=pc": the PC end as the main window runs it (its loaded pages, the account's rows, `run_action`
//   and "state-changed" through the program's bridge), showing its status;
// - "?mode=raw": plain members of the channel that record what they hear (`window.__raw.received`), send
//   any payload (`window.__raw.send`), and time bare broadcast round trips to another such page
//   (`window.__raw.roundTrips` here, `window.__raw.echo` there).
import { createClient, type RealtimeChannel } from '@supabase/supabase-js';
import { useRef } from 'react';
import { createRoot } from 'react-dom/client';
import { relayChannelName, RELAY_EVENT } from '../../src/access/relayChannel';
import { usePcRelay } from '../../src/access/usePcRelay';
import { resolveRelayButton } from '../../src/dashboard/resolveRelayButton';
import { supabase } from '../../src/globals/accountClient';
import { ACCOUNT } from '../../src/globals/accountConfig';
import { invoke } from '../../src/globals/bridge';
import { useDeck } from '../../src/globals/useDeck';
import { listen } from '../../src/SoundMixerPanel/listen';
import { useDesktopSession } from '../../src/SoundMixerPanel/useDesktopSession';

function PcEnd() {
  const { session } = useDesktopSession();
  const deck = useDeck(session);
  const pages = useRef(deck.pages);
  pages.current = deck.pages;
  const userId = session?.user.id ?? '';
  const relay = usePcRelay(
    session ? { userId, accessToken: session.access_token } : null,
    (id) => resolveRelayButton(id, { client: supabase, userId, pages: pages.current, markRelayed: () => {} }),
    {
      client: supabase,
      runAction: (args) => invoke('run_action', args),
      listenStateChanged: (handler) => listen('state-changed', handler),
    },
  );
  return (
    <p id="pc-status" data-status={relay.status} data-loaded={String(!deck.loading)}>
      {relay.status}
    </p>
  );
}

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

const mode = new URLSearchParams(location.search).get('mode');
if (mode === 'raw') void raw();
else createRoot(document.getElementById('root')!).render(<PcEnd />);
