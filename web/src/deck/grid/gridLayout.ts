// Automatic grid of button tiles: picks the tile side and the split into rows from the tile count and the box.

export interface GridBounds {
  min: number;
  max: number;
  gap: number;
}

export const MAIN_GRID_BOUNDS: GridBounds = { min: 96, max: 168, gap: 12 };
export const TRAY_GRID_BOUNDS: GridBounds = { min: 44, max: 120, gap: 8 };
export const PHONE_GRID_BOUNDS: GridBounds = { min: 56, max: 150, gap: 10 };

// The main window has not measured its grid yet when a drag preview first needs a size.
export const ASSUMED_MAIN_TILE = 108;

export interface GridLayout {
  tile: number;
  rowCounts: number[];
  fits: boolean;
}

export type SizeClass = 'xs' | 's' | 'm';

export function sizeClassOf(tile: number): SizeClass {
  if (tile < 64) return 'xs';
  if (tile < 92) return 's';
  return 'm';
}

// Upper rows take the remainder, so a short row always sits under fuller ones.
export function splitRows(count: number, rows: number): number[] {
  if (rows <= 0 || count <= 0) return [];
  const base = Math.floor(count / rows);
  const extra = count % rows;
  return Array.from({ length: rows }, (_, i) => base + (i < extra ? 1 : 0));
}

function fitAlong(length: number, bounds: GridBounds): number {
  return Math.max(1, Math.floor((length + bounds.gap) / (bounds.min + bounds.gap)));
}

export function gridCapacity(width: number, height: number, bounds: GridBounds): { columns: number; rows: number } {
  return { columns: fitAlong(width, bounds), rows: fitAlong(height, bounds) };
}

interface Candidate {
  rows: number;
  columns: number;
  rawSide: number;
  side: number;
  empty: number;
  shapeDistance: number;
}

// Near-best sides count as equally good: among them the grid with fewest holes and the shape closest to the
// box wins, which keeps 7 tiles as 4 + 3 instead of one long row of slightly larger tiles.
const kNearBestShare = 0.85;

export function computeGridLayout(count: number, width: number, height: number, bounds: GridBounds): GridLayout {
  if (count <= 0) return { tile: bounds.max, rowCounts: [], fits: true };
  if (width <= 0 || height <= 0) return { tile: bounds.min, rowCounts: [count], fits: false };

  const boxShape = width / height;
  const candidates: Candidate[] = [];
  for (let rows = 1; rows <= count; rows++) {
    const columns = Math.ceil(count / rows);
    const rawSide = Math.min(
      (width - bounds.gap * (columns - 1)) / columns,
      (height - bounds.gap * (rows - 1)) / rows,
    );
    candidates.push({
      rows,
      columns,
      rawSide,
      side: Math.min(rawSide, bounds.max),
      empty: rows * columns - count,
      shapeDistance: Math.abs(Math.log(columns / rows / boxShape)),
    });
  }

  const best = Math.max(...candidates.map((c) => c.side));
  // Array.prototype.sort is stable, so equal candidates keep the order of their row counts.
  const chosen = candidates
    .filter((c) => c.side >= kNearBestShare * best)
    .sort((a, b) => a.empty - b.empty || a.shapeDistance - b.shapeDistance || b.side - a.side)[0] as
    | Candidate
    | undefined;

  // A box smaller than the gaps leaves every side negative and nothing near the best: that is the scrolling case.
  if (chosen !== undefined && chosen.rawSide >= bounds.min) {
    return { tile: Math.floor(chosen.side), rowCounts: splitRows(count, chosen.rows), fits: true };
  }
  const { columns } = gridCapacity(width, height, bounds);
  return { tile: bounds.min, rowCounts: splitRows(count, Math.ceil(count / columns)), fits: false };
}
