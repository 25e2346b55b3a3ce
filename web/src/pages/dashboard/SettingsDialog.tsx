import { useState, type ReactNode } from 'react';
import { ACCENT_PALETTE, type Theme } from '../../shell/accent';
import { IconGlyph } from '../../icons/IconGlyph';
import { useEscapeKey } from '../../ui/useEscapeKey';
import { AutostartSwitch, useAutostartSwitch } from './AutostartSwitch';
import { ProfileAvatar } from './ProfileAvatar';

export type SettingsSection = 'menu' | 'profile' | 'appearance' | 'mobile';

const TITLES: Record<SettingsSection, string> = {
  menu: 'Ajustes',
  profile: 'Perfil',
  appearance: 'Apariencia',
  mobile: 'Acceso desde el móvil',
};

export interface SettingsDialogProps {
  onClose: () => void;
  theme: Theme;
  onTheme: (theme: Theme) => void;
  accent: string;
  onAccent: (accent: string) => void;
  profileName?: string | null;
  profilePicture?: string | null;
  onSignOut?: () => void;
  onDeleteAccount?: () => void;
  // The profile and mobile-access sections are filled in by the views that own that data.
  profileSection?: ReactNode;
  mobileSection?: ReactNode;
}

export function SettingsDialog(props: SettingsDialogProps) {
  const [section, setSection] = useState<SettingsSection>('menu');
  useEscapeKey(props.onClose);

  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="dialog-card" role="dialog" aria-modal="true" aria-label={TITLES[section]}>
        <div className="dialog-header">
          {section !== 'menu' && (
            <button type="button" aria-label="Atrás" onClick={() => setSection('menu')}>
              ‹
            </button>
          )}
          <h2>{TITLES[section]}</h2>
          <button type="button" aria-label="Cerrar" onClick={props.onClose}>
            ✕
          </button>
        </div>
        <div className="dialog-body">
          {section === 'menu' && <SettingsMenu {...props} open={setSection} />}
          {section === 'appearance' && <AppearanceSection {...props} />}
          {section === 'profile' && props.profileSection}
          {section === 'mobile' && props.mobileSection}
        </div>
      </div>
    </div>
  );
}

function SettingsMenu(props: SettingsDialogProps & { open: (section: SettingsSection) => void }) {
  const autostart = useAutostartSwitch();
  const name = props.profileName || 'Perfil';
  return (
    <>
      <button type="button" className="settings-row profile-card" onClick={() => props.open('profile')}>
        <ProfileAvatar url={props.profilePicture ?? null} size={52} />
        <span className="row-text">
          <span>{name}</span>
          <span className="row-sub">Ver perfiles</span>
        </span>
      </button>
      <button type="button" className="settings-row" onClick={() => props.open('appearance')}>
        <span className="row-icon" style={{ color: '#f472b6' }}>
          <IconGlyph id="if:lucide:palette" />
        </span>
        <span className="row-text">Apariencia</span>
      </button>
      <div className="settings-row" role="group" aria-label="Iniciar con Windows">
        <span className="row-icon" style={{ color: '#38bdf8' }}>
          <IconGlyph id="if:lucide:monitor" />
        </span>
        <span className="row-text">
          <span>Iniciar con Windows</span>
          {autostart.error && <span className="row-error">{autostart.error}</span>}
        </span>
        <AutostartSwitch state={autostart} />
      </div>
      <button type="button" className="settings-row" onClick={() => props.open('mobile')}>
        <span className="row-icon" style={{ color: '#14D39A' }}>
          <IconGlyph id="if:lucide:smartphone" />
        </span>
        <span className="row-text">
          <span>Acceso desde el móvil</span>
          <span className="row-sub">Dirección de la app y contraseña</span>
        </span>
      </button>
      <button type="button" className="sign-out-button" onClick={props.onSignOut}>
        Cerrar sesión
      </button>
      <div className="danger-zone">
        <div>Esta acción elimina definitivamente todos los datos de la cuenta.</div>
        <button type="button" onClick={props.onDeleteAccount}>
          Eliminar cuenta
        </button>
      </div>
    </>
  );
}

function AppearanceSection({ theme, onTheme, accent, onAccent }: SettingsDialogProps) {
  return (
    <>
      <div className="theme-buttons">
        <button type="button" className={theme === 'dark' ? 'active' : ''} onClick={() => onTheme('dark')}>
          🌙 Oscuro
        </button>
        <button type="button" className={theme === 'light' ? 'active' : ''} onClick={() => onTheme('light')}>
          ☀️ Claro
        </button>
      </div>
      <div className="settings-label">Color de acento</div>
      <div className="accent-swatches">
        {ACCENT_PALETTE.map((c) => (
          <button
            key={c.value}
            type="button"
            title={c.name}
            aria-label={c.name}
            className={c.value.toLowerCase() === accent.toLowerCase() ? 'current' : ''}
            style={{ background: c.value }}
            onClick={() => onAccent(c.value)}
          />
        ))}
      </div>
    </>
  );
}
