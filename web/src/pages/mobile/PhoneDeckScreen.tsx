// The signed-in phone view: the account's pages as swipeable screens of tiles, folders, the PC's presence
// and the answers to presses.
import type { Session } from '@supabase/supabase-js';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { BrandLockup } from '../../brand/BrandLockup';
import { PHONE_DEVICE, registerDevice } from '../../account/registerDevice';
import { useMobileRelay, type RelayResult } from '../../relay/useMobileRelay';
import { supabase } from '../../account/accountClient';
import type { DeckButton, DeckPage } from '../../deck/deckTypes';
import { TileLooks } from '../../deck/grid/tileLooks';
import { useDeck } from '../../deck/useDeck';
import { useElementSize } from '../../ui/useElementSize';
import { useHeldFor } from '../../ui/useHeldFor';
import { PhoneDeleteDialog } from './PhoneDeleteDialog';
import { PhoneGrid } from './PhoneGrid';
import { screenBox, splitIntoScreens } from './splitIntoScreens';
import { useScreenWakeLock } from './useScreenWakeLock';

export const PRESS_VIBRATION_MS = 12;
export const PRESSED_LOOK_MS = 150;
export const EXECUTING_FALLBACK_MS = 5000;
export const RESULT_SHOWN_MS = 900;
export const TOAST_MS = 2800;

export const PC_OFF_TOAST = 'Tu PC no está conectado.';
export const PC_MISSING_GRACE_MS = 1000;

export interface PhoneDeckScreenProps {
  session: Session;
  logout: () => Promise<void>;
}

function useOnline(): boolean {
  const [online, setOnline] = useState(() => navigator.onLine);
  useEffect(() => {
    const on = () => setOnline(true);
    const off = () => setOnline(false);
    window.addEventListener('online', on);
    window.addEventListener('offline', off);
    return () => {
      window.removeEventListener('online', on);
      window.removeEventListener('offline', off);
    };
  }, []);
  return online;
}

