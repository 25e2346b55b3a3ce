// What the main window draws while the rest of its code loads: the screen the dashboard itself starts on
// (the sign-in screen, or "Cargando…" while a stored session is read), in the stored theme and accent. The
// sign-in screen needs neither the account client nor the dashboard, so it comes with the page's first
// module; a click on it before the rest has come is handed over, not lost.
import { useState } from 'react';
import { AUTH_STORAGE_KEY } from '../../account/accountConfig';
import { readStored } from '../../shell/storage';
import { useAccent } from '../../shell/useAccent';
import { useTheme } from '../../shell/useTheme';
import { LoginScreen } from './LoginScreen';

let signInAsked = false;

// Whether the sign-in button was pressed on the first screen; answers true once.
export function takeEarlySignIn(): boolean {
  const asked = signInAsked;
  signInAsked = false;
  return asked;
}

export function FirstScreen() {
  useTheme();
  useAccent();
  const [signedIn] = useState(() => readStored(AUTH_STORAGE_KEY) !== null);
  const [busy, setBusy] = useState(false);
  if (signedIn) return <div className="center-state">Cargando…</div>;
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
