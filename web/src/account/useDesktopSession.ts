// The desktop windows' sign-in: the stored session, every later change the client announces, the Google
// sign-in that finishes through the program's loopback listener, and sign-out on this device only.
import type { Session } from '@supabase/supabase-js';
import { useCallback, useEffect, useState } from 'react';
import { AUTH_STORAGE_KEY, supabase } from './accountClient';
import { errorText, invoke } from '../shell/bridge';
import { serviceUnreachableError, waitForOwnAccountService } from './waitForAccountService';
import { authErrorText } from './authErrorText';
import { readStored } from '../shell/storage';

export const OAUTH_PORT = 8788;
export const OAUTH_REDIRECT = `http://127.0.0.1:${OAUTH_PORT}/callback`;

export function useDesktopSession() {
  const [session, setSession] = useState<Session | null>(null);
  // Without a stored session there is nothing to wait for: the sign-in screen comes with the first
  // render instead of after the client has started, which is on the way from launch to a drawn window.
  const [loading, setLoading] = useState(() => readStored(AUTH_STORAGE_KEY) !== null);
  const [busy, setBusy] = useState(false);
  // Waiting for the local account service, which starts beside the program, before opening the browser.
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    void supabase.auth.getSession().then(({ data }) => {
      if (!alive) return;
      setSession(data.session);
      setLoading(false);
    });
    const { data } = supabase.auth.onAuthStateChange((_event, next) => {
      if (!alive) return;
      setSession(next);
      setLoading(false);
    });
    return () => {
      alive = false;
      data.subscription.unsubscribe();
    };
  }, []);

  const loginGoogle = useCallback(async () => {
    setError(null);
    setBusy(true);
    try {
      const answered = await waitForOwnAccountService(() => setStarting(true), true);
      setStarting(false);
      if (!answered) {
        setError(authErrorText(serviceUnreachableError()));
        return;
      }
      const { data, error: startError } = await supabase.auth.signInWithOAuth({
        provider: 'google',
        options: { redirectTo: OAUTH_REDIRECT, skipBrowserRedirect: true },
      });
      if (startError || !data?.url) throw new Error(startError?.message || 'no se pudo iniciar el login');
      const code = await invoke<string>('oauth_loopback', { url: data.url, port: OAUTH_PORT });
      const { error: exchangeError } = await supabase.auth.exchangeCodeForSession(code);
      if (exchangeError) throw new Error(exchangeError.message);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setStarting(false);
      setBusy(false);
    }
  }, []);

  // Only this device: the phone and other windows of other PCs stay signed in.
  const logout = useCallback(async () => {
    await supabase.auth.signOut({ scope: 'local' });
    setSession(null);
  }, []);

  return { session, loading, busy, starting, error, loginGoogle, logout };
}
