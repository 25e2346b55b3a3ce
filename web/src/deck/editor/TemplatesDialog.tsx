// Picks a page template and where its buttons go: a new page, or a folder the profile already has.
import { useState } from 'react';
import { useEscapeKey } from '../../ui/useEscapeKey';
import type { GridSize, TemplateButton } from '../useDeck';
import { PAGE_TEMPLATES, type PageTemplate } from '../pageTemplates';

export interface FolderChoice {
  id: string;
  name: string;
}

export interface TemplatesDialogProps {
  folderPages: readonly FolderChoice[];
  // `destination` null makes a new page; the id of the page that got the buttons comes back, or null.
  onApply: (label: string, buttons: TemplateButton[], size: GridSize, destination: string | null) => Promise<string | null>;
  onApplied: (pageId: string, wasFolder: boolean) => void;
  onClose: () => void;
}

export function templateQuestion(template: PageTemplate): string {
  return `¿Dónde quieres poner los ${template.buttons.length} botones de "${template.label}"?`;
}

export function TemplatesDialog(props: TemplatesDialogProps) {
  const [chosen, setChosen] = useState<PageTemplate | null>(null);
  const [applying, setApplying] = useState(false);
  useEscapeKey(props.onClose);

  const apply = async (template: PageTemplate, destination: string | null) => {
    setApplying(true);
    const pageId = await props.onApply(template.label, template.buttons, template.size, destination);
    props.onClose();
    if (pageId !== null) props.onApplied(pageId, destination !== null);
  };

  const title = chosen ? `Aplicar "${chosen.label}"` : 'Plantillas';
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="dialog-card" role="dialog" aria-modal="true" aria-label={title}>
        <div className="dialog-header">
          {chosen && (
            <button type="button" aria-label="Atrás" disabled={applying} onClick={() => setChosen(null)}>
              ‹
            </button>
          )}
          <h2>{title}</h2>
          <button type="button" aria-label="Cerrar" onClick={props.onClose}>
            ✕
          </button>
        </div>
        <div className="dialog-body">
          {chosen === null ? (
            PAGE_TEMPLATES.map((template) => (
              <button key={template.id} type="button" className="settings-row" onClick={() => setChosen(template)}>
                <span className="row-icon" aria-hidden="true">{template.icon}</span>
                <span className="row-text">
                  <span>{template.label}</span>
                  <span className="row-sub">{template.buttons.length} botones</span>
                </span>
              </button>
            ))
          ) : (
            <>
              <p className="dialog-question">{templateQuestion(chosen)}</p>
              {applying && <p className="dialog-progress">Aplicando…</p>}
              <button type="button" className="settings-row" disabled={applying} onClick={() => void apply(chosen, null)}>
                <span className="row-text">＋ Página nueva</span>
              </button>
              {props.folderPages.length > 0 && (
                <>
                  <div className="settings-label">O en una carpeta que ya tengas:</div>
                  {props.folderPages.map((folder) => (
                    <button key={folder.id} type="button" className="settings-row" disabled={applying} onClick={() => void apply(chosen, folder.id)}>
                      <span className="row-text">📁 {folder.name}</span>
                    </button>
                  ))}
                </>
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