// The latest text for a while; a newer one replaces it and starts its own while.
function useToast(): [string | null, (text: string) => void] {
  const [toast, setToast] = useState<{ text: string; serial: number } | null>(null);
  const serial = useRef(0);
  useEffect(() => {
    if (toast === null) return;
    const timer = setTimeout(() => setToast((t) => (t?.serial === toast.serial ? null : t)), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);
  const show = useCallback((text: string) => setToast({ text, serial: ++serial.current }), []);
  return [toast?.text ?? null, show];
}

export function PhoneDeckScreen({ session, logout }: PhoneDeckScreenProps) {
  const deck = useDeck(session);
  // Presses and answers change single tiles, never the whole screen.
  const [looks] = useState(() => new TileLooks());
  const [toast, showToast] = useToast();
  // Answers from the PC, to this phone's presses or another's: drawn by the relay in the task they arrive in.
  const onResult = useCallback(
    (result: RelayResult) => {
      const id = result.button_id;
      looks.setLed(id, result.ok ? 'success' : 'error');
      if (!result.ok) showToast(result.error ? `No se ha podido: ${result.error}` : 'No se ha podido ejecutar.');
      // Not cleared by the next answer: each answer's tile goes back to idle on its own time.
      setTimeout(() => looks.setLed(id, 'idle'), RESULT_SHOWN_MS);
    },
    [looks, showToast],
  );
  const relay = useMobileRelay({ userId: session.user.id, accessToken: session.access_token }, supabase, onResult);
  const online = useOnline();
  useScreenWakeLock();

  const accessToken = session.access_token;
  useEffect(() => {
    void registerDevice(supabase, session, PHONE_DEVICE).catch(() => {});
    // Again whenever the token changes, not on every new session object.
  }, [accessToken]);

  const [selectedId, setSelectedId] = useState('');
  const [folderStack, setFolderStack] = useState<string[]>([]);
  const [index, setIndex] = useState(0);
  const [menuOpen, setMenuOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);

  const pages = deck.pages;
  const tabPages = useMemo(() => pages.filter((p) => !p.is_folder_page), [pages]);
  const currentPage: DeckPage | undefined = tabPages.find((p) => p.id === selectedId) ?? tabPages[0];
  const openFolder = folderStack.length > 0 ? folderStack[folderStack.length - 1] : null;
  const folderPage = openFolder !== null ? pages.find((p) => p.id === openFolder) : undefined;
  const pcUsable = online && relay.status === 'connected' && relay.pcOnline;
  const shownPages = useMemo(
    () => (openFolder !== null ? (folderPage ? [folderPage] : []) : tabPages),
    [openFolder, folderPage, tabPages],
  );

  const [strip, setStrip] = useState<HTMLDivElement | null>(null);
  const size = useElementSize(strip);
  const box = screenBox(size.width, size.height);
  const screens = useMemo(() => splitIntoScreens(shownPages, box.width, box.height), [shownPages, box.width, box.height]);

  const jump = useCallback(
    (target: number, smooth: boolean) => {
      if (strip) strip.scrollTo({ left: target * strip.clientWidth, behavior: smooth ? 'smooth' : 'instant' });
      setIndex(target);
    },
    [strip],
  );
  const firstScreenOf = (pageId: string | undefined) => Math.max(0, screens.findIndex((s) => s.pageId === pageId));

  // A folder opened or closed: its first screen, or the current page's.
  const currentPageId = currentPage?.id;
  useLayoutEffect(() => {
    jump(openFolder !== null ? 0 : firstScreenOf(currentPageId), false);
    // Only the folder decides; swipes and tab taps move on their own.
  }, [openFolder]);

  // The strip resized or the screens changed in number: stay on the current screen.
  const indexRef = useRef(index);
  indexRef.current = index;
  useLayoutEffect(() => {
    if (size.width <= 0 || screens.length === 0) return;
    jump(Math.min(indexRef.current, screens.length - 1), false);
  }, [size.width, screens.length, jump]);

  const onScroll = () => {
    if (!strip || strip.clientWidth <= 0) return;
    const at = Math.round(strip.scrollLeft / strip.clientWidth);
    setIndex(at);
    const screen = screens[at];
    if (openFolder === null && screen && screen.pageId !== currentPage?.id) setSelectedId(screen.pageId);
  };

  const selectTab = (page: DeckPage) => {
    if (openFolder !== null) {
      setFolderStack([]);
      setSelectedId(page.id);
      return;
    }
    setSelectedId(page.id);
    jump(firstScreenOf(page.id), true);
  };

  const pressTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(pressTimer.current), []);

  const { run } = relay;
  const tap = (button: DeckButton | null) => {
    if (!button || button.action_type === 'none') return;
    if (button.action_type === 'folder') {
      const target = button.action_data['target_page_id'];
      if (typeof target === 'string') setFolderStack((stack) => [...stack, target]);
      return;
    }
    if (button.action_type === 'volume_set') return;
    if (!pcUsable) {
      showToast(PC_OFF_TOAST);
      return;
    }
    try {
      navigator.vibrate?.(PRESS_VIBRATION_MS);
    } catch {
      // Some browsers refuse vibration outside a gesture they recognise; the press goes on.
    }
    // The press leaves before the tile is drawn pressed.
    run(button.id);
    looks.press(button.id);
    clearTimeout(pressTimer.current);
    pressTimer.current = setTimeout(() => looks.press(null), PRESSED_LOOK_MS);
    looks.setLed(button.id, 'executing');
    setTimeout(() => {
      if (looks.look(button.id).led === 'executing') looks.setLed(button.id, 'idle');
    }, EXECUTING_FALLBACK_MS);
  };
  // One handler for good: the tiles redraw only when something of their own changed.
  const tapRef = useRef(tap);
  tapRef.current = tap;
  const onTap = useCallback((button: DeckButton | null) => tapRef.current(button), []);

  let mainMessage: string | null = null;
  if (deck.loading) mainMessage = 'Cargando tus botones…';
  else if (deck.loadError !== null) mainMessage = `No se han podido cargar los botones: ${deck.loadError}`;
  else if (openFolder !== null && !folderPage) mainMessage = 'Esta carpeta ya no existe.';
  else if (shownPages.length === 0) mainMessage = 'Aún no tienes botones. Créalos en la app del PC.';

  // After the service or the hub restarts, the two ends join again a moment apart: a PC missing only for
  // that moment gets no banner, which would push the tiles down and up again just as the user presses.
  const pcMissing = useHeldFor(relay.status === 'connected' && !relay.pcOnline, PC_MISSING_GRACE_MS);
  let banner: string | null = null;
  if (!online) banner = 'Sin conexión a internet.';
  else if (pcMissing) {
    banner = 'Tu PC no está conectado. Abre Quorvane en el ordenador (vale con que esté en la bandeja).';
  }

  const pill = pcUsable ? 'PC conectado' : 'PC sin conectar';
  const belowId = folderStack.length >= 2 ? folderStack[folderStack.length - 2] : currentPage?.id;
  const belowPage = pages.find((p) => p.id === belowId);

  return (
    <div className={pcUsable ? 'phone-deck' : 'phone-deck pc-off'}>
      <div className="phone-side">
        <header className="phone-header">
          <BrandLockup size={24} tagline={false} />
          <span className={pcUsable ? 'phone-pill on' : 'phone-pill off'} title={pill}>
            <span className="phone-pill-dot" aria-hidden="true" />
            <span className="phone-pill-text">{pill}</span>
          </span>
          <button type="button" className="phone-menu-button" aria-label="Menú" aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}>
            ⋯
          </button>
          {menuOpen && (
            <div className="phone-menu" role="menu" onClick={() => setMenuOpen(false)}>
              <div className="phone-menu-email">{session.user.email}</div>
              <button type="button" role="menuitem" onClick={() => void logout()}>
                Cerrar sesión
              </button>
              <button type="button" role="menuitem" className="danger" onClick={() => setDeleteOpen(true)}>
                Eliminar cuenta
              </button>
            </div>
          )}
        </header>
        {openFolder !== null ? (
          <div className="phone-folder-bar">
            <button type="button" className="phone-back" onClick={() => setFolderStack((stack) => stack.slice(0, -1))}>
              {belowPage ? `‹ ${belowPage.name}` : 'Atrás'}
            </button>
            {folderPage && <span className="phone-folder-name">{folderPage.name}</span>}
          </div>
        ) : (
          tabPages.length > 0 && (
            <nav className={tabPages.length === 1 ? 'phone-tabs single' : 'phone-tabs'} aria-label="Páginas">
              {tabPages.map((p) => (
                <button
                  key={p.id}
                  type="button"
                  className={p.id === currentPage?.id ? 'phone-tab active' : 'phone-tab'}
                  aria-current={p.id === currentPage?.id ? 'page' : undefined}
                  onClick={() => selectTab(p)}
                >
                  {p.name}
                </button>
              ))}
            </nav>
          )
        )}
      </div>
      <div className="phone-main">
        {banner && (
          <div className="phone-banner" role="status">
            {banner}
          </div>
        )}
        {mainMessage !== null ? (
          <p className="phone-message">{mainMessage}</p>
        ) : (
          <>
            <div ref={setStrip} className="phone-strip" onScroll={onScroll}>
              {size.width > 0 &&
                screens.map((screen) => (
                  <section key={screen.key} className="pwa-screen" data-page-id={screen.pageId} style={{ width: size.width }}>
                    <PhoneGrid
                      buttons={screen.buttons}
                      width={box.width}
                      height={box.height}
                      looks={looks}
                      states={relay.states}
                      pcUsable={pcUsable}
                      onTap={onTap}
                      setVolume={relay.setVolume}
                    />
                  </section>
                ))}
            </div>
            {screens.length > 1 && (
              <div className="phone-dots" aria-hidden="true">
                {screens.map((screen, i) => (
                  <span key={screen.key} className={i === index ? 'phone-dot current' : 'phone-dot'} />
                ))}
              </div>
            )}
          </>
        )}
        {toast !== null && (
          <div className="phone-toast" role="status">
            {toast}
          </div>
        )}
      </div>
      {deleteOpen && <PhoneDeleteDialog onClose={() => setDeleteOpen(false)} onDeleted={logout} />}
    </div>
  );
}
