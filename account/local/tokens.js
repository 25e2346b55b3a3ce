// Opaque secrets (refresh tokens, authorization codes, recovery links) and how they are kept: only their
// SHA-256 is stored, so a copy of the database cannot be replayed.
import { createHash, randomBytes } from 'node:crypto';

export function newSecret(bytes = 32) {
  return randomBytes(bytes).toString('base64url');
}

export function digest(secret) {
  return createHash('sha256').update(String(secret)).digest('hex');
}

export function pkceChallenge(verifier) {
  return createHash('sha256').update(verifier).digest('base64url');
}
