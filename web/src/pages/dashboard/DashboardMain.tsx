import { DndContext, DragOverlay, PointerSensor, useSensor, useSensors, type DragEndEvent, type DragStartEvent } from '@dnd-kit/core';
import type { Session } from '@supabase/supabase-js';
import { useCallback, useEffect, useRef, useState, type ComponentProps } from 'react';
import { AmbientBackground } from '../../brand/AmbientBackground';
import type { Theme } from '../../shell/accent';
import { supabase } from '../../account/accountClient';
import { inDesktopShell } from '../../shell/bridge';
import { errorText } from '../../shell/bridge';
import { ButtonTile } from '../../deck/grid/ButtonTile';
import type { DeckButton, DeckPage } from '../../deck/deckTypes';
import { ASSUMED_MAIN_TILE } from '../../deck/grid/gridLayout';
import { IconGlyph } from '../../icons/IconGlyph';
import { newUuid } from '../../deck/newUuid';
import { useDeck } from '../../deck/useDeck';
import { ButtonGrid } from '../../deck/grid/ButtonGrid';
import { readDrop, type DroppedItem } from '../../deck/drops/readDrop';
import { HotkeyInput } from '../../hotkeys/HotkeyInput';
import { findButtonByHotkey, hotkeyState, setHotkey, testHotkey } from '../../hotkeys/hotkeyStore';
import { resolveDrop } from '../../deck/drops/resolveDrop';
import { SoundMixerPanel } from '../../mixer/SoundMixerPanel';
import { VolumeTile } from '../../mixer/VolumeTile';
import type { CatalogEntry } from '../../deck/actions/actionCatalog';
import { CATALOG_DRAG_PREFIX } from '../../deck/actions/ActionCatalog';
import {
  activeTopPage,
  blankButton,
  catalogProposal,
  droppedButton,
  isNewButton,
  linkedFolderPages,
  moveTile,
  shownPageOf,
  topLevelPages,
} from '../../deck/editor/deckEditing';
import { DeleteAccountDialog } from './DeleteAccountDialog';
import { EditSidebar, useEditSidebarMounted } from '../../deck/editor/EditSidebar';
import { MobileAccessSection } from './MobileAccessSection';
import { hasPassword } from '../../account/hasPassword';
import { migrateObsPasswords } from '../../deck/actions/obsPassword';
import { ProfileSection } from './ProfileSection';
import { NewPageDialog } from '../../deck/editor/NewPageDialog';
import { PageTabsHeader } from '../../deck/editor/PageTabsHeader';
import { RelayStatus } from '../../relay/RelayStatus';
import { Sidebar } from './Sidebar';
import { SettingsDialog } from './SettingsDialog';
import { SmartProfilesDialog } from '../../smartProfiles/SmartProfilesDialog';
import { loadSmartProfiles, saveSmartProfiles, type SmartProfileConfig } from '../../smartProfiles/smartProfiles';
import { TemplatesDialog } from '../../deck/editor/TemplatesDialog';
import { UpdateBanner } from './UpdateBanner';
import { useDesktopRunner } from './useDesktopRunner';
import { useSmartProfiles } from '../../smartProfiles/useSmartProfiles';
import './account.css';
import '../../deck/editor/editor.css';

export interface DashboardMainProps {
  session: Session;
  onSignOut: () => Promise<void>;
  theme: Theme;
  onTheme: (theme: Theme) => void;
  accent: string;
  onAccent: (accent: string) => void;
}

// Only this PC's credential store can take a legacy OBS password over, so only the desktop shell migrates.
const migrateLegacyObsPasswords = inDesktopShell
  ? (rows: Record<string, unknown>[]) => void migrateObsPasswords(rows, supabase)
  : undefined;
// A drag needs this much pointer travel, so a plain click on a tile still opens it.
const DRAG_DISTANCE_PX = 6;
const CELL_PREFIX = 'cell-';

type Dragged = { kind: 'tile'; button: DeckButton } | { kind: 'catalog'; entry: CatalogEntry };

