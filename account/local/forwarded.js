// Who sent a request, and which origin it came in on. The service listens on loopback only; phones reach it
// through the hub on this machine, which forwards their requests from loopback and names the phone and the
// address the phone used in X-Forwarded-For, X-Forwarded-Host and X-Forwarded-Proto. Those headers are
// believed only from a loopback peer: anyone else could write them.
import { isIP } from 'node:net';
import { isLoopbackHost } from './origins.js';

// A forwarded request whose sender the hub did not name still counts as one caller from the network, never
// as this machine.
export const UNNAMED_FORWARDED = 'forwarded';
const FORWARDING_HEADERS = ['x-forwarded-for', 'x-forwarded-host', 'x-forwarded-proto'];

function peerAddress(req) {
  return String(req.socket?.remoteAddress ?? '').replace(/^::ffff:/, '');
}

function isFromLoopback(req) {
  return isLoopbackHost(peerAddress(req));
}

// The hub sets each header to one value; should a value arrive appended to what the phone sent, the last
// entry is the hub's own.
function lastEntry(value) {
  if (typeof value !== 'string') return null;
  const entry = value.split(',').at(-1).trim();
  return entry === '' ? null : entry;
}

export function clientAddress(req) {
  const peer = peerAddress(req);
  if (!isLoopbackHost(peer)) return peer;
  const forwarded = lastEntry(req.headers['x-forwarded-for'])?.replace(/^::ffff:/, '') ?? null;
  if (forwarded && isIP(forwarded)) return forwarded;
  if (FORWARDING_HEADERS.some((name) => req.headers[name] !== undefined)) return UNNAMED_FORWARDED;
  return peer;
}

// Programs on this machine are not held to the per-address limits, which are about the network.
export function isLocalCaller(address) {
  return address !== UNNAMED_FORWARDED && isLoopbackHost(address);
}

// "http://host:port" as the caller's browser sees this service, or null when the request names no usable
// host. Whether that origin is one the service answers to is for the caller to check.
export function requestOrigin(req) {
  const trusted = isFromLoopback(req);
  const host = (trusted && lastEntry(req.headers['x-forwarded-host'])) || req.headers.host;
  const proto = (trusted && lastEntry(req.headers['x-forwarded-proto'])?.toLowerCase()) || 'http';
  if (typeof host !== 'string' || !/^[A-Za-z0-9.\-[\]:]{1,300}$/.test(host)) return null;
  if (proto !== 'http' && proto !== 'https') return null;
  try {
    return new URL(`${proto}://${host}`).origin;
  } catch {
    return null;
  }
}
