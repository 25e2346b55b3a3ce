import { useEffect, useRef, useState } from 'react';
import { authErrorText } from '../../account/authErrorText';
import { checkNewPassword } from '../../account/checkNewPassword';
import { supabase } from '../../account/accountClient';
import { phoneCanReach, phonePageAddress } from '../../shell/phoneAddress';
import './account.css';

const COPIED_MS = 1500;

export interface MobileAccessSectionProps {
  email: string;
  // The account already signs in with its e-mail and a password (made that way, or given one).
  hasPassword: boolean;
}

export function MobileAccessSection({ email, hasPassword }: MobileAccessSectionProps) {
  const [address, setAddress] = useState('');
  const [copied, setCopied] = useState(false);
  const [password, setPassword] = useState('');
  const [repeated, setRepeated] = useState('');
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [passwordSaved, setPasswordSaved] = useState(false);
  const copiedTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    let alive = true;
    void phonePageAddress().then((a) => alive && setAddress(a));
    return () => {
      alive = false;
      window.clearTimeout(copiedTimer.current);
    };
  }, []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(address);
      setCopied(true);
      window.clearTimeout(copiedTimer.current);
      copiedTimer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      // Nothing to do: the address can still be selected and copied by hand.
    }
  };

  const save = async () => {
    const problem = checkNewPassword(password, repeated);
    if (problem) {
      setMessage({ ok: false, text: problem });
      return;
    }
    setSaving(true);
    setMessage(null);
    const { error } = await supabase.auth.updateUser({ password });
    setSaving(false);
    if (error) {
      setMessage({ ok: false, text: authErrorText(error) });
      return;
    }
    setPassword('');
    setRepeated('');
    setPasswordSaved(true);
    setMessage({ ok: true, text: 'Contraseña guardada. Ya puedes entrar en el móvil con tu correo y esta contraseña.' });
  };

  return (
    <div className="mobile-access">
      <h3>1. Ábrela en el móvil</h3>
      <p>Escribe esta dirección en el navegador del móvil y añádela a la pantalla de inicio:</p>
      <div className="address-row">
        <code className="address-box">{address}</code>
        <button type="button" onClick={() => void copy()}>
          {copied ? 'Copiada' : 'Copiar'}
        </button>
      </div>
      {address !== '' && !phoneCanReach(address) && (
        <p className="account-error" role="status">
          Este PC no está conectado a ninguna red, así que el móvil no tiene ninguna dirección a la que llegar. Conecta el PC a
          la misma red Wi-Fi que el móvil.
        </p>
      )}
      <h3>2. Entra con tu cuenta</h3>
      <p>
        Es la misma cuenta que aquí, así que en el móvil verás tus mismos botones. Lo más fácil: pulsa{' '}
        <strong>«Entrar con Google»</strong> en el móvil y listo, no tienes que hacer nada en esta pantalla.
      </p>
      {hasPassword || passwordSaved ? (
        <>
          <h3>Contraseña</h3>
          <p>
            Tu cuenta ya tiene contraseña: en el móvil puedes entrar con <strong>{email}</strong> y esa contraseña. Si
            quieres cambiarla, escribe aquí la nueva.
          </p>
        </>
      ) : (
        <>
          <h3>Contraseña (opcional)</h3>
          <p>
            Tu cuenta se creó con Google y no tiene contraseña. Si prefieres entrar en el móvil con <strong>{email}</strong>{' '}
            y una contraseña, créala aquí una sola vez.
          </p>
        </>
      )}
      <input
        type="password"
        autoComplete="new-password"
        placeholder="Contraseña nueva (mínimo 8)"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      <input type="password" autoComplete="new-password" placeholder="Repítela" value={repeated} onChange={(e) => setRepeated(e.target.value)} />
      <button type="button" className="primary" disabled={saving} onClick={() => void save()}>
        {saving ? 'Guardando…' : 'Guardar contraseña'}
      </button>
      {message && (
        <p className={message.ok ? 'account-ok' : 'account-error'} role={message.ok ? 'status' : 'alert'}>
          {message.text}
        </p>
      )}
    </div>
  );
}
