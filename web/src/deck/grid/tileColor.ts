// The colour of a tile's edge line: the button's own colour, else the colour of its logo image.
import { DEFAULT_BUTTON_COLOR } from '../deckTypes';

// The default colour is what every new button gets, so it says nothing: such a button has no colour of its own.
export function ownColor(color: string | null | undefined): string | null {
  if (!color || color.toLowerCase() === DEFAULT_BUTTON_COLOR) return null;
  return color;
}

export function effectiveTileColor(buttonColor: string | null | undefined, brandColor: string | null): string | null {
  return ownColor(buttonColor) ?? brandColor ?? null;
}
