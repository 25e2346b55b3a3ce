// Suggests adding the page to the home screen on phones, until it is installed or the user says "Ahora no".
import { useEffect, useState } from 'react';
import { readStored, storeValue } from '../../shell/storage';
import { INSTALL_HINT_DISMISSED_KEY, installPlatform, showsInstallHint } from './installHint';

// The browser's install prompt, kept for the "Instalar" button.
interface InstallPromptEvent extends Event {
  prompt: () => Promise<unknown>;
  userChoice?: Promise<unknown>;
}

function runningInstalled(): boolean {
  const standalone = typeof matchMedia === 'function' && matchMedia('(display-mode: standalone)').matches;
  return standalone || (navigator as { standalone?: boolean }).standalone === true;
}

export function InstallHintSheet() {
  const platform = installPlatform(navigator.userAgent, navigator.maxTouchPoints ?? 0);
  const [open, setOpen] = useState(() => showsInstallHint(platform, runningInstalled(), readStored(INSTALL_HINT_DISMISSED_KEY)));
  const [prompt, setPrompt] = useState<InstallPromptEvent | null>(null);

  useEffect(() => {
    const keep = (e: Event) => {
      e.preventDefault();
      setPrompt(e as InstallPromptEvent);
    };
    const installed = () => setOpen(false);
    window.addEventListener('beforeinstallprompt', keep);
    window.addEventListener('appinstalled', installed);
    return () => {
      window.removeEventListener('beforeinstallprompt', keep);
      window.removeEventListener('appinstalled', installed);
    };
  }, []);

  if (!open) return null;

  const dismiss = () => {
    storeValue(INSTALL_HINT_DISMISSED_KEY, '1');
    setOpen(false);
  };

  const install = async () => {
    try {
      await prompt?.prompt();
      await prompt?.userChoice;
    } catch {
      // Refused or already used: the sheet goes either way.
    }
    dismiss();
  };

  return (
    <div className="install-sheet" role="dialog" aria-label="Instalar Quorvane">
      <h2>Ponla en tu pantalla de inicio</h2>
      {platform === 'ios' ? (
        <ol>
          <li>
            Ábrela en <strong>Safari</strong>.
          </li>
          <li>
            Toca <strong>Compartir</strong> (el cuadrado con la flecha hacia arriba).
          </li>
          <li>
            Elige <strong>«Añadir a pantalla de inicio»</strong>.
          </li>
        </ol>
      ) : prompt !== null ? (
        <button type="button" className="phone-primary" onClick={() => void install()}>
          Instalar
        </button>
      ) : (
        <ol>
          <li>Toca el menú del navegador (⋮).</li>
          <li>
            Elige <strong>«Instalar aplicación»</strong> o <strong>«Añadir a pantalla de inicio»</strong>.
          </li>
        </ol>
      )}
      <button type="button" className="phone-link" onClick={dismiss}>
        Ahora no
      </button>
    </div>
  );
}
