import type { Session } from '@supabase/supabase-js';
import { useCallback, useState } from 'react';
import { AmbientBackground } from '../access/AmbientBackground';
import type { Theme } from '../globals/accent';
import { IconGlyph } from '../globals/IconGlyph';
import { useDeck } from '../globals/useDeck';
import { ButtonGrid } from '../SoundMixerPanel/ButtonGrid';
import { SoundMixerPanel } from '../SoundMixerPanel/SoundMixerPanel';
import { VolumeTile } from '../SoundMixerPanel/VolumeTile';
import { DeleteAccountDialog } from './DeleteAccountDialog';
import { MobileAccessSection } from './MobileAccessSection';
import { RelayStatus } from './RelayStatus';
import { Sidebar } from './Sidebar';
import { SettingsDialog } from './SettingsDialog';
import { SmartProfilesDialog } from './SmartProfilesDialog';
import { loadSmartProfiles, saveSmartProfiles, type SmartProfileConfig } from './smartProfiles';
import { UpdateBanner } from './UpdateBanner';
import { useDesktopRunner } from './useDesktopRunner';
import { useSmartProfiles } from './useSmartProfiles';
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
  const [smartOpen, setSmartOpen] = useState(false);
  const runner = useDesktopRunner(props.session, deck.pages);

  const topPages = deck.pages.filter((p) => !p.is_folder_page);
  const profileId = deck.activeDeckId;
  const [smart, setSmart] = useState<{ profileId: string | null; config: SmartProfileConfig }>(() => ({
    profileId,
    config: loadSmartProfiles(profileId ?? ''),
  }));
  // Each profile has its own configuration, read again whenever another profile becomes active.
  const smartConfig = smart.profileId === profileId ? smart.config : loadSmartProfiles(profileId ?? '');
  if (smart.profileId !== profileId) setSmart({ profileId, config: smartConfig });
  const showPage = useCallback((id: string) => {
    setActivePageId(id);
    setMixerOpen(false);
  }, []);
  const shownPageId = deck.pages.find((p) => p.id === activePageId)?.id ?? topPages[0]?.id ?? null;
  useSmartProfiles(
    profileId,
    smartConfig,
    shownPageId,
    topPages.map((p) => p.id),
    false,
    showPage,
  );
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
        status={<RelayStatus status={runner.relayStatus} />}
      />
      <div className="app-content">
        <header className="page-tabs-header">
          <strong>{mixerOpen ? 'Sonido' : activePage.name}</strong>
          <span className="spacer" />
          <button
            type="button"
            className={smartConfig.enabled ? 'icon-button wand-button active' : 'icon-button wand-button'}
            title="Perfiles inteligentes: cambia de página sola según la app que uses"
            aria-pressed={smartConfig.enabled}
            onClick={() => setSmartOpen(true)}
          >
            <IconGlyph id="if:lucide:wand-sparkles" />
          </button>
          <button type="button" className="icon-button" aria-label="Ajustes" onClick={() => setSettingsOpen(true)}>
            ⚙
          </button>
        </header>
        <main className="main-area">
          {mixerOpen ? (
            <SoundMixerPanel />
          ) : (
            <div className="grid-slot" data-slot="grid">
              <ButtonGrid
                page={activePage}
                editMode={false}
                pressingId={runner.pressingId}
                ledStates={runner.ledStates}
                runStates={runner.runStates}
                hotkeyLabels={runner.hotkeyLabels}
                onTileClick={(button) => {
                  if (button && button.action_type !== 'folder') runner.pressButton(button);
                }}
                renderVolumeTile={(button, appearDelay) => <VolumeTile button={button} appearDelay={appearDelay} />}
              />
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
      {smartOpen && profileId !== null && (
        <SmartProfilesDialog
          pages={topPages}
          config={smartConfig}
          onSave={(config) => {
            saveSmartProfiles(profileId, config);
            setSmart({ profileId, config });
          }}
          onClose={() => setSmartOpen(false)}
        />
      )}
      {deleteOpen && <DeleteAccountDialog onClose={() => setDeleteOpen(false)} onDeleted={props.onSignOut} />}
    </div>
  );
}
