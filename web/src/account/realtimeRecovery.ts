// Coming back by itself after the account service (or the hub in front of it) restarts, a PC sleeps or the
// Wi-Fi drops. The realtime client's own waits grow to 10 s between tries; while someone looks at the page
// the wait stays short instead (half a second at most), so a service that is back is found at
// once. A page that becomes visible, gets focus or goes online tries at once. The desktop windows are the
// PC end that phones press through: they keep trying at the short pace even while hidden in the tray.
import type { SupabaseClient } from '@supabase/supabase-js';

export const EAGER_STEP_MS = 100;
export const EAGER_CAP_MS = 500;
const BACKGROUND_DELAYS_MS = [1000, 2000, 5000, 10000];

export function reconnectDelay(tries: number, eager: boolean): number {
  if (eager) return Math.min(EAGER_STEP_MS * Math.max(1, tries), EAGER_CAP_MS);
  return BACKGROUND_DELAYS_MS[tries - 1] ?? BACKGROUND_DELAYS_MS[BACKGROUND_DELAYS_MS.length - 1];
}

// The parts of the pinned realtime client's socket this module reaches (not in its typings).
interface SocketInternals {
  pageHidden?: boolean;
  reconnectTimer?: { reset: () => void };
}

function socketOf(client: SupabaseClient): SocketInternals | null {
  const adapter = (client.realtime as unknown as { socketAdapter?: { getSocket?: () => SocketInternals } }).socketAdapter;
  return adapter?.getSocket?.() ?? null;
}

// Connects now unless connected or connecting; a retry already waiting is dropped so that it cannot end the
// new connection.
export function retryNow(client: SupabaseClient): void {
  const realtime = client.realtime;
  if (realtime.getChannels().length === 0 || realtime.isConnected() || realtime.isConnecting()) return;
  socketOf(client)?.reconnectTimer?.reset();
  realtime.connect();
}

export interface RecoveryWindow {
  addEventListener: (type: string, listener: () => void) => void;
  removeEventListener: (type: string, listener: () => void) => void;
}

// Installs the triggers; returns their removal. `alwaysEager`: the desktop windows.
export function keepRealtimeRecovering(
  client: SupabaseClient,
  { alwaysEager, win = window, doc = document }: { alwaysEager: boolean; win?: RecoveryWindow; doc?: Document },
): () => void {
  const now = () => retryNow(client);
  const onVisibility = () => {
    // The client stops retrying for good while its page is hidden; the PC end must not.
    if (alwaysEager) {
      const socket = socketOf(client);
      if (socket) socket.pageHidden = false;
    }
    if (doc.visibilityState === 'visible') now();
  };
  win.addEventListener('online', now);
  win.addEventListener('focus', now);
  doc.addEventListener('visibilitychange', onVisibility);
  return () => {
    win.removeEventListener('online', now);
    win.removeEventListener('focus', now);
    doc.removeEventListener('visibilitychange', onVisibility);
  };
}
