// The phone's sign-in: email and password (set in the PC app), a reset mail, or Google.
import { useState, type FormEvent } from 'react';
import { authErrorText } from '../../account/authErrorText';
import { SERVICE_STARTING_TEXT, serviceUnreachableError, waitForOwnAccountService } from '../../account/waitForAccountService';
import { BrandMark } from '../../brand/BrandMark';
import { GoogleMark } from '../../brand/GoogleMark';
import type { MobileSession } from './useMobileSession';

export const FORGOT_TEXT = '¿Has olvidado la contraseña?';

export interface PhoneLoginScreenProps {
  session: Pick<MobileSession, 'loginEmail' | 'loginGoogle' | 'sendReset'>;
}

export function PhoneLoginScreen({ session }: PhoneLoginScreenProps) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);

  // A sign-in first waits for the PC's account service while it is still starting.
  const [starting, setStarting] = useState(false);

  const run = async (action: () => Promise<void>, { signIn = false } = {}) => {
    setBusy(true);
    setError(null);
    setInfo(null);
    try {
      if (signIn && !(await waitForOwnAccountService(() => setStarting(true), false))) throw serviceUnreachableError();
      setStarting(false);
      await action();
    } catch (e) {
      setError(authErrorText(e));
    } finally {
      setStarting(false);
      setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void run(() => session.loginEmail(email, password), { signIn: true });
  };

  const forgot = () => {
    if (email.trim() === '') {
      setInfo(null);
      setError(`Escribe primero tu correo y vuelve a pulsar «${FORGOT_TEXT}».`);
      return;
    }
    void run(async () => {
      await session.sendReset(email);
      setInfo('Te hemos enviado un correo para cambiar la contraseña. Ábrelo desde este móvil.');
    });
  };

  return (
    <div className="phone-login">
      <div className="phone-login-brand">
        <BrandMark size={58} />
        <div className="login-name">Quorvane</div>
        <div className="login-tagline">Control a tu manera</div>
      </div>
      <form className="phone-card" onSubmit={submit}>
        <p>Entra con la misma cuenta que usas en el PC.</p>
        <label className="phone-field">
          <span>Correo</span>
          <input type="email" required autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        <label className="phone-field">
          <span>Contraseña</span>
          <input
            type="password"
            required
            autoComplete="current-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <button type="submit" className="phone-primary" disabled={busy}>
          {busy ? 'Entrando…' : 'Entrar'}
        </button>
        <button type="button" className="phone-link" disabled={busy} onClick={forgot}>
          {FORGOT_TEXT}
        </button>
        <div className="phone-divider">
          <span>o</span>
        </div>
        <button type="button" className="google-button" disabled={busy} onClick={() => void run(session.loginGoogle, { signIn: true })}>
          <GoogleMark />
          Entrar con Google
        </button>
        {starting && (
          <p className="phone-info" role="status">
            {SERVICE_STARTING_TEXT}
          </p>
        )}
        {error && (
          <p className="phone-error" role="alert">
            {error}
          </p>
        )}
        {info && (
          <p className="phone-info" role="status">
            {info}
          </p>
        )}
        <p className="phone-hint">¿Aún no tienes contraseña? Ponla en la app del PC: Ajustes → Acceso desde el móvil.</p>
      </form>
    </div>
  );
}
