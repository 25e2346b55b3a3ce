import type { ReactNode } from 'react';
import { BrandLockup } from '../../brand/BrandLockup';
import { IconGlyph } from '../../icons/IconGlyph';
import { pageIconOf } from '../../deck/editor/editorChoices';

export interface SidebarPage {
  id: string;
  name: string;
}

export interface SidebarProps {
  pages: SidebarPage[];
  activePageId: string | null;
  mixerOpen: boolean;
  onSelectPage: (id: string) => void;
  onOpenMixer: () => void;
  status?: ReactNode;
}

export function Sidebar(props: SidebarProps) {
  return (
    <aside className="sidebar">
      <BrandLockup size={26} />
      <nav className="sidebar-nav" aria-label="Páginas">
        <div className="sidebar-nav-title">Páginas</div>
        {props.pages.map((page, index) => (
          <button
            key={page.id}
            type="button"
            className={`sidebar-item${!props.mixerOpen && page.id === props.activePageId ? ' active' : ''}`}
            onClick={() => props.onSelectPage(page.id)}
          >
            <IconGlyph id={pageIconOf(index)} className="sidebar-icon" />
            {page.name}
          </button>
        ))}
        <div className="sidebar-separator" />
        <button
          type="button"
          className={`sidebar-item${props.mixerOpen ? ' active' : ''}`}
          title="Mezclador de sonido: volumen por app"
          onClick={props.onOpenMixer}
        >
          <IconGlyph id="if:lucide:volume-2" />
          Sonido
        </button>
      </nav>
      <div className="sidebar-footer">{props.status}</div>
    </aside>
  );
}
