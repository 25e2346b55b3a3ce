// This PC's global shortcuts per button, kept in local storage only (they are not part of the account),
// with the failures of the last registration pass and whether a hotkey field is capturing keys.
import { useSyncExternalStore } from 'react';
import { closeChannel, createChannel, errorText, invoke } from '../shell/bridge';
import { hotkeyLabel } from './hotkeyKeys';

export const HOTKEYS_KEY = 'vyk-hotkeys';

export const SHORTCUT_OPS = {
  register: 'globalShortcut:register',
  unregister: 'globalShortcut:unregister',
  unregisterAll: 'globalShortcut:unregisterAll',
} as const;

export interface HotkeyState {
  map: Readonly<Record<string, string>>;
  failures: Readonly<Record<string, string>>;
  capturing: boolean;
}

function readMap(): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(HOTKEYS_KEY) ?? '{}');
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).filter(([, v]) => typeof v === 'string')) as Record<string, string>;
  } catch {
    return {};
  }
}

let state: HotkeyState = { map: readMap(), failures: {}, capturing: false };
const subscribers = new Set<() => void>();

function publish(next: HotkeyState) {
  state = next;
  for (const notify of Array.from(subscribers)) notify();
}

function subscribe(notify: () => void) {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

export function hotkeyState(): HotkeyState {
  return state;
}

export function useHotkeyStore(): HotkeyState {
  return useSyncExternalStore(subscribe, hotkeyState);
}

export function setCapturing(capturing: boolean): void {
  if (state.capturing !== capturing) publish({ ...state, capturing });
}

export function setFailures(failures: Readonly<Record<string, string>>): void {
  publish({ ...state, failures });
}

export function findButtonByHotkey(combination: string): string | undefined {
  return Object.keys(state.map).find((id) => state.map[id] === combination);
}

// A combination belongs to at most one button: giving it to another takes it from the first.
export function setHotkey(buttonId: string, combination: string | null | undefined): void {
  const map: Record<string, string> = {};
  for (const [id, held] of Object.entries(state.map)) if (id !== buttonId && held !== combination) map[id] = held;
  if (combination) map[buttonId] = combination;
  try {
    localStorage.setItem(HOTKEYS_KEY, JSON.stringify(map));
  } catch {
    // Storage full or refused: the shortcut still works until the page closes.
  }
  publish({ ...state, map });
}

export function hotkeyInUseText(combination: string): string {
  return `No se ha podido activar ${hotkeyLabel(combination)}: otro programa la está usando.`;
}

// Whether the desktop lets this program take the combination; nothing when it does, else why not.
export async function testHotkey(combination: string): Promise<string | undefined> {
  // Only a try: nothing arrives on this channel, and it is closed whatever the answer.
  const handler = createChannel(() => {});
  try {
    await invoke(SHORTCUT_OPS.register, { shortcut: combination, handler });
  } catch (e) {
    return `Windows no deja usar ${hotkeyLabel(combination)}: probablemente otro programa ya la tiene como atajo. (${errorText(e)})`;
  } finally {
    closeChannel(handler);
  }
  await invoke(SHORTCUT_OPS.unregister, { shortcut: combination }).catch(() => {});
  return undefined;
}
