// The phone page's sign-in: the stored session and every change the client announces, password and Google
// sign-in (the browser leaves and comes back with the session in the address), password recovery by mail,
// and sign-out on this device only.
import type { Session } from '@supabase/supabase-js';
import { useCallback, useEffect, useState } from 'react';
import { supabase } from '../../account/accountClient';

export const RECOVERY_QUERY_KEY = 'recuperar';

function homeAddress(): string {
  return `${location.origin}/`;
}

function recoveryAddress(): string {
  return `${location.origin}/?${RECOVERY_QUERY_KEY}=1`;
}

function recoveryAsked(): boolean {
  return new URLSearchParams(location.search).has(RECOVERY_QUERY_KEY);
}

export function useMobileSession() {
  const [session, setSession] = useState<Session | null>(null);
  const [loading, setLoading] = useState(true);
  const [recovering, setRecovering] = useState(recoveryAsked);

  useEffect(() => {
    let alive = true;
    void supabase.auth.getSession().then(({ data }) => {
      if (!alive) return;
      setSession(data.session);
      setLoading(false);
    });
    const { data } = supabase.auth.onAuthStateChange((event, next) => {
      if (!alive) return;
      if (event === 'PASSWORD_RECOVERY') setRecovering(true);
      setSession(next);
      setLoading(false);
    });
    return () => {
      alive = false;
      data.subscription.unsubscribe();
    };
  }, []);

  const loginEmail = useCallback(async (email: string, password: string) => {
    const { error } = await supabase.auth.signInWithPassword({ email: email.trim(), password });
    if (error) throw error;
  }, []);

  const loginGoogle = useCallback(async () => {
    const { error } = await supabase.auth.signInWithOAuth({ provider: 'google', options: { redirectTo: homeAddress() } });
    if (error) throw error;
  }, []);

  const sendReset = useCallback(async (email: string) => {
    const { error } = await supabase.auth.resetPasswordForEmail(email.trim(), { redirectTo: recoveryAddress() });
    if (error) throw error;
  }, []);

  const leaveRecovery = useCallback(() => {
    setRecovering(false);
    history.replaceState(null, '', '/');
  }, []);

  const setNewPassword = useCallback(
    async (password: string) => {
      const { error } = await supabase.auth.updateUser({ password });
      if (error) throw error;
      leaveRecovery();
    },
    [leaveRecovery],
  );

  // Only this device: the PC and other phones stay signed in.
  const logout = useCallback(async () => {
    await supabase.auth.signOut({ scope: 'local' });
    setSession(null);
  }, []);

  return { session, loading, recovering, loginEmail, loginGoogle, sendReset, setNewPassword, cancelRecovery: leaveRecovery, logout };
}

export type MobileSession = ReturnType<typeof useMobileSession>;
