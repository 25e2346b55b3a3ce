// The main window's editing decisions that need no screen: which page shows, the buttons a click or a drop
// proposes, and how a tile move rearranges a page.
import { DEFAULT_BUTTON_COLOR, type DeckButton, type DeckPage } from '../deckTypes';

export const NEW_ID_PREFIX = 'new-';
export const DEFAULT_NEW_ICON = '⭐';

export function isNewButton(button: Pick<DeckButton, 'id'>): boolean {
  return button.id.startsWith(NEW_ID_PREFIX);
}

export function newButtonId(now: number): string {
  return `${NEW_ID_PREFIX}${now}`;
}

export function topLevelPages(pages: readonly DeckPage[]): DeckPage[] {
  return pages.filter((p) => !p.is_folder_page);
}

// A chosen page that went away (deleted, or another profile) falls back to the first one.
export function activeTopPage(topPages: readonly DeckPage[], activeId: string | null): DeckPage | null {
  return topPages.find((p) => p.id === activeId) ?? topPages[0] ?? null;
}

export interface ShownPage {
  // The page on screen; null when the innermost folder names a page that no longer exists.
  page: DeckPage | null;
  inFolder: boolean;
  // Where "‹ Volver a …" leads: the folder below the innermost one, or the active page.
  backName: string | null;
}

export function shownPageOf(pages: readonly DeckPage[], active: DeckPage, folderStack: readonly string[]): ShownPage {
  if (folderStack.length === 0) return { page: active, inFolder: false, backName: null };
  const top = folderStack[folderStack.length - 1];
  const below = folderStack.length > 1 ? pages.find((p) => p.id === folderStack[folderStack.length - 2]) : active;
  return { page: pages.find((p) => p.id === top) ?? null, inFolder: true, backName: below?.name ?? '' };
}

// The folder pages some folder button of the profile leads to: where a template may also go.
export function linkedFolderPages(pages: readonly DeckPage[]): DeckPage[] {
  const targets = new Set(
    pages.flatMap((p) => p.buttons).filter((b) => b.action_type === 'folder').map((b) => b.action_data.target_page_id),
  );
  return pages.filter((p) => p.is_folder_page && targets.has(p.id));
}

export function blankButton(pageId: string, position: number, now: number): DeckButton {
  return {
    id: newButtonId(now),
    page_id: pageId,
    label: 'Nuevo',
    emoji: DEFAULT_NEW_ICON,
    color: DEFAULT_BUTTON_COLOR,
    action_type: 'none',
    action_data: {},
    position,
    image_path: null,
    image_mode: 'cover',
    state_key: null,
  };
}

export interface DroppedEntry {
  actionType: string;
  command?: string;
  for?: string;
  label: string;
  emoji: string;
}

// A catalogue entry dropped on a cell: over a button it takes that button's place (its id and colour), so
// saving replaces the button's action.
export function catalogProposal(entry: DroppedEntry, page: DeckPage, position: number, now: number): DeckButton {
  const there = page.buttons.find((b) => b.position === position);
  const action_data: Record<string, unknown> =
    entry.command !== undefined ? { command: entry.command } : entry.for !== undefined ? { for: entry.for } : {};
  return {
    ...(there ?? blankButton(page.id, position, now)),
    id: there?.id ?? newButtonId(now),
    color: there?.color ?? DEFAULT_BUTTON_COLOR,
    page_id: page.id,
    label: entry.label,
    emoji: entry.emoji || DEFAULT_NEW_ICON,
    action_type: entry.actionType,
    action_data,
    position,
  };
}

export interface TileMove {
  // The page as drawn while the move is saved.
  page: DeckPage;
  // Rows to save, in order: the moved button, then the one it displaced.
  saves: DeckButton[];
}

export function moveTile(page: DeckPage, buttonId: string, target: number): TileMove | null {
  const moved = page.buttons.find((b) => b.id === buttonId);
  if (!moved || moved.position === target) return null;
  const other = page.buttons.find((b) => b.position === target && b.id !== buttonId);
  const movedSaved = { ...moved, position: target };
  const otherSaved = other ? { ...other, position: moved.position } : null;
  const buttons = page.buttons.map((b) => (b.id === moved.id ? movedSaved : otherSaved && b.id === otherSaved.id ? otherSaved : b));
  return { page: { ...page, buttons }, saves: otherSaved ? [movedSaved, otherSaved] : [movedSaved] };
}

export interface DropProposal {
  label: string;
  action_type: string;
  action_data: Record<string, unknown>;
  image_path: string | null;
}

export function droppedButton(proposal: DropProposal, pageId: string, position: number, now: number): DeckButton {
  return {
    id: newButtonId(now),
    page_id: pageId,
    label: proposal.label,
    emoji: proposal.action_type === 'open_url' ? 'if:lucide:link' : 'if:lucide:rocket',
    color: DEFAULT_BUTTON_COLOR,
    action_type: proposal.action_type,
    action_data: proposal.action_data,
    position,
    image_path: proposal.image_path,
    image_mode: proposal.image_path ? 'icon' : 'cover',
    state_key: null,
  };
}

export function deletePageQuestion(name: string): string {
  return `¿Borrar "${name}" y todos sus botones? Esta acción no se puede deshacer.`;
}
