import { useEffect, useState } from 'react';
import { errorText, invoke } from '../../shell/bridge';
import { SHELL_OPS } from '../../shell/shellOps';

// The "Iniciar con Windows" switch: asks the shell when shown, flips the setting, then asks again and shows
// what the shell answers. An error keeps the last known state and shows its text.
export function useAutostartSwitch(): {
  enabled: boolean | null;
  busy: boolean;
  error: string | null;
  toggle: () => void;
} {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let cancelled = false;
    invoke<boolean>(SHELL_OPS.autostartIsEnabled).then(
      (on) => {
        if (cancelled) return;
        setEnabled(on === true);
        setBusy(false);
      },
      (e) => {
        if (cancelled) return;
        setError(errorText(e));
        setBusy(false);
      },
    );
    return () => {
      cancelled = true;
    };
  }, []);

  const toggle = () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const op = enabled ? SHELL_OPS.autostartDisable : SHELL_OPS.autostartEnable;
    invoke<null>(op)
      .then(() => invoke<boolean>(SHELL_OPS.autostartIsEnabled))
      .then(
        (on) => setEnabled(on === true),
        (e) => setError(errorText(e)),
      )
      .finally(() => setBusy(false));
  };

  return { enabled, busy, error, toggle };
}

export function AutostartSwitch({ state }: { state: ReturnType<typeof useAutostartSwitch> }) {
  return (
    <button
      type="button"
      className="switch"
      role="switch"
      aria-label="Iniciar con Windows"
      aria-checked={state.enabled === true}
      disabled={state.busy}
      onClick={(e) => {
        e.stopPropagation();
        state.toggle();
      }}
    />
  );
}
