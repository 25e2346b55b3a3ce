// The page side of the bridge to the desktop program. The program installs `window.__quorvane` in its own
// pages before any of their scripts run; a phone browser has none, and the pages never call it there.

export interface NativeBridge {
  readonly inDesktopShell: boolean;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<() => void>;
  channel(fn: (payload: unknown) => void): unknown;
  closeChannel(channel: unknown): void;
}

declare global {
  interface Window {
    __quorvane?: NativeBridge;
  }
}

function nativeBridge(): NativeBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__quorvane;
}

// Only decides which views a page shows; what a page may do is decided by the program itself.
export const inDesktopShell: boolean = nativeBridge()?.inDesktopShell === true;

export const NO_DESKTOP_SHELL = 'No hay conexión con la aplicación de escritorio.';

// Runs a desktop command or shell operation. Resolves with its JSON result; rejects with its error text.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject(NO_DESKTOP_SHELL);
  return bridge.invoke(cmd, args) as Promise<T>;
}

// A handler channel: pass the returned value as a command argument, and the program can call `fn` with a
// payload as often as it needs to (a global shortcut's presses arrive this way).
export function createChannel<T>(fn: (payload: T) => void): unknown {
  const bridge = nativeBridge();
  if (!bridge) throw new Error(NO_DESKTOP_SHELL);
  return bridge.channel(fn as (payload: unknown) => void);
}

// Forgets a channel made by createChannel once the program no longer calls it (its shortcut was let go):
// the page keeps every channel, and the handler with it, until then.
export function closeChannel(channel: unknown): void {
  nativeBridge()?.closeChannel(channel);
}

// Error texts arrive as strings from the program; anything else (a fault in the page) is turned into one.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
