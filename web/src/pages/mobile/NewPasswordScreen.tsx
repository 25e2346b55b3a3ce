// Where a password-reset link lands once signed in: a new password, typed twice.
import { useState, type FormEvent } from 'react';
import { authErrorText } from '../../account/authErrorText';
import { checkNewPassword } from '../../account/checkNewPassword';
import type { MobileSession } from './useMobileSession';

export interface NewPasswordScreenProps {
  session: Pick<MobileSession, 'setNewPassword' | 'cancelRecovery'>;
}

export function NewPasswordScreen({ session }: NewPasswordScreenProps) {
  const [password, setPassword] = useState('');
  const [repeated, setRepeated] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const problem = checkNewPassword(password, repeated);
    if (problem !== null) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await session.setNewPassword(password);
    } catch (err) {
      setError(authErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="phone-login">
      <form className="phone-card" onSubmit={(e) => void submit(e)}>
        <h1>Contraseña nueva</h1>
        <label className="phone-field">
          <span>Contraseña nueva</span>
          <input type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        <label className="phone-field">
          <span>Repítela</span>
          <input type="password" autoComplete="new-password" value={repeated} onChange={(e) => setRepeated(e.target.value)} />
        </label>
        <button type="submit" className="phone-primary" disabled={busy}>
          {busy ? 'Guardando…' : 'Guardar'}
        </button>
        <button type="button" className="phone-link" disabled={busy} onClick={session.cancelRecovery}>
          Cancelar
        </button>
        {error && (
          <p className="phone-error" role="alert">
            {error}
          </p>
        )}
      </form>
    </div>
  );
}