function cellPosition(id: unknown): number | null {
  if (typeof id !== 'string' || !id.startsWith(CELL_PREFIX)) return null;
  const n = Number(id.slice(CELL_PREFIX.length));
  return Number.isInteger(n) ? n : null;
}

export function DashboardMain(props: DashboardMainProps) {
  const deck = useDeck(props.session, { onButtons: migrateLegacyObsPasswords });
  const [activePageId, setActivePageId] = useState<string | null>(null);
  const [folderStack, setFolderStack] = useState<string[]>([]);
  const [editMode, setEditMode] = useState(false);
  const [editing, setEditing] = useState<DeckButton | null>(null);
  const [creatingPosition, setCreatingPosition] = useState<number | null>(null);
  const creating = useRef(false);
  const [movedPage, setMovedPage] = useState<DeckPage | null>(null);
  // Read only when a drag starts, which draws anyway: a new side is no reason to draw the whole window again.
  const tileSide = useRef(ASSUMED_MAIN_TILE);
  const [dragged, setDragged] = useState<Dragged | null>(null);
  const [mixerOpen, setMixerOpen] = useState(false);
  const [newPageOpen, setNewPageOpen] = useState(false);
  const [templatesOpen, setTemplatesOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [smartOpen, setSmartOpen] = useState(false);
  const runner = useDesktopRunner(props.session, deck.pages);
  const sidebarMounted = useEditSidebarMounted(editMode);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: DRAG_DISTANCE_PX } }));

  const topPages = topLevelPages(deck.pages);
  const activePage = activeTopPage(topPages, activePageId);
  const shown = activePage ? shownPageOf(deck.pages, activePage, folderStack) : null;
  const shownId = shown?.page?.id ?? null;

  // The rearranged copy only bridges the saves of one move on one page.
  useEffect(() => {
    setMovedPage((p) => (p !== null && p.id !== shownId ? null : p));
  }, [shownId]);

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
    setFolderStack([]);
    setMixerOpen(false);
  }, []);
  useSmartProfiles(
    profileId,
    smartConfig,
    activePage?.id ?? null,
    topPages.map((p) => p.id),
    editMode,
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
  if (!activePage || !shown) return <div className="center-state">Cargando tu panel…</div>;

  const shownPage = shown.page && movedPage?.id === shown.page.id ? movedPage : shown.page;
  const activeDeck = deck.decks.find((d) => d.id === deck.activeDeckId) ?? null;

  const choosePage = (id: string) => {
    setMixerOpen(false);
    setFolderStack([]);
    setActivePageId(id);
    setEditing(null);
  };

  const onTileClick = (button: DeckButton | null, position: number) => {
    if (!shownPage) return;
    if (editMode) {
      setEditing(button ?? blankButton(shownPage.id, position, Date.now()));
      return;
    }
    if (!button) return;
    if (button.action_type !== 'folder') {
      runner.pressButton(button);
      return;
    }
    const target = button.action_data.target_page_id;
    if (typeof target === 'string') setFolderStack((s) => [...s, target]);
  };

  const saveEdited = async (button: DeckButton, hotkey: string) => {
    const current = hotkeyState().map[button.id] ?? '';
    // A combination another button of ours holds is simply moved; only a new one is tried on the desktop first.
    if (hotkey !== '' && hotkey !== current && findButtonByHotkey(hotkey) === undefined) {
      const refusal = await testHotkey(hotkey);
      if (refusal !== undefined) {
        window.alert(refusal);
        return;
      }
    }
    const newId = isNewButton(button) ? newUuid() : undefined;
    const failure = await deck.saveButton(button, newId);
    if (failure !== null) {
      window.alert(`No se pudo guardar el botón: ${failure}`);
      return;
    }
    if (hotkey !== current || newId !== undefined) setHotkey(newId ?? button.id, hotkey || null);
    setEditing(null);
  };

  const onExternalDrop = async (position: number, item: DroppedItem) => {
    if (creating.current || !shownPage || shownPage.buttons.some((b) => b.position === position)) return;
    creating.current = true;
    setCreatingPosition(position);
    try {
      const proposal = await resolveDrop(item);
      const failure = await deck.saveButton(droppedButton(proposal, shownPage.id, position, Date.now()), newUuid());
      if (failure !== null) window.alert(`No se pudo crear el botón: ${failure}`);
    } catch (error) {
      window.alert(errorText(error));
    } finally {
      creating.current = false;
      setCreatingPosition(null);
    }
  };

  const onDragStart = (e: DragStartEvent) => {
    const data = e.active.data.current as { entry?: CatalogEntry; button?: DeckButton | null } | undefined;
    if (data?.entry) setDragged({ kind: 'catalog', entry: data.entry });
    else if (data?.button) setDragged({ kind: 'tile', button: data.button });
  };

  const onDragEnd = (e: DragEndEvent) => {
    setDragged(null);
    const position = cellPosition(e.over?.id);
    if (position === null || !shownPage) return;
    const id = String(e.active.id);
    if (id.startsWith(CATALOG_DRAG_PREFIX)) {
      const entry = (e.active.data.current as { entry?: CatalogEntry } | undefined)?.entry;
      if (entry) setEditing(catalogProposal(entry, shownPage, position, Date.now()));
      return;
    }
    const move = moveTile(shownPage, id, position);
    if (!move) return;
    setMovedPage(move.page);
    void (async () => {
      // One after the other: the displaced button takes the old place only once the moved one has left it.
      for (const button of move.saves) await deck.saveButton(button);
      setMovedPage(null);
    })();
  };

  const folderBack = shown.inFolder
    ? {
        label: shown.backName ?? '',
        onBack: () => {
          setFolderStack((s) => s.slice(0, -1));
          setEditing(null);
        },
      }
    : null;

  return (
    <div className="app">
      <AmbientBackground />
      <Sidebar
        pages={topPages}
        activePageId={activePage.id}
        mixerOpen={mixerOpen}
        onSelectPage={choosePage}
        onOpenMixer={() => {
          setMixerOpen(true);
          setEditMode(false);
          setEditing(null);
        }}
        status={<RelayStatus status={runner.relayStatus} />}
      />
      {/* Dragging exists only while editing (the tiles are draggable only then). */}
      <EditDrag active={editMode} sensors={sensors} onDragStart={onDragStart} onDragEnd={onDragEnd} onDragCancel={() => setDragged(null)}>
        <div className="app-content">
          <PageTabsHeader
            pages={topPages}
            activePageId={activePage.id}
            editMode={editMode}
            mixerOpen={mixerOpen}
            shownPageName={shownPage?.name ?? ''}
            folderBack={folderBack}
            onChoosePage={choosePage}
            onAddPage={() => setNewPageOpen(true)}
            onRenamePage={(id, name) => void deck.renamePage(id, name)}
            onDeletePage={(id) => {
              if (editing?.page_id === id) setEditing(null);
              void deck.deletePage(id);
            }}
            onToggleEdit={() => {
              setEditMode((m) => !m);
              setEditing(null);
            }}
            onOpenSettings={() => setSettingsOpen(true)}
            smartProfilesOn={smartConfig.enabled}
            onOpenSmartProfiles={() => setSmartOpen(true)}
          />
          <main className="main-area">
            {mixerOpen ? (
              <SoundMixerPanel />
            ) : shownPage ? (
              <div className="grid-slot" data-slot="grid">
                <ButtonGrid<DroppedItem>
                  page={shownPage}
                  editMode={editMode}
                  selectedId={editing?.id ?? null}
                  onTileClick={onTileClick}
                  onTileSizeChange={(side) => {
                    tileSide.current = side;
                  }}
                  readDrop={readDrop}
                  onExternalDrop={(position, item) => void onExternalDrop(position, item)}
                  creatingPosition={creatingPosition}
                  looks={runner.looks}
                  runStates={runner.runStates}
                  hotkeyLabels={runner.hotkeyLabels}
                  renderVolumeTile={(button, appearDelay) => <VolumeTile button={button} appearDelay={appearDelay} />}
                />
              </div>
            ) : (
              <div className="center-state error missing-folder">
                <div>Esta carpeta ya no existe</div>
                <div className="detail">El botón apunta a una página que se borró. Vuelve atrás y edita o borra este botón.</div>
              </div>
            )}
          </main>
        </div>
        {sidebarMounted && (
          <EditSidebar
            editMode={editMode}
            editor={{
              button: editing,
              open: editing !== null,
              onSave: (button, hotkey) => saveEdited(button, hotkey),
              onDelete: (id) => {
                setEditing(null);
                void deck.deleteButton(id).then(() => setHotkey(id, null));
              },
              hotkeyOf: (id) => hotkeyState().map[id] ?? '',
              renderHotkeyField: ({ value, onChange }) => (
                <HotkeyInput
                  value={value}
                  onChange={onChange}
                  buttonId={editing?.id ?? null}
                  labelOf={(id) => deck.pages.flatMap((p) => p.buttons).find((b) => b.id === id)?.label}
                />
              ),
              onClose: () => setEditing(null),
              onCreateFolderPage: (name) => deck.createFolderPage(name),
              labelOf: (id) => deck.pages.flatMap((p) => p.buttons).find((b) => b.id === id)?.label ?? null,
            }}
          />
        )}
        <DragOverlay dropAnimation={null}>
          {dragged?.kind === 'tile' && (
            <div style={{ width: tileSide.current, height: tileSide.current }}>
              <ButtonTile button={dragged.button} editMode position={dragged.button.position} />
            </div>
          )}
          {dragged?.kind === 'catalog' && (
            <div className="catalog-drag-chip">
              <IconGlyph id={dragged.entry.emoji} />
              {dragged.entry.label}
            </div>
          )}
        </DragOverlay>
      </EditDrag>
      <UpdateBanner />
      {newPageOpen && (
        <NewPageDialog
          onClose={() => setNewPageOpen(false)}
          onBlank={() => {
            setNewPageOpen(false);
            void deck.createPage().then((id) => {
              if (id === null) return;
              setActivePageId(id);
              setFolderStack([]);
              setEditing(null);
            });
          }}
          onTemplate={() => {
            setNewPageOpen(false);
            setTemplatesOpen(true);
          }}
        />
      )}
      {templatesOpen && (
        <TemplatesDialog
          folderPages={linkedFolderPages(deck.pages)}
          onApply={deck.applyTemplate}
          onApplied={(pageId, wasFolder) => {
            setEditing(null);
            if (wasFolder) {
              setFolderStack([pageId]);
            } else {
              setActivePageId(pageId);
              setFolderStack([]);
            }
          }}
          onClose={() => setTemplatesOpen(false)}
        />
      )}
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
          mobileSection={<MobileAccessSection email={props.session.user.email ?? ''} hasPassword={hasPassword(props.session.user)} />}
          profileSection={
            <ProfileSection
              decks={deck.decks}
              activeDeckId={deck.activeDeckId}
              renameDeck={deck.renameDeck}
              setDeckAvatar={deck.setDeckAvatar}
              deleteDeck={deck.deleteDeck}
              switchDeck={deck.switchDeck}
              createDeck={deck.createDeck}
            />
          }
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

// Where the drag's texts for screen readers go outside edit mode: an element that is never on the page.
const offPage = typeof document === 'undefined' ? undefined : document.createElement('div');

// The drag context stays mounted whatever the mode: mounted only while editing, it stood in a different
// place in the tree in each mode, so every entry into edit mode and every exit from it made the whole page
// anew, and the web view keeps something of every element thrown away. Outside edit mode its texts for
// screen readers are kept off the page, as before.
function EditDrag({ active, children, ...context }: ComponentProps<typeof DndContext> & { active: boolean }) {
  return (
    <DndContext {...context} accessibility={{ container: active ? undefined : offPage }}>
      {children}
    </DndContext>
  );
}
