import { AmbientBackground } from '../../brand/AmbientBackground';
import { BrandMark } from '../../brand/BrandMark';
import { GoogleMark } from '../../brand/GoogleMark';
import { SERVICE_STARTING_TEXT } from '../../account/waitForAccountService';
import './account.css';

export interface LoginScreenProps {
  busy: boolean;
  // Waiting for the account service to start before the browser opens.
  starting?: boolean;
  error: string | null;
  onGoogle: () => void;
}

export function LoginScreen({ busy, starting = false, error, onGoogle }: LoginScreenProps) {
  return (
    <div className="login-screen">
      <AmbientBackground />
      <div className="login-brand">
        <BrandMark size={78} />
        <div className="login-name">Quorvane</div>
        <div className="login-tagline">Control a tu manera</div>
      </div>
      <div className="login-card">
        <h1>Inicia sesión en Quorvane</h1>
        <p>Controla tu PC desde el móvil, con tu cuenta de Google.</p>
        <button type="button" className="google-button" disabled={busy} onClick={onGoogle}>
          <GoogleMark />
          {starting ? SERVICE_STARTING_TEXT : busy ? 'Abriendo el navegador…' : 'Entrar con Google'}
        </button>
        {error && (
          <p className="login-error" role="alert">
            {error}
          </p>
        )}
        <p className="login-hint">Se abrirá tu navegador para completar el acceso.</p>
      </div>
    </div>
  );
}
