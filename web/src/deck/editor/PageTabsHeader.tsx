// The main area's header: one tab per top-level page (or the way back out of a folder), the add-page tab,
// the edit toggle and the settings.
import { useState, type KeyboardEvent, type ReactNode, type WheelEvent } from 'react';
import { IconGlyph } from '../../icons/IconGlyph';
import { deletePageQuestion } from './deckEditing';

export interface TabPage {
  id: string;
  name: string;
}

export interface FolderBackLink {
  label: string;
  onBack: () => void;
}

export interface PageTabsHeaderProps {
  pages: readonly TabPage[];
  activePageId: string | null;
  editMode: boolean;
  mixerOpen: boolean;
  // The name the edit banner shows: the page on screen.
  shownPageName: string;
  folderBack: FolderBackLink | null;
  smartProfilesOn?: boolean;
  onChoosePage: (id: string) => void;
  onAddPage: () => void;
  onRenamePage: (id: string, name: string) => void;
  onDeletePage: (id: string) => void;
  onToggleEdit: () => void;
  onOpenSettings: () => void;
  onOpenSmartProfiles?: () => void;
  // Room for the pieces other views add to the header (status, profile switcher).
  extra?: ReactNode;
  confirm?: (question: string) => boolean;
}

const MIN_RENAME_WIDTH = 50;
const RENAME_WIDTH_PER_CHAR = 8;

export function PageTabsHeader(props: PageTabsHeaderProps) {
  const { pages, editMode, mixerOpen, folderBack, confirm = (q) => window.confirm(q) } = props;
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const canDelete = editMode && pages.length > 1;

  // A vertical wheel turn scrolls the tabs sideways.
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    if (e.deltaY !== 0) e.currentTarget.scrollLeft += e.deltaY;
  };

  const finishRename = () => {
    if (!renaming) return;
    const name = renaming.text.trim();
    setRenaming(null);
    if (name !== '') props.onRenamePage(renaming.id, name);
  };
  const onRenameKey = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === 'Enter') finishRename();
    if (e.key === 'Escape') setRenaming(null);
  };

  return (
    <header className="page-tabs-header">
      {editMode && !folderBack && !mixerOpen && (
        <span className="edit-banner">
          <IconGlyph id="if:lucide:pencil" />
          Editar: {props.shownPageName}
        </span>
      )}
      <div className="page-tabs" role="tablist" aria-label="Páginas del perfil" onWheel={onWheel}>
        {folderBack ? (
          <button type="button" role="tab" aria-selected="true" className="page-tab active" onClick={folderBack.onBack}>
            ‹ Volver a {folderBack.label}
          </button>
        ) : (
          pages.map((page) => {
            const active = !mixerOpen && page.id === props.activePageId;
            if (renaming?.id === page.id) {
              return (
                <input
                  key={page.id}
                  className="page-tab-rename"
                  aria-label="Nombre de la página"
                  autoFocus
                  value={renaming.text}
                  style={{ width: Math.max(MIN_RENAME_WIDTH, renaming.text.length * RENAME_WIDTH_PER_CHAR) }}
                  onFocus={(e) => e.currentTarget.select()}
                  onChange={(e) => setRenaming({ id: page.id, text: e.target.value })}
                  onKeyDown={onRenameKey}
                  onKeyUp={(e) => e.stopPropagation()}
                  onBlur={finishRename}
                />
              );
            }
            return (
              <span key={page.id} className={`page-tab${active ? ' active' : ''}`}>
                <button
                  type="button"
                  role="tab"
                  aria-selected={active}
                  className="page-tab-name"
                  onClick={() => props.onChoosePage(page.id)}
                  onDoubleClick={() => editMode && setRenaming({ id: page.id, text: page.name })}
                >
                  {page.name}
                </button>
                {canDelete && (
                  <button
                    type="button"
                    className="page-tab-delete"
                    title="Borrar página"
                    aria-label="Borrar página"
                    onClick={() => confirm(deletePageQuestion(page.name)) && props.onDeletePage(page.id)}
                  >
                    ×
                  </button>
                )}
              </span>
            );
          })
        )}
        {!folderBack && (
          <button type="button" className="page-tab page-tab-add" title="Nueva página" aria-label="Nueva página" onClick={props.onAddPage}>
            +
          </button>
        )}
      </div>
      <span className="spacer" />
      {props.extra}
      {props.onOpenSmartProfiles && (
        <button
          type="button"
          className={props.smartProfilesOn ? 'icon-button wand-button active' : 'icon-button wand-button'}
          title="Perfiles inteligentes: cambia de página sola según la app que uses"
          aria-pressed={props.smartProfilesOn ?? false}
          onClick={props.onOpenSmartProfiles}
        >
          <IconGlyph id="if:lucide:wand-sparkles" />
        </button>
      )}
      {!mixerOpen && (
        <button type="button" className={`edit-toggle${editMode ? ' on' : ''}`} aria-pressed={editMode} onClick={props.onToggleEdit}>
          <IconGlyph id={editMode ? 'if:lucide:check' : 'if:lucide:pencil'} />
          {editMode ? 'Listo' : 'Editar'}
        </button>
      )}
      <button type="button" className="icon-button" aria-label="Ajustes" onClick={props.onOpenSettings}>
        ⚙
      </button>
    </header>
  );
}
