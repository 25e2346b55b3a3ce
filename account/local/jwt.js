// HS256 tokens: the access tokens this service hands out and checks on every request.
import { createHmac, timingSafeEqual } from 'node:crypto';

const HEADER = Buffer.from(JSON.stringify({ alg: 'HS256', typ: 'JWT' })).toString('base64url');

export function signJwt(claims, secret) {
  const body = Buffer.from(JSON.stringify(claims)).toString('base64url');
  const signature = createHmac('sha256', secret).update(`${HEADER}.${body}`).digest('base64url');
  return `${HEADER}.${body}.${signature}`;
}

export function looksLikeJwt(token) {
  return typeof token === 'string' && token.split('.').length === 3;
}

// Returns { claims } or { error: 'invalid' | 'expired' }. Only HS256 is accepted: a token that names another
// algorithm (or "none") is refused before its signature is even looked at.
export function verifyJwt(token, secret, nowSeconds = Math.floor(Date.now() / 1000)) {
  if (!looksLikeJwt(token) || token.length > 16384) return { error: 'invalid' };
  const [head, body, signature] = token.split('.');
  let header;
  let claims;
  try {
    header = JSON.parse(Buffer.from(head, 'base64url').toString('utf8'));
    claims = JSON.parse(Buffer.from(body, 'base64url').toString('utf8'));
  } catch {
    return { error: 'invalid' };
  }
  if (!header || header.alg !== 'HS256' || !claims || typeof claims !== 'object' || Array.isArray(claims)) {
    return { error: 'invalid' };
  }
  const expected = createHmac('sha256', secret).update(`${head}.${body}`).digest();
  const given = Buffer.from(signature, 'base64url');
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) return { error: 'invalid' };
  if (typeof claims.exp !== 'number' || claims.exp <= nowSeconds) return { error: 'expired' };
  return { claims };
}
