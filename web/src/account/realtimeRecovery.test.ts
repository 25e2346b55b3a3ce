import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  EAGER_FALLBACK_MS,
  PROBE_BACKOFF_CAP_MS,
  PROBE_EVERY_MS,
  keepRealtimeRecovering,
  probeDelay,
  reconnectDelay,
  retryNow,
} from './realtimeRecovery';

describe('delays', () => {
  it.each([
    // While the probe watches, the client's own retries are only a fallback.
    { tries: 1, eager: true, ms: EAGER_FALLBACK_MS },
    { tries: 40, eager: true, ms: EAGER_FALLBACK_MS },
    // A hidden phone page backs off as the client would on its own.
    { tries: 1, eager: false, ms: 1000 },
    { tries: 4, eager: false, ms: 10000 },
    { tries: 40, eager: false, ms: 10000 },
  ])('client retry $tries, eager $eager: $ms ms', ({ tries, eager, ms }) => {
    expect(reconnectDelay(tries, eager)).toBe(ms);
  });

  it.each([
    { lettingDown: 0, ms: PROBE_EVERY_MS },
    { lettingDown: 1, ms: 2 * PROBE_EVERY_MS },
    { lettingDown: 30, ms: PROBE_BACKOFF_CAP_MS },
  ])('probe after $lettingDown failed sockets: $ms ms', ({ lettingDown, ms }) => {
    expect(probeDelay(lettingDown)).toBe(ms);
  });
});

// A realtime client as far as recovery reaches into it, with a socket that records what happened and can be
// closed and opened as the service goes and comes.
function fakeClient({ connected = false, channels = 1 } = {}) {
  const callbacks = { open: new Map<string, () => void>(), close: new Map<string, () => void>() };
  let nextRef = 0;
  const on = (kind: 'open' | 'close') => (callback: () => void) => {
    const ref = String(++nextRef);
    callbacks[kind].set(ref, callback);
    return ref;
  };
  let heartbeat: (status: string) => void = () => {};
  const state = { connected, connecting: false };
  const socket = {
    pageHidden: false,
    reconnectTimer: { reset: vi.fn() },
    teardown: vi.fn((callback?: () => void) => callback?.()),
    onOpen: on('open'),
    onClose: on('close'),
    off: (refs: string[]) => refs.forEach((ref) => (callbacks.open.delete(ref), callbacks.close.delete(ref))),
  };
  const realtime = {
    getChannels: () => Array.from({ length: channels }),
    isConnected: () => state.connected,
    isConnecting: () => state.connecting,
    connect: vi.fn(() => {
      state.connecting = true;
    }),
    onHeartbeat: (callback: (status: string) => void) => {
      heartbeat = callback;
    },
    socketAdapter: { getSocket: () => socket },
  };
  const client = { realtime } as unknown as SupabaseClient;
  // The connection (tried or open) ends, as when the service stops or refuses it.
  const lose = () => {
    state.connected = false;
    state.connecting = false;
    callbacks.close.forEach((callback) => callback());
  };
  // Gone without a word, as a connection the client gave up on once it has closed.
  const drop = () => {
    state.connected = false;
  };
  const open = () => {
    state.connected = true;
    state.connecting = false;
    callbacks.open.forEach((callback) => callback());
  };
  return { client, realtime, socket, lose, drop, open, heartbeat: (status: string) => heartbeat(status) };
}

function fakePage(visibility: DocumentVisibilityState = 'visible') {
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), { visibilityState: visibility }) as unknown as Document;
  return { win, doc };
}

// A service that answers the probe only once `up` is set.
function fakeService() {
  const service = { up: false, asked: 0 };
  const probe = vi.fn(async () => {
    service.asked++;
    return service.up;
  });
  return { service, probe };
}

