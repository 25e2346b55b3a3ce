// The page's one client of the account service, made when this module loads. The desktop windows sign in
// with PKCE, finishing through the program's loopback listener, and never read a session from their own
// address; a phone browser comes back from the sign-in page with the session in its address (implicit flow).
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { ACCOUNT, AUTH_STORAGE_KEY } from './accountConfig';
import { keepRealtimeRecovering, reconnectDelay } from './realtimeRecovery';
import { healthProbe } from './serviceProbe';
import { inDesktopShell } from '../shell/bridge';

export { AUTH_STORAGE_KEY };

export const supabase: SupabaseClient = createClient(ACCOUNT.url, ACCOUNT.key, {
  auth: {
    flowType: inDesktopShell ? 'pkce' : 'implicit',
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: !inDesktopShell,
    storageKey: AUTH_STORAGE_KEY,
  },
  realtime: {
    reconnectAfterMs: (tries: number) =>
      reconnectDelay(tries, inDesktopShell || typeof document === 'undefined' || document.visibilityState === 'visible'),
  },
});

if (typeof window !== 'undefined') {
  keepRealtimeRecovering(supabase, { alwaysEager: inDesktopShell, probe: healthProbe(ACCOUNT.url, ACCOUNT.key) });
}
