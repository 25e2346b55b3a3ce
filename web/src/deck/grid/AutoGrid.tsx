// Draws cells in the rows of a grid layout, centred, with the tile side as the custom property --tile.
import { useState, type CSSProperties, type ReactNode } from 'react';
import { sizeClassOf, type GridLayout } from './gridLayout';
import { useFlipLayout } from './useFlipLayout';
import './grid.css';

export interface AutoGridCell {
  key: string;
  node: ReactNode;
}

export interface AutoGridProps {
  layout: GridLayout;
  gap: number;
  cells: readonly AutoGridCell[];
  // Changes when the cells show another set of things (another page): nothing slides from the last places.
  generation?: string;
}

export function AutoGrid({ layout, gap, cells, generation = '' }: AutoGridProps) {
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const register = useFlipLayout(
    root,
    cells.map((c) => c.key),
    generation,
  );

  // All cells stay siblings of one element and rows are cut by line breaks, so a cell that moves to
  // another row keeps its element (and its state) instead of being mounted again.
  const children: ReactNode[] = [];
  let next = 0;
  layout.rowCounts.forEach((count, row) => {
    if (row > 0) children.push(<div key={`row-break-${row}`} className="auto-grid-break" aria-hidden="true" />);
    for (const cell of cells.slice(next, next + count)) {
      children.push(
        <div key={cell.key} ref={register(cell.key)} className="auto-grid-cell">
          {cell.node}
        </div>,
      );
    }
    next += count;
  });

  const style = { '--tile': `${layout.tile}px`, '--grid-gap': `${gap}px` } as CSSProperties;
  return (
    <div ref={setRoot} className="auto-grid" data-size={sizeClassOf(layout.tile)} style={style}>
      {children}
    </div>
  );
}
