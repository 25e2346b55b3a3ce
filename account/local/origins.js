// Where the service's answers may go: the origins that get CORS answers and the addresses that sign-in,
// PKCE and recovery may return to, with tokens or codes in them. Those are the desktop's own scheme, loopback
// (the desktop's sign-in listener, development servers) and the phone page served by the hub of this machine,
// at one of this machine's own IPv4 addresses on the hub's port. Any other host on the network is someone
// else's, however private its address.
import { networkInterfaces } from 'node:os';

export const HUB_PORT = 1430;
// Addresses change when the PC joins another network; the list is read again after this long.
const HUB_ORIGINS_TTL_MS = 2000;

let cached = { at: 0, origins: new Set() };

// The hub listens on every IPv4 interface of this machine (the phone page is served over plain HTTP).
export function hubOriginsOf(interfaces) {
  const origins = new Set();
  for (const entries of Object.values(interfaces)) {
    for (const entry of entries ?? []) {
      if (entry.family === 'IPv4' || entry.family === 4) origins.add(`http://${entry.address}:${HUB_PORT}`);
    }
  }
  return origins;
}

export function hubOrigins(now = Date.now()) {
  if (now - cached.at > HUB_ORIGINS_TTL_MS) {
    let interfaces = {};
    try {
      interfaces = networkInterfaces();
    } catch {
      // Without the list only loopback and the configured extras are accepted.
    }
    cached = { at: now, origins: hubOriginsOf(interfaces) };
  }
  return cached.origins;
}

export function isLoopbackHost(hostname) {
  const host = String(hostname).toLowerCase().replace(/^\[|\]$/g, '');
  if (host === 'localhost' || host === '::1') return true;
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  return m !== null && Number(m[1]) === 127 && m.slice(2).every((part) => Number(part) <= 255);
}

function webUrl(address) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
}

// `extra` are the exact origins the installation adds (ACCOUNT_CORS_ORIGINS); `hub` is injectable for tests.
export function isAllowedOrigin(origin, { extra = [], hub = hubOrigins() } = {}) {
  if (typeof origin !== 'string') return false;
  if (origin === 'quorvane://localhost' || extra.includes(origin)) return true;
  const url = webUrl(origin);
  if (!url || url.origin !== origin) return false;
  return isLoopbackHost(url.hostname) || hub.has(origin);
}

// `extra` are address prefixes the installation adds (ACCOUNT_REDIRECT_URLS).
export function isAllowedRedirect(address, { extra = [], hub = hubOrigins() } = {}) {
  if (typeof address !== 'string' || address.length > 2048) return false;
  let url;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (extra.some((prefix) => address.startsWith(prefix))) return true;
  if (url.protocol === 'quorvane:') return url.hostname === 'localhost';
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  if (url.username || url.password) return false;
  return isLoopbackHost(url.hostname) || hub.has(url.origin);
}
