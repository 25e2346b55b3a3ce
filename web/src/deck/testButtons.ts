// Small button records for tests of the grid and the tiles.
import type { DeckButton, DeckPage } from './deckTypes';

export function testButton(fields: Partial<DeckButton> = {}): DeckButton {
  return {
    id: 'b1',
    page_id: 'p1',
    label: 'Botón',
    emoji: '',
    color: '#1e293b',
    action_type: 'none',
    action_data: {},
    position: 0,
    image_path: null,
    image_mode: 'cover',
    state_key: null,
    ...fields,
  };
}

export function testPage(buttons: DeckButton[], id = 'p1'): DeckPage {
  return { id, deck_id: 'd1', name: 'Principal', cols: 3, rows: 3, is_folder_page: false, buttons };
}
