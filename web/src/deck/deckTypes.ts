// The front end's records of the account's profiles, pages and buttons.

export interface Deck {
  id: string;
  name: string;
  position: number;
  avatar_url: string | null;
}

export type ImageMode = 'cover' | 'icon';

export interface DeckButton {
  id: string;
  page_id: string;
  label: string;
  // The icon column: an icon id ("if:set:name") or plain text such as an emoji.
  emoji: string;
  color: string;
  action_type: string;
  action_data: Record<string, unknown>;
  position: number;
  image_path: string | null;
  image_mode: ImageMode;
  state_key: string | null;
}

export interface DeckPage {
  id: string;
  deck_id: string;
  name: string;
  cols: number;
  rows: number;
  is_folder_page: boolean;
  buttons: DeckButton[];
}

export const DEFAULT_BUTTON_COLOR = '#1e293b';

// Run indicator of a press, and the run state the hub reports for a program or a Discord toggle.
export type LedState = 'idle' | 'executing' | 'success' | 'error';
export type RunState = 'off' | 'launching' | 'running';
