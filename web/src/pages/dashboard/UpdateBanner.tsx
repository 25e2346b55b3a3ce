import { useEffect, useState } from 'react';
import { inDesktopShell, invoke } from '../../shell/bridge';

export const UPDATE_CHECK_DELAY_MS = 3500;

// Offers a newer version a little after the panel appears; the check and the install fail silently.
export function UpdateBanner() {
  const [version, setVersion] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!inDesktopShell) return;
    let cancelled = false;
    const timer = window.setTimeout(() => {
      invoke<string | null>('check_for_update').then(
        (found) => {
          if (!cancelled && typeof found === 'string' && found !== '') setVersion(found);
        },
        () => {},
      );
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      cancelled = true;
      window.clearTimeout(timer);
    };
  }, []);

  if (!version) return null;

  const install = () => {
    if (busy || !version) return;
    setBusy(true);
    // On success the program restarts; only a failure comes back here.
    invoke<null>('install_update').catch(() => setBusy(false));
  };

  return (
    <div className="update-banner" role="status">
      <span>Hay una versión nueva ({version})</span>
      <span aria-hidden="true">·</span>
      <button type="button" onClick={install} disabled={busy}>
        {busy ? 'Actualizando…' : 'Actualizar ahora'}
      </button>
    </div>
  );
}
