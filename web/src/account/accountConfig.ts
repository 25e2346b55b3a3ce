// Where the pages find the account service and which publishable key they present. A build names a hosted
// service through VITE_ACCOUNT_URL and VITE_ACCOUNT_KEY; phones then talk to it directly. Without them the
// pages use the local account service: the desktop windows at 127.0.0.1:54321, and a phone at the origin
// that served it the page, since the hub carries the service's routes on its own port (the service listens
// on loopback only, and a phone needs just the one address the settings show).
import { inDesktopShell } from '../shell/bridge';

export const LOCAL_ACCOUNT_PORT = 54321;

// Where the client keeps the session in local storage; a page reads it to know, before the client has
// loaded, whether anyone is signed in.
export const AUTH_STORAGE_KEY = 'vyk_auth';

// The local service takes any publishable key as the anonymous one; this one only names the caller.
export const LOCAL_ACCOUNT_KEY = 'quorvane-local-publishable-key';

export interface AccountSettings {
  url: string;
  key: string;
  // The account is reached through the PC that served the page: a failed connection means that PC.
  throughPc: boolean;
}

export function accountSettings(
  env: { VITE_ACCOUNT_URL?: string; VITE_ACCOUNT_KEY?: string },
  pageOrigin: string | null,
  desktop: boolean,
): AccountSettings {
  const configured = env.VITE_ACCOUNT_URL?.trim();
  const key = env.VITE_ACCOUNT_KEY?.trim() || LOCAL_ACCOUNT_KEY;
  if (configured) return { url: configured.replace(/\/+$/, ''), key, throughPc: false };
  // An opaque origin ("null": a file, a sandbox) names no server.
  const served = pageOrigin && /^https?:\/\//.test(pageOrigin) ? pageOrigin : null;
  if (desktop || !served) return { url: `http://127.0.0.1:${LOCAL_ACCOUNT_PORT}`, key, throughPc: true };
  return { url: served, key, throughPc: true };
}

export const ACCOUNT = accountSettings(import.meta.env, typeof location === 'undefined' ? null : location.origin, inDesktopShell);
