import { useState } from 'react';
import { AmbientBackground } from '../access/AmbientBackground';
import type { Theme } from '../globals/accent';
import { Sidebar } from './Sidebar';
import { SettingsDialog } from './SettingsDialog';
import { UpdateBanner } from './UpdateBanner';
import { usePlaceholderDeck } from './placeholders';

export interface DashboardMainProps {
  theme: Theme;
  onTheme: (theme: Theme) => void;
  accent: string;
  onAccent: (accent: string) => void;
}

export function DashboardMain(props: DashboardMainProps) {
  const deck = usePlaceholderDeck();
  const [activePageId, setActivePageId] = useState<string | null>(null);
  const [mixerOpen, setMixerOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);

  if (deck.error !== null) {
    return (
      <div className="center-state error">
        <div>No se pudo cargar tu panel</div>
        <div className="detail">{deck.error}</div>
      </div>
    );
  }
  if (deck.loading || deck.pages.length === 0) return <div className="center-state">Cargando tu panel…</div>;

  const activePage = deck.pages.find((p) => p.id === activePageId) ?? deck.pages[0];

  return (
    <div className="app">
      <AmbientBackground />
      <Sidebar
        pages={deck.pages}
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
          <div className="placeholder-area" data-slot={mixerOpen ? 'mixer' : 'grid'} />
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
          profileName={deck.profileName}
        />
      )}
    </div>
  );
}
