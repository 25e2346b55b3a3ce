import { useEffect, useRef } from 'react';
import { PC_DEVICE, registerDevice } from '../../account/registerDevice';
import { supabase } from '../../account/accountClient';
import { invoke } from '../../shell/bridge';
import { useAccent } from '../../shell/useAccent';
import { useTheme } from '../../shell/useTheme';
import { useDesktopSession } from '../../account/useDesktopSession';
import { DashboardMain } from './DashboardMain';
import { firstRunAutostart } from './firstRunAutostart';
import { LoginScreen } from './LoginScreen';
import { takeEarlySignIn } from './FirstScreen';

export function DashboardApp() {
  const [theme, setTheme] = useTheme();
  const [accent, setAccent] = useAccent();
  const auth = useDesktopSession();
  const registeredToken = useRef<string | null>(null);

  useEffect(() => {
    void firstRunAutostart(invoke, localStorage);
  }, []);

  // A press on the sign-in screen drawn before this module had come.
  const { loginGoogle } = auth;
  useEffect(() => {
    if (takeEarlySignIn()) void loginGoogle();
  }, [loginGoogle]);

  // Every sign-in and token refresh records this PC as a device of the account.
  const session = auth.session;
  useEffect(() => {
    if (!session || session.access_token === registeredToken.current) return;
    registeredToken.current = session.access_token;
    void registerDevice(supabase, session, PC_DEVICE).catch(() => {});
  }, [session]);

  if (auth.loading) return <div className="center-state">Cargando…</div>;
  if (!session) return <LoginScreen busy={auth.busy} starting={auth.starting} error={auth.error} onGoogle={() => void auth.loginGoogle()} />;
  return (
    <DashboardMain
      session={session}
      onSignOut={auth.logout}
      theme={theme}
      onTheme={setTheme}
      accent={accent}
      onAccent={setAccent}
    />
  );
}
