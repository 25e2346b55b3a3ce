// Draws cells in the rows of a grid layout, centred, with the tile side as the custom property --tile.
import { useState, type ReactNode } from 'react';
import { sizeClassOf, type GridLayout } from './gridLayout';
import { useFlipLayout } from './useFlipLayout';
import { customPropertyClass } from '../../ui/customPropertyClass';
import './grid.css';

export interface AutoGridCell {
  key: string;
  node: ReactNode;
}

export interface AutoGridProps {
  // The box the layout was computed for, as the caller measured it.
  width: number;
  height: number;
  layout: GridLayout;
  gap: number;
  cells: readonly AutoGridCell[];
}

export function AutoGrid({ width, height, layout, gap, cells }: AutoGridProps) {
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const register = useFlipLayout(root, { width, height, tile: layout.tile, keys: cells.map((c) => c.key) });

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

  return (
    <div
      ref={setRoot}
      className={`auto-grid ${customPropertyClass({ '--tile': `${layout.tile}px`, '--grid-gap': `${gap}px` })}`}
      data-size={sizeClassOf(layout.tile)}
    >
      {children}
    </div>
  );
}
