import type { SupabaseClient } from '@supabase/supabase-js';
import { describe, expect, it } from 'vitest';
import { joinRelay } from './relayChannel';

// The client's channel list as the pinned client keeps it: a name already in the list gets the same
// channel object back until the channel is torn down and taken out, and subscribing to a channel that has
// joined already does nothing at all.
class FakeChannel {
  handlers: ((message: { payload: unknown }) => void)[] = [];
  joined = false;
  constructor(readonly topic: string) {}
  on(_type: string, _filter: unknown, handler: (message: { payload: unknown }) => void) {
    this.handlers.push(handler);
    return this;
  }
  subscribe(callback: (status: string) => void) {
    if (this.joined) return this;
    this.joined = true;
    callback('SUBSCRIBED');
    return this;
  }
  track() {
    return Promise.resolve('ok');
  }
  teardown() {
    this.joined = false;
    this.handlers = [];
  }
  deliver(payload: unknown) {
    for (const handler of this.handlers) handler({ payload });
  }
}

function fakeClient(connected: () => boolean) {
  const realtime = { channels: [] as FakeChannel[], isConnected: connected, setAuth: () => Promise.resolve() };
  const client = {
    realtime,
    channel(name: string) {
      const topic = `realtime:${name}`;
      const held = realtime.channels.find((c) => c.topic === topic);
      if (held) return held;
      const made = new FakeChannel(topic);
      realtime.channels.push(made);
      return made;
    },
    // Without a connection the goodbye never gets an answer.
    removeChannel: (channel: FakeChannel) => {
      if (!connected()) return Promise.resolve('timed out');
      channel.teardown();
      realtime.channels = realtime.channels.filter((c) => c !== channel);
      return Promise.resolve('ok');
    },
  };
  return { client: client as unknown as SupabaseClient, realtime };
}

const signIn = { userId: 'u1', accessToken: 't' };

describe('joinRelay', () => {
  it.each([
    { name: 'left while connected', connected: true },
    { name: 'left while the connection was down', connected: false },
  ])('a rejoined end is connected again and hears each message once, the end $name', async ({ connected }) => {
    let online = true;
    const { client, realtime } = fakeClient(() => online);
    const received: unknown[] = [];
    const statuses: string[] = [];
    const options = {
      presenceKey: 'pc' as const,
      presence: { device: 'pc' },
      onStatus: (s: string) => statuses.push(s),
      onMessage: (p: unknown) => received.push(p),
    };

    const first = joinRelay(client, signIn, options);
    await new Promise((ok) => setTimeout(ok, 0));
    online = connected;
    const left = first.leave();
    await left;
    online = true;
    statuses.length = 0;
    joinRelay(client, signIn, options, left);
    await new Promise((ok) => setTimeout(ok, 0));

    expect(statuses).toStrictEqual(['connecting', 'connected']);
    for (const channel of realtime.channels) channel.deliver({ type: 'execute_action', button_id: 'b' });
    expect(received).toHaveLength(1);
    expect(realtime.channels).toHaveLength(1);
  });
});
