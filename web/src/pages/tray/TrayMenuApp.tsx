// The tray mini-menu: the signed-in account's pages as a compact deck for quick presses, and the compact
// sound mixer. It shares the main window's sign-in and profile and never signs in by itself.
import { useEffect, useMemo, useState } from 'react';
import { invoke } from '../../shell/bridge';
import type { DeckButton } from '../../deck/deckTypes';
import { TRAY_GRID_BOUNDS } from '../../deck/grid/gridLayout';
import { IconGlyph } from '../../icons/IconGlyph';
import { useDeck } from '../../deck/useDeck';
import { ButtonGrid } from '../../deck/grid/ButtonGrid';
import { listen } from '../../shell/listen';
import { SoundMixerPanel } from '../../mixer/SoundMixerPanel';
import { VolumeTile } from '../../mixer/VolumeTile';
import { useDesktopSession } from '../../account/useDesktopSession';
import { trayTap } from './trayPress';
import './trayMenu.css';

export const SOUND_ICON = 'if:lucide:volume-2';

export function TrayMenuApp() {
  const { session, loading } = useDesktopSession();
  const deck = useDeck(session);
  const [selectedId, setSelectedId] = useState('');
  const [folderStack, setFolderStack] = useState<string[]>([]);
  const [soundMode, setSoundMode] = useState(false);
  const [generation, setGeneration] = useState(0);

  // Each showing of the window rebuilds the view: the opening animation plays again, the grid measures
  // itself again and a shown mixer starts with fresh readings.
  useEffect(() => {
    const stop = listen('tray-menu:show', () => setGeneration((g) => g + 1));
    return () => {
      void stop.then((unlisten) => unlisten());
    };
  }, []);

  const tabPages = useMemo(() => deck.pages.filter((p) => !p.is_folder_page), [deck.pages]);
  useEffect(() => {
    if (tabPages.length > 0 && !tabPages.some((p) => p.id === selectedId)) setSelectedId(tabPages[0].id);
  }, [tabPages, selectedId]);

  const shownId = folderStack.length > 0 ? folderStack[folderStack.length - 1] : selectedId;
  const shownPage = deck.pages.find((p) => p.id === shownId) ?? tabPages[0] ?? null;

  const onTap = (button: DeckButton | null) => {
    const tap = trayTap(button);
    if (tap.kind === 'folder') setFolderStack((stack) => [...stack, tap.pageId]);
    // Presses here show nothing: the window stays as it is whatever the action does.
    if (tap.kind === 'run') invoke('run_action', tap.args).catch(() => {});
  };

  let content;
  if (loading || deck.loading) content = <TrayMessage text="Cargando…" />;
  else if (!session) content = <TrayMessage text="Abre Quorvane e inicia sesión para usar el mini-menú." />;
  else if (deck.loadError !== null) content = <TrayMessage text={`No se pudo cargar tu panel: ${deck.loadError}`} />;
  else if (!shownPage) content = <TrayMessage text="No tienes páginas todavía. Ábrelo desde la ventana grande." />;
  else {
    const inFolder = folderStack.length > 0;
    content = (
      <div className="tray-deck">
        <div className="tray-tabs" role="tablist">
          {inFolder ? (
            <button type="button" className="tray-tab tray-tab-on" onClick={() => setFolderStack((s) => s.slice(0, -1))}>
              ‹ Volver
            </button>
          ) : (
            <>
              <button
                type="button"
                className={soundMode ? 'tray-tab tray-tab-sound tray-tab-on' : 'tray-tab tray-tab-sound'}
                title="Sonido"
                aria-label="Sonido"
                onClick={() => setSoundMode(true)}
              >
                <IconGlyph id={SOUND_ICON} />
              </button>
              {tabPages.map((p) => (
                <button
                  type="button"
                  key={p.id}
                  className={!soundMode && p.id === selectedId ? 'tray-tab tray-tab-on' : 'tray-tab'}
                  onClick={() => {
                    setSoundMode(false);
                    setFolderStack([]);
                    setSelectedId(p.id);
                  }}
                >
                  {p.name}
                </button>
              ))}
            </>
          )}
        </div>
        <div className="tray-body">
          {soundMode ? (
            <SoundMixerPanel compact />
          ) : (
            <ButtonGrid
              page={shownPage}
              editMode={false}
              onTileClick={onTap}
              bounds={TRAY_GRID_BOUNDS}
              compact
              renderVolumeTile={(button, appearDelay) => <VolumeTile button={button} appearDelay={appearDelay} />}
            />
          )}
        </div>
      </div>
    );
  }

  return (
    <div key={generation} className="tray-view">
      {content}
    </div>
  );
}

function TrayMessage({ text }: { text: string }) {
  return <div className="tray-message">{text}</div>;
}
