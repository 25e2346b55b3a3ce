// The signed-in account's profiles, pages and buttons, kept current through the account's change feed, and
// every edit of them. Each edit writes, then reloads everything, so the records always mirror the account.
import type { Session } from '@supabase/supabase-js';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { supabase } from '../account/accountClient';
import { endSessionIfRevoked } from '../account/endRevokedSession';
import { ACTIVE_DECK_KEY, loadDeck, singleFlight, type KeyValueStore } from './deckLoad';
import type { Deck, DeckButton, DeckPage } from './deckTypes';
import { newUuid } from './newUuid';
import { showAlert } from '../ui/showAlert';
import { readStored, storeValue } from '../shell/storage';

export interface TemplateButton {
  label: string;
  emoji: string;
  color: string;
  action_type: string;
  action_data: Record<string, unknown>;
}

export interface GridSize {
  rows: number;
  cols: number;
}

interface DeckState {
  decks: Deck[];
  activeDeckId: string | null;
  allPages: DeckPage[];
  loading: boolean;
  loadError: string | null;
}

const EMPTY: DeckState = { decks: [], activeDeckId: null, allPages: [], loading: false, loadError: null };

const localStore: KeyValueStore = { get: readStored, set: storeValue };

const DECK_TABLES = ['decks', 'pages', 'buttons'] as const;

export interface DeckOptions {
  // Receives every button row of each load, for upkeep that nobody waits for.
  onButtons?: (rows: Record<string, unknown>[]) => void;
}