describe('keepRealtimeRecovering', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('tries no socket while the service does not answer, and opens one as soon as it does', async () => {
    const { client, realtime, lose, open } = fakeClient();
    const { service, probe } = fakeService();
    keepRealtimeRecovering(client, { alwaysEager: false, probe, ...fakePage() });
    lose();
    await vi.advanceTimersByTimeAsync(20 * PROBE_EVERY_MS);
    expect(service.asked).toBeGreaterThanOrEqual(10);
    expect(realtime.connect).not.toHaveBeenCalled();

    service.up = true;
    await vi.advanceTimersByTimeAsync(PROBE_EVERY_MS);
    expect(realtime.connect).toHaveBeenCalledTimes(1);
    open();
    const asked = service.asked;
    await vi.advanceTimersByTimeAsync(20 * PROBE_EVERY_MS);
    expect(service.asked).toBe(asked);
    expect(realtime.connect).toHaveBeenCalledTimes(1);
  });

  it('keeps no timer while connected, and comes back after a heartbeat timed out without a close event', async () => {
    const { client, realtime, drop, heartbeat } = fakeClient({ connected: true });
    const { service, probe } = fakeService();
    service.up = true;
    keepRealtimeRecovering(client, { alwaysEager: true, probe, ...fakePage() });
    heartbeat('sent');
    heartbeat('ok');
    expect(vi.getTimerCount()).toBe(0);
    // The client closes the connection it gave up on; until it has, there is nothing to come back to.
    heartbeat('timeout');
    await vi.advanceTimersByTimeAsync(5 * PROBE_EVERY_MS);
    expect(realtime.connect).not.toHaveBeenCalled();
    drop();
    await vi.advanceTimersByTimeAsync(probeDelay(0));
    expect(realtime.connect).toHaveBeenCalledTimes(1);
    expect(probe).toHaveBeenCalledTimes(1);
  });

  it('asks less often while sockets fail although the service answers, and at the short pace once one holds', async () => {
    const { client, realtime, lose, open } = fakeClient();
    const { service, probe } = fakeService();
    service.up = true;
    keepRealtimeRecovering(client, { alwaysEager: false, probe, ...fakePage() });
    lose();
    for (let failed = 0; failed < 3; failed++) {
      await vi.advanceTimersByTimeAsync(probeDelay(failed) - 1);
      expect(realtime.connect).toHaveBeenCalledTimes(failed);
      await vi.advanceTimersByTimeAsync(1);
      expect(realtime.connect).toHaveBeenCalledTimes(failed + 1);
      lose();
    }
    await vi.advanceTimersByTimeAsync(probeDelay(3));
    open();
    lose();
    await vi.advanceTimersByTimeAsync(PROBE_EVERY_MS);
    expect(realtime.connect).toHaveBeenCalledTimes(5);
  });

  it.each([
    { name: 'the page goes online', fire: 'online', on: 'win' },
    { name: 'the page gets focus', fire: 'focus', on: 'win' },
    { name: 'the page becomes visible', fire: 'visibilitychange', on: 'doc' },
  ] as const)('asks at once when $name, and drops the retry that was waiting', async ({ fire, on }) => {
    const { client, realtime, socket } = fakeClient();
    const { service, probe } = fakeService();
    service.up = true;
    const page = fakePage();
    const stop = keepRealtimeRecovering(client, { alwaysEager: false, probe, ...page });
    page[on].dispatchEvent(new Event(fire));
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.reconnectTimer.reset).toHaveBeenCalledTimes(1);
    expect(socket.teardown).toHaveBeenCalledTimes(1);
    expect(realtime.connect).toHaveBeenCalledTimes(1);
    stop();
    page[on].dispatchEvent(new Event(fire));
    await vi.advanceTimersByTimeAsync(10 * PROBE_EVERY_MS);
    expect(probe).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'already connected', connected: true, channels: 1 },
    { name: 'no channel to come back for', connected: false, channels: 0 },
  ])('leaves the connection alone when $name', async ({ connected, channels }) => {
    const { client, realtime } = fakeClient({ connected, channels });
    const { service, probe } = fakeService();
    service.up = true;
    const page = fakePage();
    keepRealtimeRecovering(client, { alwaysEager: false, probe, ...page });
    page.win.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(10 * PROBE_EVERY_MS);
    expect(probe).not.toHaveBeenCalled();
    expect(realtime.connect).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'a desktop window keeps asking while hidden', alwaysEager: true, hidden: false, asks: true },
    { name: 'a hidden phone page leaves it to the client', alwaysEager: false, hidden: true, asks: false },
  ])('$name', async ({ alwaysEager, hidden, asks }) => {
    const { client, socket, lose } = fakeClient();
    const { probe } = fakeService();
    const page = fakePage('hidden');
    keepRealtimeRecovering(client, { alwaysEager, probe, ...page });
    // The client marks its page hidden in its own listener, which runs first.
    socket.pageHidden = true;
    page.doc.dispatchEvent(new Event('visibilitychange'));
    expect(socket.pageHidden).toBe(hidden);
    lose();
    await vi.advanceTimersByTimeAsync(10 * PROBE_EVERY_MS);
    expect(probe.mock.calls.length > 0).toBe(asks);
  });
});

