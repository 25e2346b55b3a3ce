import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { describe, expect, it, vi } from 'vitest';
import { EAGER_CAP_MS, keepRealtimeRecovering, reconnectDelay } from './realtimeRecovery';

describe('reconnectDelay', () => {
  it.each([
    { tries: 1, eager: true, ms: 100 },
    { tries: 3, eager: true, ms: 300 },
    { tries: 40, eager: true, ms: EAGER_CAP_MS },
    // A hidden phone page backs off as the client would on its own.
    { tries: 1, eager: false, ms: 1000 },
    { tries: 4, eager: false, ms: 10000 },
    { tries: 40, eager: false, ms: 10000 },
  ])('try $tries, eager $eager: $ms ms', ({ tries, eager, ms }) => {
    expect(reconnectDelay(tries, eager)).toBe(ms);
  });
});

// A realtime client as far as recovery reaches into it, with a socket that records what happened.
function fakeClient({ connected = false, channels = 1 } = {}) {
  const socket = { pageHidden: false, reconnectTimer: { reset: vi.fn() } };
  const realtime = {
    getChannels: () => Array.from({ length: channels }),
    isConnected: () => connected,
    isConnecting: () => false,
    connect: vi.fn(),
    socketAdapter: { getSocket: () => socket },
  };
  return { client: { realtime } as unknown as SupabaseClient, realtime, socket };
}

function fakePage(visibility: DocumentVisibilityState = 'visible') {
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), { visibilityState: visibility }) as unknown as Document;
  return { win, doc };
}

describe('keepRealtimeRecovering', () => {
  it.each([
    { name: 'the page goes online', fire: 'online', on: 'win' },
    { name: 'the page gets focus', fire: 'focus', on: 'win' },
    { name: 'the page becomes visible', fire: 'visibilitychange', on: 'doc' },
  ] as const)('tries at once when $name, and drops the retry that was waiting', ({ fire, on }) => {
    const { client, realtime, socket } = fakeClient();
    const page = fakePage();
    const stop = keepRealtimeRecovering(client, { alwaysEager: false, ...page });
    page[on].dispatchEvent(new Event(fire));
    expect(socket.reconnectTimer.reset).toHaveBeenCalledTimes(1);
    expect(realtime.connect).toHaveBeenCalledTimes(1);
    stop();
    page[on].dispatchEvent(new Event(fire));
    expect(realtime.connect).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'already connected', connected: true, channels: 1 },
    { name: 'no channel to come back for', connected: false, channels: 0 },
  ])('leaves the connection alone when $name', ({ connected, channels }) => {
    const { client, realtime } = fakeClient({ connected, channels });
    const page = fakePage();
    keepRealtimeRecovering(client, { alwaysEager: false, ...page });
    page.win.dispatchEvent(new Event('online'));
    expect(realtime.connect).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'a desktop window keeps retrying while hidden', alwaysEager: true, hidden: false },
    { name: 'a phone page leaves that to the client', alwaysEager: false, hidden: true },
  ])('$name', ({ alwaysEager, hidden }) => {
    const { client, socket } = fakeClient();
    const page = fakePage('hidden');
    keepRealtimeRecovering(client, { alwaysEager, ...page });
    // The client marks its page hidden in its own listener, which runs first.
    socket.pageHidden = true;
    page.doc.dispatchEvent(new Event('visibilitychange'));
    expect(socket.pageHidden).toBe(hidden);
  });

  it('reaches the parts of the pinned client it relies on', () => {
    const client = createClient('http://127.0.0.1:9', 'k', { auth: { persistSession: false, autoRefreshToken: false } });
    const socket = (client.realtime as unknown as { socketAdapter: { getSocket: () => Record<string, unknown> } }).socketAdapter.getSocket();
    expect(typeof (socket.reconnectTimer as { reset?: unknown }).reset).toBe('function');
    expect(socket.pageHidden).toBe(false);
  });
});
