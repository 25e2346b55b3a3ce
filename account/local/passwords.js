// Password hashes: scrypt (memory-hard), a random salt per password, parameters stored with the hash.
import { randomBytes, scrypt, timingSafeEqual } from 'node:crypto';

const N = 16384;
const R = 8;
const P = 1;
const KEY_LENGTH = 64;

function derive(password, salt, n, r, p) {
  return new Promise((resolve, reject) => {
    scrypt(password, salt, KEY_LENGTH, { N: n, r, p, maxmem: 64 * 1024 * 1024 }, (err, key) =>
      err ? reject(err) : resolve(key),
    );
  });
}

export async function hashPassword(password) {
  const salt = randomBytes(16);
  const key = await derive(password, salt, N, R, P);
  return `scrypt$${N}$${R}$${P}$${salt.toString('base64')}$${key.toString('base64')}`;
}

// An unknown account still costs one derivation, so the answer time does not tell which e-mails exist.
const DUMMY = `scrypt$${N}$${R}$${P}$${Buffer.alloc(16).toString('base64')}$${Buffer.alloc(KEY_LENGTH).toString('base64')}`;

export async function verifyPassword(password, stored) {
  const known = typeof stored === 'string' && stored.startsWith('scrypt$') && stored.split('$').length === 6;
  const [, n, r, p, salt, hash] = (known ? stored : DUMMY).split('$');
  const expected = Buffer.from(hash, 'base64');
  const key = await derive(String(password), Buffer.from(salt, 'base64'), Number(n), Number(r), Number(p));
  return known && key.length === expected.length && timingSafeEqual(key, expected);
}
