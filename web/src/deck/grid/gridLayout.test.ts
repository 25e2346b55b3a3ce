import { describe, expect, it } from 'vitest';
import {
  computeGridLayout,
  gridCapacity,
  MAIN_GRID_BOUNDS,
  PHONE_GRID_BOUNDS,
  sizeClassOf,
  splitRows,
  TRAY_GRID_BOUNDS,
} from './gridLayout';

const MAIN = MAIN_GRID_BOUNDS;
const TRAY = TRAY_GRID_BOUNDS;
const PHONE = PHONE_GRID_BOUNDS;

describe('computeGridLayout', () => {
  it.each([
    // The worked examples of the main window.
    ['7 tiles, upper row takes the extra one', 7, 800, 400, MAIN, { tile: 168, rowCounts: [4, 3], fits: true }],
    ['one tile is capped at the maximum', 1, 500, 400, MAIN, { tile: 168, rowCounts: [1], fits: true }],
    ['40 tiles scroll in rows of the capacity', 40, 600, 300, MAIN, { tile: 96, rowCounts: [5, 5, 5, 5, 5, 5, 5, 5], fits: false }],
    ['unmeasured height', 5, 800, 0, MAIN, { tile: 96, rowCounts: [5], fits: false }],
    ['unmeasured width', 5, 0, 600, MAIN, { tile: 96, rowCounts: [5], fits: false }],
    ['no tiles', 0, 800, 400, MAIN, { tile: 168, rowCounts: [], fits: true }],
    ['negative count', -3, 800, 400, MAIN, { tile: 168, rowCounts: [], fits: true }],
    // 9 tiles: 3 x 3 (no holes) beats 2 x 5 although 2 x 5 has a slightly larger side.
    ['square count in a wide box', 9, 900, 500, MAIN, { tile: 158, rowCounts: [3, 3, 3], fits: true }],
    // 10 tiles in 3 rows leave 2 holes, 2 rows of 5 none.
    ['fewest holes among near-best sides', 10, 1000, 500, MAIN, { tile: 168, rowCounts: [5, 5], fits: true }],
    // 5 tiles, tall box: 3 rows of 2 reach the maximum 150 but leave a hole; one column of 132 is near
    // enough to the best and has none.
    ['no holes beat a larger side', 5, 360, 700, PHONE, { tile: 132, rowCounts: [1, 1, 1, 1, 1], fits: true }],
    // 6 tiles: 1 x 6 and 2 x 3 both have no holes; the single row is closer to the wide box's shape.
    ['shape closest to the box', 6, 400, 120, TRAY, { tile: 60, rowCounts: [6], fits: true }],
    // Side is floored, not rounded.
    ['side rounded down', 3, 500, 143.9, MAIN, { tile: 143, rowCounts: [3], fits: true }],
    // A box smaller than the gaps themselves: every side is negative, which is the scrolling case.
    ['box smaller than the gaps', 40, 10, 10, MAIN, { tile: 96, rowCounts: Array(40).fill(1), fits: false }],
  ])('%s', (_name, count, width, height, bounds, expected) => {
    expect(computeGridLayout(count, width, height, bounds)).toEqual(expected);
  });

  it('never lays out more or fewer tiles than asked', () => {
    for (const count of [1, 2, 3, 7, 13, 24, 61]) {
      for (const [w, h] of [[800, 400], [300, 900], [1400, 200], [120, 120]]) {
        const layout = computeGridLayout(count, w, h, MAIN);
        expect(layout.rowCounts.reduce((a, b) => a + b, 0)).toBe(count);
        expect(layout.tile).toBeGreaterThanOrEqual(MAIN.min);
        expect(layout.tile).toBeLessThanOrEqual(MAIN.max);
        // Rows never grow towards the bottom.
        expect([...layout.rowCounts].sort((a, b) => b - a)).toEqual(layout.rowCounts);
      }
    }
  });
});

describe('splitRows', () => {
  it.each([
    [7, 2, [4, 3]],
    [10, 4, [3, 3, 2, 2]],
    [9, 3, [3, 3, 3]],
    [2, 5, [1, 1, 0, 0, 0]],
    [5, 1, [5]],
    [5, 0, []],
  ])('%i tiles in %i rows', (count, rows, expected) => {
    expect(splitRows(count, rows)).toEqual(expected);
  });
});

describe('gridCapacity', () => {
  it.each([
    [600, 300, MAIN, { columns: 5, rows: 2 }],
    // (width + gap) / (min + gap): 540 + 12 = 552 = 5 x 108 + 12.
    [540, 95, MAIN, { columns: 5, rows: 1 }],
    [0, 0, MAIN, { columns: 1, rows: 1 }],
    [390, 700, PHONE, { columns: 6, rows: 10 }],
  ])('%i x %i', (w, h, bounds, expected) => {
    expect(gridCapacity(w, h, bounds)).toEqual(expected);
  });
});

describe('sizeClassOf', () => {
  it.each([
    [44, 'xs'],
    [63.9, 'xs'],
    [64, 's'],
    [91, 's'],
    [92, 'm'],
    [168, 'm'],
  ])('%d px is %s', (tile, expected) => {
    expect(sizeClassOf(tile)).toBe(expected);
  });
});
