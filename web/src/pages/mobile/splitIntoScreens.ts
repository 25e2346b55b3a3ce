// Cuts the shown pages into phone screens: each page fills as few screens as its tiles need at the smallest
// tile size, shared out as evenly as possible so no screen is left nearly empty.
import type { DeckButton, DeckPage } from '../../deck/deckTypes';
import { gridCapacity, PHONE_GRID_BOUNDS, splitRows } from '../../deck/grid/gridLayout';

// Inner margin of each screen on every side.
export const SCREEN_MARGIN = 12;

export interface PhoneScreen {
  key: string;
  pageId: string;
  buttons: DeckButton[];
}

// The box a screen's grid gets inside a strip of the given size.
export function screenBox(stripWidth: number, stripHeight: number): { width: number; height: number } {
  return {
    width: Math.max(0, stripWidth - 2 * SCREEN_MARGIN),
    height: Math.max(0, stripHeight - 2 * SCREEN_MARGIN),
  };
}

export function splitIntoScreens(pages: readonly DeckPage[], width: number, height: number): PhoneScreen[] {
  const screens: PhoneScreen[] = [];
  for (const page of pages) {
    const sorted = [...page.buttons].sort((a, b) => a.position - b.position);
    const n = sorted.length;
    if (n === 0) {
      screens.push({ key: `${page.id}-0`, pageId: page.id, buttons: [] });
      continue;
    }
    const { columns, rows } = gridCapacity(width, height, PHONE_GRID_BOUNDS);
    const count = Math.ceil(n / (columns * rows));
    let next = 0;
    splitRows(n, count).forEach((size, index) => {
      screens.push({ key: `${page.id}-${index}`, pageId: page.id, buttons: sorted.slice(next, next + size) });
      next += size;
    });
  }
  return screens;
}