// The pinned client itself, on a stand-in WebSocket that connects only when told to: what recovery relies on.
let pinnedClients = 0;
function pinnedClient() {
  const made: FakeSocket[] = [];
  class FakeSocket {
    static readonly CONNECTING = 0;
    static readonly OPEN = 1;
    static readonly CLOSING = 2;
    static readonly CLOSED = 3;
    readyState = FakeSocket.CONNECTING;
    bufferedAmount = 0;
    onopen: (() => void) | null = null;
    onerror: ((e: unknown) => void) | null = null;
    onclose: ((e: unknown) => void) | null = null;
    onmessage: ((e: unknown) => void) | null = null;
    constructor(readonly url: string) {
      made.push(this);
    }
    close() {
      this.readyState = FakeSocket.CLOSED;
    }
    send() {}
    open() {
      this.readyState = FakeSocket.OPEN;
      this.onopen?.();
    }
    fail() {
      this.readyState = FakeSocket.CLOSED;
      this.onerror?.(new Event('error'));
      this.onclose?.({ code: 1006 });
    }
  }
  const client = createClient('http://127.0.0.1:9', 'k', {
    auth: { persistSession: false, autoRefreshToken: false, storageKey: `pinned-${++pinnedClients}` },
    realtime: { transport: FakeSocket as unknown as typeof WebSocket, reconnectAfterMs: () => EAGER_FALLBACK_MS },
  });
  return { client, made };
}

describe('the pinned realtime client', () => {
  it('connects again through retryNow after a failed connection', () => {
    const { client, made } = pinnedClient();
    const socket = (client.realtime as unknown as { socketAdapter: { getSocket: () => Record<string, unknown> } }).socketAdapter.getSocket();
    for (const part of ['teardown', 'onOpen', 'onClose', 'off']) expect(typeof socket[part]).toBe('function');
    expect(typeof (socket.reconnectTimer as { reset?: unknown }).reset).toBe('function');
    expect(socket.pageHidden).toBe(false);

    client.channel('c').subscribe();
    expect(made).toHaveLength(1);
    made[0].fail();
    retryNow(client);
    expect(made).toHaveLength(2);
    void client.removeAllChannels();
  });

  it('ends a connection whose heartbeat goes unanswered without a close event, and recovery opens the next', async () => {
    vi.useFakeTimers();
    try {
      const { client, made } = pinnedClient();
      const closes = vi.fn();
      const stop = keepRealtimeRecovering(client, { alwaysEager: true, probe: async () => true, ...fakePage() });
      client.channel('c').subscribe();
      made[0].open();
      made[0].onclose = closes;
      // One heartbeat goes out unanswered; the next one finds it still pending and gives the connection up.
      await vi.advanceTimersByTimeAsync(2 * client.realtime.heartbeatIntervalMs);
      expect(made[0].readyState).toBe(3);
      expect(closes).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(probeDelay(0));
      // Well before the client's own retry.
      expect(made).toHaveLength(2);
      stop();
      void client.removeAllChannels();
    } finally {
      vi.useRealTimers();
    }
  });
});
