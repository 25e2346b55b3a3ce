// Where the pages find the account service and which publishable key they present. A build names a hosted
// service through VITE_ACCOUNT_URL and VITE_ACCOUNT_KEY; without them the pages use the local account
// service on port 54321: the desktop windows at 127.0.0.1, a phone at the host that served it the page.
import { inDesktopShell } from '../shell/bridge';

export const LOCAL_ACCOUNT_PORT = 54321;

// The local service takes any publishable key as the anonymous one; this one only names the caller.
export const LOCAL_ACCOUNT_KEY = 'quorvane-local-publishable-key';

export interface AccountSettings {
  url: string;
  key: string;
}

export function accountSettings(
  env: { VITE_ACCOUNT_URL?: string; VITE_ACCOUNT_KEY?: string },
  pageHost: string | null,
  desktop: boolean,
): AccountSettings {
  const configured = env.VITE_ACCOUNT_URL?.trim();
  const key = env.VITE_ACCOUNT_KEY?.trim() || LOCAL_ACCOUNT_KEY;
  if (configured) return { url: configured.replace(/\/+$/, ''), key };
  const host = desktop || !pageHost ? '127.0.0.1' : pageHost;
  return { url: `http://${host}:${LOCAL_ACCOUNT_PORT}`, key };
}

export const ACCOUNT = accountSettings(
  import.meta.env,
  typeof location === 'undefined' ? null : location.hostname.includes(':') ? `[${location.hostname}]` : location.hostname,
  inDesktopShell,
);
