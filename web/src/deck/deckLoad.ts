// Reading a profile's data from the account and turning rows into the page's records. Kept apart from the
// hook so the load can run against a real client without React.
import type { SupabaseClient } from '@supabase/supabase-js';
import { DEFAULT_BUTTON_COLOR, type Deck, type DeckButton, type DeckPage, type ImageMode } from './deckTypes';
import { newUuid } from './newUuid';

export const ACTIVE_DECK_KEY = 'vyk_active_deck_id';

type Row = Record<string, unknown>;

export interface KeyValueStore {
  get(key: string): string | null;
  set(key: string, value: string): void;
}

export interface LoadedDeck {
  decks: Deck[];
  activeDeckId: string;
  // Pages of every profile; the hook hands out those of the active one.
  pages: DeckPage[];
}

export type LoadOutcome = { ok: true; value: LoadedDeck } | { ok: false; error: string };

function text(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

export function deckFromRow(row: Row): Deck {
  return {
    id: String(row.id),
    name: text(row.name, ''),
    position: Number(row.position ?? 0),
    avatar_url: typeof row.avatar_url === 'string' ? row.avatar_url : null,
  };
}

export function buttonFromRow(row: Row): DeckButton {
  const data = row.action_data;
  return {
    id: String(row.id),
    page_id: String(row.page_id),
    label: text(row.label, ''),
    emoji: text(row.icon, ''),
    color: text(row.color, '') || DEFAULT_BUTTON_COLOR,
    action_type: text(row.action_type, '') || 'none',
    action_data: data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as Record<string, unknown>) : {},
    position: Number(row.position ?? 0),
    image_path: typeof row.image_path === 'string' ? row.image_path : null,
    image_mode: (row.image_mode === 'icon' ? 'icon' : 'cover') as ImageMode,
    state_key: typeof row.state_key === 'string' ? row.state_key : null,
  };
}

export function pageFromRow(row: Row, buttons: DeckButton[]): DeckPage {
  return {
    id: String(row.id),
    deck_id: String(row.deck_id),
    name: text(row.name, ''),
    cols: Number(row.cols ?? 3),
    rows: Number(row.rows ?? 3),
    is_folder_page: row.is_folder_page === true,
    buttons,
  };
}

function readAll(client: SupabaseClient, table: string) {
  return client.from(table).select('*').order('position', { ascending: true });
}

// Reads the three tables, makes the first profile and its first page when the account has none, and picks
// the active profile. `onButtons` receives every button row as read (for upkeep that nobody waits for).
export async function loadDeck(
  client: SupabaseClient,
  userId: string,
  store: KeyValueStore,
  onButtons: (rows: Row[]) => void = () => {},
): Promise<LoadOutcome> {
  const [decksRead, pagesRead, buttonsRead] = await Promise.all([readAll(client, 'decks'), readAll(client, 'pages'), readAll(client, 'buttons')]);
  const readError = decksRead.error ?? pagesRead.error ?? buttonsRead.error;
  if (readError) {
    console.error('useDeck.load: no se pudo leer decks/pages/buttons:', readError.message);
    return { ok: false, error: readError.message };
  }
  const deckRows: Row[] = [...(decksRead.data ?? [])];
  const pageRows: Row[] = [...(pagesRead.data ?? [])];
  const buttonRows: Row[] = buttonsRead.data ?? [];
  onButtons(buttonRows);

  if (deckRows.length === 0) {
    const row = { id: newUuid(), user_id: userId, name: 'Perfil 1', position: 0 };
    const { error } = await client.from('decks').insert(row);
    if (error) {
      console.error('useDeck.load: no se pudo crear el primer perfil:', error.message);
      return { ok: false, error: error.message };
    }
    deckRows.push(row);
  }
  const decks = deckRows.map(deckFromRow);

  const stored = store.get(ACTIVE_DECK_KEY);
  const activeDeckId = decks.some((d) => d.id === stored) ? (stored as string) : decks[0].id;
  if (activeDeckId !== stored) store.set(ACTIVE_DECK_KEY, activeDeckId);

  if (!pageRows.some((p) => p.deck_id === activeDeckId)) {
    const row = { id: newUuid(), user_id: userId, deck_id: activeDeckId, name: 'Principal', rows: 3, cols: 3, position: 0 };
    const { error } = await client.from('pages').insert(row);
    if (error) {
      console.error('useDeck.load: no se pudo crear la página inicial:', error.message);
      return { ok: false, error: error.message };
    }
    pageRows.push(row);
  }

  const byPage = new Map<string, DeckButton[]>();
  for (const row of buttonRows) {
    const button = buttonFromRow(row);
    const list = byPage.get(button.page_id);
    if (list) list.push(button);
    else byPage.set(button.page_id, [button]);
  }
  const pages = pageRows.map((row) => pageFromRow(row, byPage.get(String(row.id)) ?? []));
  return { ok: true, value: { decks, activeDeckId, pages } };
}

// One load at a time, and at most one more queued behind it: requests that arrive while a load runs share
// the queued one, which starts after the running one ends and so sees everything written before it.
// Loads never overlap, so a first sign-in cannot make its first profile or page twice, and no older load
// can finish after a newer one.
export function singleFlight(task: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let queued: Promise<void> | null = null;
  const request = (): Promise<void> => {
    if (!running) {
      running = task()
        .catch(() => {})
        .finally(() => {
          running = null;
        });
      return running;
    }
    if (!queued) {
      queued = running.then(() => {
        queued = null;
        return request();
      });
    }
    return queued;
  };
  return request;
}