export function useDeck(session: Session | null, options: DeckOptions = {}) {
  const userId = session?.user.id ?? null;
  const onButtons = useRef(options.onButtons);
  onButtons.current = options.onButtons;
  const [state, setState] = useState<DeckState>({ ...EMPTY, loading: userId !== null });
  const latest = useRef(state);
  latest.current = state;
  const reloadRef = useRef<() => Promise<void>>(() => Promise.resolve());

  useEffect(() => {
    if (!userId) {
      setState(EMPTY);
      reloadRef.current = () => Promise.resolve();
      return;
    }
    // Loads that end after the user changed or the view went away are dropped.
    let current = true;
    setState({ ...EMPTY, loading: true });
    const reload = singleFlight(async () => {
      const outcome = await loadDeck(supabase, userId, localStore, (rows) => onButtons.current?.(rows));
      if (!current) return;
      if (!outcome.ok) {
        setState((s) => ({ ...s, loading: false, loadError: outcome.error }));
        // A revoked session (the account deleted, or signed out everywhere) ends here: the page goes back to
        // its sign-in screen instead of failing every later load.
        void endSessionIfRevoked(supabase);
        return;
      }
      const { decks, activeDeckId, pages } = outcome.value;
      setState({ decks, activeDeckId, allPages: pages, loading: false, loadError: null });
    });
    reloadRef.current = reload;
    void reload();

    let channel = supabase.channel(`deck:${userId}`);
    for (const table of DECK_TABLES) {
      channel = channel.on('postgres_changes', { event: '*', schema: 'public', table, filter: `user_id=eq.${userId}` }, () => {
        void reload();
      });
    }
    let subscribedBefore = false;
    channel.subscribe((status) => {
      if (!current) return;
      if (status === 'SUBSCRIBED') {
        // Back after a lost connection: changes made meanwhile never came through the feed.
        if (subscribedBefore) void reload();
        subscribedBefore = true;
      } else if ((status === 'CHANNEL_ERROR' || status === 'CLOSED') && supabase.realtime.isConnected()) {
        // Connected, yet refused or closed by the service: it may no longer know the session (the account
        // deleted, or signed out everywhere). A lost connection is no news about the session.
        void endSessionIfRevoked(supabase);
      }
    });
    return () => {
      current = false;
      void supabase.removeChannel(channel);
    };
  }, [userId]);

  const reload = useCallback(() => reloadRef.current(), []);

  const profilePages = useCallback(
    () => latest.current.allPages.filter((p) => p.deck_id === latest.current.activeDeckId),
    [],
  );

  const setActive = useCallback((id: string) => {
    storeValue(ACTIVE_DECK_KEY, id);
    setState((s) => ({ ...s, activeDeckId: id }));
  }, []);

  const ops = useMemo(() => {
    const createDeck = async (): Promise<string | null> => {
      if (!userId) return null;
      const count = latest.current.decks.length;
      const id = newUuid();
      const { error } = await supabase.from('decks').insert({ id, user_id: userId, name: `Perfil ${count + 1}`, position: count });
      if (error) {
        console.error('createDeck falló:', error.message);
        return null;
      }
      // Its first page exists before it becomes active, so the open views never see a profile without pages.
      const page = { id: newUuid(), user_id: userId, deck_id: id, name: 'Principal', rows: 3, cols: 3, position: 0 };
      const { error: pageError } = await supabase.from('pages').insert(page);
      if (pageError) console.error('createDeck: no se pudo crear la página inicial:', pageError.message);
      await reload();
      setActive(id);
      return id;
    };

    const renameDeck = async (id: string, name: string) => {
      await supabase.from('decks').update({ name }).eq('id', id);
      await reload();
    };

    const setDeckAvatar = async (id: string, url: string | null) => {
      await supabase.from('decks').update({ avatar_url: url }).eq('id', id);
      await reload();
    };

    const deleteDeck = async (id: string) => {
      const { decks, activeDeckId } = latest.current;
      if (decks.length <= 1) return;
      await supabase.from('decks').delete().eq('id', id);
      if (activeDeckId === id) {
        const other = decks.find((d) => d.id !== id);
        if (other) setActive(other.id);
      }
      await reload();
    };

    const switchDeck = (id: string) => setActive(id);

    const createPage = async (): Promise<string | null> => {
      const deckId = latest.current.activeDeckId;
      if (!userId || !deckId) return null;
      const count = profilePages().length;
      const id = newUuid();
      const { error } = await supabase
        .from('pages')
        .insert({ id, user_id: userId, deck_id: deckId, name: `Página ${count + 1}`, rows: 3, cols: 3, position: count });
      if (error) {
        console.error('createPage falló:', error.message);
        return null;
      }
      await reload();
      return id;
    };

    const createFolderPage = async (name: string): Promise<string | null> => {
      const deckId = latest.current.activeDeckId;
      if (!userId || !deckId) return null;
      const id = newUuid();
      const { error } = await supabase
        .from('pages')
        .insert({ id, user_id: userId, deck_id: deckId, name: `Carpeta: ${name}`, rows: 3, cols: 3, position: 0, is_folder_page: true });
      if (error) {
        console.error('createFolderPage falló:', error.message);
        return null;
      }
      await reload();
      return id;
    };

    // `destination` is an existing page's id, or null for a new page.
    const applyTemplate = async (name: string, buttons: TemplateButton[], size: GridSize, destination: string | null): Promise<string | null> => {
      const deckId = latest.current.activeDeckId;
      if (!userId || !deckId) return null;
      let pageId: string;
      let start: number;
      if (destination === null) {
        pageId = newUuid();
        const { error } = await supabase
          .from('pages')
          .insert({ id: pageId, user_id: userId, deck_id: deckId, name, rows: size.rows, cols: size.cols, position: profilePages().length });
        if (error) {
          console.error('applyTemplate (página nueva) falló:', error.message);
          return null;
        }
        start = 0;
      } else {
        pageId = destination;
        const page = latest.current.allPages.find((p) => p.id === destination);
        await supabase
          .from('pages')
          .update({ rows: Math.max(page?.rows ?? 0, size.rows), cols: Math.max(page?.cols ?? 0, size.cols) })
          .eq('id', destination);
        // After the highest position in use, so buttons behind a gap are never doubled up.
        const positions = page?.buttons.map((b) => b.position) ?? [];
        start = positions.length === 0 ? 0 : Math.max(...positions) + 1;
      }
      for (const [index, b] of buttons.entries()) {
        const { error } = await supabase.from('buttons').insert({
          id: newUuid(),
          user_id: userId,
          page_id: pageId,
          position: start + index,
          label: b.label,
          icon: b.emoji,
          color: b.color,
          action_type: b.action_type,
          action_data: b.action_data,
          image_mode: 'cover',
        });
        if (error) {
          console.error('applyTemplate: fallo insertando botón:', error.message);
          break;
        }
      }
      await reload();
      return pageId;
    };

    const renamePage = async (id: string, name: string) => {
      await supabase.from('pages').update({ name }).eq('id', id);
      await reload();
    };

    const deletePage = async (id: string) => {
      const { error } = await supabase.from('pages').delete().eq('id', id);
      if (error) showAlert('No se pudo borrar la página', error.message);
      await reload();
    };

    const saveButton = async (button: DeckButton, newId?: string): Promise<string | null> => {
      if (!userId) return 'no autenticado';
      const row = {
        user_id: userId,
        page_id: button.page_id,
        label: button.label,
        icon: button.emoji,
        color: button.color,
        action_type: button.action_type,
        action_data: button.action_data,
        image_path: button.image_path ?? null,
        image_mode: button.image_mode ?? 'cover',
        position: button.position,
      };
      const { error } = button.id.startsWith('new-')
        ? await supabase.from('buttons').insert({ id: newId ?? newUuid(), ...row })
        : await supabase.from('buttons').update(row).eq('id', button.id);
      if (error) {
        console.error('saveButton falló:', error.message);
        await reload();
        return error.message;
      }
      await reload();
      return null;
    };

    const deleteButton = async (id: string) => {
      const button = latest.current.allPages.flatMap((p) => p.buttons).find((b) => b.id === id);
      const target = button?.action_type === 'folder' ? button.action_data.target_page_id : undefined;
      if (typeof target === 'string') {
        const { error } = await supabase.from('pages').delete().eq('id', target);
        if (error) console.error('deleteButton: no se pudo borrar la página de la carpeta:', error.message);
      }
      const { error } = await supabase.from('buttons').delete().eq('id', id);
      if (error) showAlert('No se pudo borrar el botón', error.message);
      await reload();
    };

    return {
      createDeck,
      renameDeck,
      setDeckAvatar,
      deleteDeck,
      switchDeck,
      createPage,
      createFolderPage,
      applyTemplate,
      renamePage,
      deletePage,
      saveButton,
      deleteButton,
    };
  }, [userId, reload, profilePages, setActive]);

  const pages = useMemo(
    () => state.allPages.filter((p) => p.deck_id === state.activeDeckId),
    [state.allPages, state.activeDeckId],
  );

  return {
    decks: state.decks,
    activeDeckId: state.activeDeckId,
    pages,
    loading: state.loading,
    loadError: state.loadError,
    reload,
    ...ops,
  };
}

export type DeckData = ReturnType<typeof useDeck>;
