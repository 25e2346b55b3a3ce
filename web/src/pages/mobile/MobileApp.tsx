// The phone page's root: sign-in, the new-password step of a recovery, or the deck, over the ambient
// background, with the install hint on top of any of them.
import { useEffect } from 'react';
import { AmbientBackground } from '../../brand/AmbientBackground';
import { InstallHintSheet } from './InstallHintSheet';
import { NewPasswordScreen } from './NewPasswordScreen';
import { PhoneDeckScreen } from './PhoneDeckScreen';
import { PhoneLoginScreen } from './PhoneLoginScreen';
import { useMobileSession } from './useMobileSession';

// The hub's own copy has no worker file, so there the registration fails; the page works without it.
function registerServiceWorker() {
  if (!('serviceWorker' in navigator)) return;
  const register = () => {
    navigator.serviceWorker.register('/sw.js').catch((error: unknown) => console.error('service worker:', error));
  };
  if (document.readyState === 'complete') register();
  else window.addEventListener('load', register, { once: true });
}

export function MobileApp() {
  const mobile = useMobileSession();
  useEffect(registerServiceWorker, []);

  let screen;
  if (mobile.loading) screen = <p className="phone-message">Cargando…</p>;
  else if (mobile.session && mobile.recovering) screen = <NewPasswordScreen session={mobile} />;
  else if (mobile.session) screen = <PhoneDeckScreen session={mobile.session} logout={mobile.logout} />;
  else screen = <PhoneLoginScreen session={mobile} />;

  return (
    <div className="mobile-shell">
      <AmbientBackground />
      <div className="mobile-layer">{screen}</div>
      <InstallHintSheet />
    </div>
  );
}
