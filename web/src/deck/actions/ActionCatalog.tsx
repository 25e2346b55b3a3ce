// The edit sidebar's list of actions: searchable, and each row can be dragged onto a grid cell. The drag
// item is "catalog:" + the entry's key and carries the entry as its data ({ entry }); the drag context and
// its activation distance belong to the editor that hosts this list.
import { useDraggable } from '@dnd-kit/core';
import { useState } from 'react';
import { IconGlyph } from '../../icons/IconGlyph';
import { searchCatalog, type CatalogEntry } from './actionCatalog';
import './actions.css';

export const CATALOG_DRAG_PREFIX = 'catalog:';

export function ActionCatalog() {
  const [query, setQuery] = useState('');
  const groups = searchCatalog(query);
  return (
    <section className="action-catalog" aria-label="Acciones">
      <div className="action-catalog-title">Acciones</div>
      <input type="search" className="action-catalog-search" placeholder="Buscar acción…" value={query} onChange={(e) => setQuery(e.target.value)} />
      {groups.length === 0 && <div className="action-catalog-empty">Sin resultados</div>}
      {groups.map((g) => (
        <div key={g.group} className="action-catalog-group" role="group" aria-label={g.label}>
          <div className="action-catalog-group-label">{g.label}</div>
          {g.entries.map((entry) => (
            <CatalogRow key={entry.key} entry={entry} />
          ))}
        </div>
      ))}
    </section>
  );
}

function CatalogRow({ entry }: { entry: CatalogEntry }) {
  const { setNodeRef, listeners, attributes, isDragging } = useDraggable({ id: CATALOG_DRAG_PREFIX + entry.key, data: { entry } });
  return (
    <div ref={setNodeRef} className={`action-catalog-row${isDragging ? ' dragging' : ''}`} data-key={entry.key} {...listeners} {...attributes}>
      <IconGlyph id={entry.emoji} className="action-catalog-icon" />
      <span>{entry.label}</span>
    </div>
  );
}
