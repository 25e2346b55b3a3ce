import type { Session } from '@supabase/supabase-js';
import { useState } from 'react';
import { AmbientBackground } from '../access/AmbientBackground';
import type { Theme } from '../globals/accent';
import { useDeck } from '../globals/useDeck';
import { ButtonGrid } from '../SoundMixerPanel/ButtonGrid';
import { SoundMixerPanel } from '../SoundMixerPanel/SoundMixerPanel';
import { DeleteAccountDialog } from './DeleteAccountDialog';
import { MobileAccessSection } from './MobileAccessSection';
import { Sidebar } from './Sidebar';
import { SettingsDialog } from './SettingsDialog';
import { UpdateBanner } from './UpdateBanner';
import './account.css';

export interface DashboardMainProps {
  session: Session;
  onSignOut: () => Promise<void>;
  theme: Theme;
  onTheme: (theme: Theme) => void;
  accent: string;
  onAccent: (accent: string) => void;
}

export function DashboardMain(props: DashboardMainProps) {
  const deck = useDeck(props.session);
  const [activePageId, setActivePageId] = useState<string | null>(null);
  const [mixerOpen, setMixerOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);

  const topPages = deck.pages.filter((p) => !p.is_folder_page);
  if (deck.loadError !== null && topPages.length === 0) {
    return (
      <div className="center-state error">
        <div>No se pudo cargar tu panel</div>
        <div className="detail">{deck.loadError}</div>
      </div>
    );
  }
  if (topPages.length === 0) return <div className="center-state">Cargando tu panel…</div>;

  const activePage = deck.pages.find((p) => p.id === activePageId) ?? topPages[0];
  const activeDeck = deck.decks.find((d) => d.id === deck.activeDeckId) ?? null;

  return (
    <div className="app">
      <AmbientBackground />
      <Sidebar
        pages={topPages}
        activePageId={activePage.id}
        mixerOpen={mixerOpen}
        onSelectPage={(id) => {
          setActivePageId(id);
          setMixerOpen(false);
        }}
        onOpenMixer={() => setMixerOpen(true)}
      />
      <div className="app-content">
        <header className="page-tabs-header">
          <strong>{mixerOpen ? 'Sonido' : activePage.name}</strong>
          <span className="spacer" />
          <button type="button" className="icon-button" aria-label="Ajustes" onClick={() => setSettingsOpen(true)}>
            ⚙
          </button>
        </header>
        <main className="main-area">
          {mixerOpen ? (
            <SoundMixerPanel />
          ) : (
            <div className="grid-slot" data-slot="grid">
              <ButtonGrid page={activePage} editMode={false} />
            </div>
          )}
        </main>
      </div>
      <UpdateBanner />
      {settingsOpen && (
        <SettingsDialog
          onClose={() => setSettingsOpen(false)}
          theme={props.theme}
          onTheme={props.onTheme}
          accent={props.accent}
          onAccent={props.onAccent}
          profileName={activeDeck?.name ?? null}
          profilePicture={activeDeck?.avatar_url ?? null}
          onSignOut={() => {
            setSettingsOpen(false);
            void props.onSignOut();
          }}
          onDeleteAccount={() => {
            setSettingsOpen(false);
            setDeleteOpen(true);
          }}
          mobileSection={<MobileAccessSection email={props.session.user.email ?? ''} />}
        />
      )}
      {deleteOpen && <DeleteAccountDialog onClose={() => setDeleteOpen(false)} onDeleted={props.onSignOut} />}
    </div>
  );
}
