// Joining the account's private channel, shared by the PC and phone ends. Only sign-ins of the account may
// join it, so the access token goes to the realtime connection before the channel is made.
import type { RealtimeChannel, SupabaseClient } from '@supabase/supabase-js';

export type RelayStatus = 'disconnected' | 'connecting' | 'connected';

export interface RelaySignIn {
  userId: string;
  accessToken: string;
}

export const RELAY_EVENT = 'msg';

export function relayChannelName(userId: string): string {
  return `account:${userId}`;
}

export interface RelayEndOptions {
  presenceKey: 'pc' | 'mobile';
  presence: Record<string, string>;
  onMessage: (payload: unknown) => void;
  onStatus: (status: RelayStatus) => void;
  // Given only at the phone end, which follows who else is in the channel.
  onPresenceSync?: (channel: RealtimeChannel) => void;
}

export interface RelayJoin {
  // The channel once it exists; nothing before (an earlier leave still running) or after leaving.
  channel: () => RealtimeChannel | null;
  leave: () => Promise<void>;
}

// Channels of one name are shared by the client, so a join waits until the previous channel of the same
// end has been removed; otherwise a quick rejoin (a refreshed token) would get the leaving channel back.
export function joinRelay(
  client: SupabaseClient,
  signIn: RelaySignIn,
  options: RelayEndOptions,
  previousLeave: Promise<void> = Promise.resolve(),
): RelayJoin {
  let channel: RealtimeChannel | null = null;
  let created: RealtimeChannel | null = null;
  let left = false;
  options.onStatus('connecting');

  const joined = previousLeave.then(async () => {
    if (left) return;
    await client.realtime.setAuth(signIn.accessToken);
    if (left) return;
    const made = client.channel(relayChannelName(signIn.userId), {
      config: { private: true, broadcast: { self: false }, presence: { key: options.presenceKey } },
    });
    created = made;
    channel = made;
    // Whatever the channel reports after this end left it is no longer news to the page.
    made.on('broadcast', { event: RELAY_EVENT }, ({ payload }) => {
      if (channel === made) options.onMessage(payload);
    });
    if (options.onPresenceSync) {
      const onSync = options.onPresenceSync;
      made.on('presence', { event: 'sync' }, () => {
        if (channel === made) onSync(made);
      });
    }
    made.subscribe((status) => {
      if (channel !== made) return;
      if (status === 'SUBSCRIBED') {
        options.onStatus('connected');
        void made.track(options.presence);
      } else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT' || status === 'CLOSED') {
        options.onStatus('disconnected');
      }
    });
  });

  return {
    channel: () => channel,
    leave: async () => {
      if (left) return;
      left = true;
      channel = null;
      options.onStatus('disconnected');
      await joined.catch(() => {});
      if (!created) return;
      // Without a connection the service cannot be told; the channel is then dropped here, or the client
      // would hand it to the next join of the name still joined, and that join would never hear it subscribe.
      const status = client.realtime.isConnected() ? await client.removeChannel(created).catch(() => 'error') : 'error';
      if (status !== 'ok') dropChannel(client, created);
    },
  };
}

function dropChannel(client: SupabaseClient, channel: RealtimeChannel): void {
  channel.teardown();
  client.realtime.channels = client.realtime.channels.filter((c) => c !== channel);
}

// Sends one message; without a channel it is dropped, and nothing waits for it to arrive. A joined channel
// on a live connection hands it straight to the socket, which encodes it once and sends it: the channel's own
// `send` would also arm a reply timer and a reply handler per message, for a reply that a broadcast without
// acknowledgement never gets. Before the join (or while reconnecting) the channel's `send` decides.
export function sendRelay(channel: RealtimeChannel | null, message: object): void {
  if (!channel) return;
  const joinRef = channel.joinPush.ref;
  if (channel.state === 'joined' && typeof joinRef === 'string' && channel.socket.isConnected()) {
    channel.socket.push({
      topic: channel.topic,
      event: 'broadcast',
      payload: { type: 'broadcast', event: RELAY_EVENT, payload: message },
      ref: '',
      join_ref: joinRef,
    });
    return;
  }
  void channel.send({ type: 'broadcast', event: RELAY_EVENT, payload: message }).catch(() => {});
}

// Whether any member of the channel tracked itself as a PC.
export function pcPresent(state: Record<string, unknown>): boolean {
  return Object.values(state).some(
    (metas) =>
      Array.isArray(metas) &&
      metas.some((meta) => typeof meta === 'object' && meta !== null && (meta as { device?: unknown }).device === 'pc'),
  );
}
