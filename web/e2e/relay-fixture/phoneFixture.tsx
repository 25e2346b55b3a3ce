// A phone of the account for browser tests, driven through window.__phone: either the raw channel of the
// account service's client (to send anything, as any member of the channel could), or the phone end of
// the relay as the phone page uses it, with its outputs shown as JSON.
import { createClient, type RealtimeChannel } from '@supabase/supabase-js';
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { pcPresent, relayChannelName } from '../../src/relay/relayChannel';
import { useMobileRelay } from '../../src/relay/useMobileRelay';

const client = createClient('http://127.0.0.1:54321', 'quorvane-local-publishable-key', {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
});

interface SignIn {
  userId: string;
  accessToken: string;
}

interface RawPhone {
  statuses: string[];
  received: unknown[];
  pcOnline: boolean;
  join: (signIn: SignIn, channelUserId?: string, isPrivate?: boolean) => Promise<void>;
  send: (message: unknown) => Promise<string>;
}

let channel: RealtimeChannel | null = null;
const raw: RawPhone = {
  statuses: [],
  received: [],
  pcOnline: false,
  async join(signIn, channelUserId = signIn.userId, isPrivate = true) {
    await client.realtime.setAuth(signIn.accessToken);
    channel = client.channel(relayChannelName(channelUserId), {
      config: { private: isPrivate, broadcast: { self: false }, presence: { key: 'mobile' } },
    });
    const joined = channel;
    joined.on('broadcast', { event: 'msg' }, ({ payload }) => raw.received.push(payload));
    joined.on('presence', { event: 'sync' }, () => {
      raw.pcOnline = pcPresent(joined.presenceState());
    });
    joined.subscribe((status) => {
      raw.statuses.push(status);
      if (status === 'SUBSCRIBED') void joined.track({ device: 'mobile' });
    });
  },
  async send(message) {
    if (!channel) return 'no channel';
    return channel.send({ type: 'broadcast', event: 'msg', payload: message });
  },
};

function RelayView({ signIn }: { signIn: SignIn }) {
  const [results, setResults] = useState<unknown[]>([]);
  const relay = useMobileRelay(signIn, client, (result) => setResults((r) => [...r, result]));
  phoneEnd.run = relay.run;
  phoneEnd.setVolume = relay.setVolume;
  return (
    <pre id="relay">
      {JSON.stringify({ status: relay.status, pcOnline: relay.pcOnline, states: relay.states, results })}
    </pre>
  );
}

const phoneEnd = {
  run: (_id: string) => {},
  setVolume: (_id: string, _level: number) => {},
};

const root = createRoot(document.getElementById('root')!);

declare global {
  interface Window {
    __phone: { raw: RawPhone; mount: (signIn: SignIn | null) => void; end: typeof phoneEnd };
  }
}

window.__phone = {
  raw,
  mount: (signIn) => root.render(signIn ? <RelayView signIn={signIn} /> : <pre id="relay">unmounted</pre>),
  end: phoneEnd,
};
