// What the main window draws while the rest of its code loads: the screen the dashboard itself starts on
// (the sign-in screen, or "Cargando…" while a stored session is read), in the stored theme and accent. The
// sign-in screen needs neither the account client nor the dashboard: dashboard.html carries its markup
// (firstScreenPage.tsx, firstPaint.ts), which this takes over, and a press on it before the rest has come is
// handed over, not lost.
import { useEffect, useState } from 'react';
import { AUTH_STORAGE_KEY } from '../../account/accountConfig';
import { readStored } from '../../shell/storage';
import { useAccent } from '../../shell/useAccent';
import { useTheme } from '../../shell/useTheme';
import type { EarlySignIn } from './firstPaint';
import { LoginScreen } from './LoginScreen';

let signInAsked = false;

// Whether the sign-in button was pressed on the first screen; answers true once.
export function takeEarlySignIn(): boolean {
  const asked = signInAsked;
  signInAsked = false;
  return asked;
}

// What the dashboard shows while it reads a stored session.
export function LoadingScreen() {
  return <div className="center-state">Cargando…</div>;
}

export function FirstScreen() {
  useTheme();
  useAccent();
  const [signedIn] = useState(() => readStored(AUTH_STORAGE_KEY) !== null);
  const [busy, setBusy] = useState(false);
  // A press on the page's own copy of this screen, before this code had come.
  useEffect(() => {
    const early = (window as { qvEarlySignIn?: EarlySignIn }).qvEarlySignIn;
    if (!early) return;
    early.stop();
    if (!early.pressed) return;
    early.pressed = false;
    signInAsked = true;
    setBusy(true);
  }, []);
  if (signedIn) return <LoadingScreen />;
  return (
    <LoginScreen
      busy={busy}
      error={null}
      onGoogle={() => {
        signInAsked = true;
        setBusy(true);
      }}
    />
  );
}
