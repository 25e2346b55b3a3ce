// Coming back by itself after the account service (or the hub in front of it) restarts, a PC sleeps or the
// Wi-Fi drops. Browsers hold back every new WebSocket after failed ones (Chromium by up to seconds, longer
// the more have failed), so a socket tried again and again during an outage is itself late once the service
// is back. While someone looks at the page the service is therefore asked over plain HTTP whether it
// answers (serviceProbe), every PROBE_EVERY_MS, and the socket is opened only when it does: that socket
// connects at once. A page that becomes visible, gets focus or goes online asks at once. The desktop windows
// are the PC end that phones press through: they keep asking at the short pace even while hidden in the
// tray. The client's own retries stay as the slow fallback, and a hidden phone page leaves recovery to them
// (they back off, and stop while the page is hidden). Only a lost connection starts the asking: the
// desktop windows stay open all day, and while they are connected nothing here wakes them.
import type { SupabaseClient } from '@supabase/supabase-js';

export const PROBE_EVERY_MS = 200;
// A socket that fails although the service answered is tried again later and later, up to this.
export const PROBE_BACKOFF_CAP_MS = 5000;
// The client's own retries while the probe watches: seldom, since each failed socket delays the next one.
export const EAGER_FALLBACK_MS = 10000;
const BACKGROUND_DELAYS_MS = [1000, 2000, 5000, 10000];

export function reconnectDelay(tries: number, eager: boolean): number {
  if (eager) return EAGER_FALLBACK_MS;
  return BACKGROUND_DELAYS_MS[tries - 1] ?? BACKGROUND_DELAYS_MS[BACKGROUND_DELAYS_MS.length - 1];
}

export function probeDelay(lettingDown: number): number {
  return Math.min(PROBE_EVERY_MS * 2 ** lettingDown, PROBE_BACKOFF_CAP_MS);
}

// The parts of the pinned realtime client's socket this module reaches (not in its typings).
interface SocketInternals {
  pageHidden?: boolean;
  reconnectTimer?: { reset: () => void };
  // Drops the closed connection the socket keeps after a failure; until then it will not connect again.
  teardown?: (callback?: () => void) => void;
  onOpen?: (callback: () => void) => string;
  onClose?: (callback: () => void) => string;
  off?: (refs: string[]) => void;
}

function socketOf(client: SupabaseClient): SocketInternals | null {
  const adapter = (client.realtime as unknown as { socketAdapter?: { getSocket?: () => SocketInternals } }).socketAdapter;
  return adapter?.getSocket?.() ?? null;
}

function wantsConnection(client: SupabaseClient): boolean {
  const realtime = client.realtime;
  return realtime.getChannels().length > 0 && !realtime.isConnected() && !realtime.isConnecting();
}

// Connects now unless connected or connecting; a retry already waiting is dropped so that it cannot end the
// new connection.
export function retryNow(client: SupabaseClient): void {
  if (!wantsConnection(client)) return;
  const socket = socketOf(client);
  socket?.reconnectTimer?.reset();
  if (socket?.teardown) socket.teardown(() => client.realtime.connect());
  else client.realtime.connect();
}

export interface RecoveryWindow {
  addEventListener: (type: string, listener: () => void) => void;
  removeEventListener: (type: string, listener: () => void) => void;
}

export interface RecoveryOptions {
  // The desktop windows.
  alwaysEager: boolean;
  // Whether the service answers (serviceProbe's healthProbe).
  probe: () => Promise<boolean>;
  win?: RecoveryWindow;
  doc?: Document;
}

// Installs the triggers and the probe; returns their removal.
export function keepRealtimeRecovering(
  client: SupabaseClient,
  { alwaysEager, probe, win = window, doc = document }: RecoveryOptions,
): () => void {
  const eager = () => alwaysEager || doc.visibilityState === 'visible';
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let asking = false;
  // Sockets opened on the probe's word that failed since the last one that held.
  let lettingDown = 0;
  let openedOnWord = false;
  // The client gave up on a connection that is still closing.
  let givenUp = false;

  const ask = async () => {
    clearTimeout(timer);
    timer = undefined;
    if (stopped || asking || !eager()) return;
    if (!wantsConnection(client)) {
      if (givenUp && client.realtime.isConnected()) later();
      return;
    }
    givenUp = false;
    asking = true;
    const answers = await probe().catch(() => false);
    asking = false;
    if (stopped || !wantsConnection(client)) return;
    if (answers) {
      openedOnWord = true;
      retryNow(client);
    }
    if (wantsConnection(client)) later();
  };
  const later = () => {
    if (stopped || asking || timer !== undefined || !eager()) return;
    timer = setTimeout(() => void ask(), probeDelay(lettingDown));
  };

  const socket = socketOf(client);
  const refs = [
    socket?.onOpen?.(() => {
      openedOnWord = false;
      lettingDown = 0;
      givenUp = false;
    }),
    socket?.onClose?.(() => {
      if (openedOnWord) lettingDown++;
      openedOnWord = false;
      givenUp = false;
      later();
    }),
  ].filter((ref): ref is string => ref !== undefined);

  // A connection can also end without a close event: when a heartbeat goes unanswered (a dead network) the
  // client closes that connection with its handlers already removed. The heartbeat's report is the only
  // word of it; from there the page looks at the probe's pace until that connection has let go.
  client.realtime.onHeartbeat((status) => {
    if (status !== 'timeout') return;
    givenUp = true;
    later();
  });

  const now = () => void ask();
  const onVisibility = () => {
    // The client stops retrying for good while its page is hidden; the PC end must not.
    if (alwaysEager && socket) socket.pageHidden = false;
    if (doc.visibilityState === 'visible') now();
  };
  win.addEventListener('online', now);
  win.addEventListener('focus', now);
  doc.addEventListener('visibilitychange', onVisibility);
  return () => {
    stopped = true;
    clearTimeout(timer);
    client.realtime.onHeartbeat(() => {});
    socket?.off?.(refs);
    win.removeEventListener('online', now);
    win.removeEventListener('focus', now);
    doc.removeEventListener('visibilitychange', onVisibility);
  };
}
