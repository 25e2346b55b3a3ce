// The service's settings, all from the environment the start script gives it. The signing secret is read
// from its file and never printed.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

function number(env, name, fallback, min, max) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  const value = Number(raw);
  if (!Number.isInteger(value) || value < min || value > max) throw new Error(`${name} no es válido: ${raw}`);
  return value;
}

export function loadConfig(env = process.env, log = (line) => process.stderr.write(`${line}\n`)) {
  const secretFile = env.ACCOUNT_JWT_SECRET_FILE;
  if (!secretFile) throw new Error('falta ACCOUNT_JWT_SECRET_FILE');
  const jwtSecret = readFileSync(secretFile, 'utf8').trim();
  if (jwtSecret.length < 32) throw new Error('el secreto de firma es demasiado corto (mínimo 32 caracteres)');
  if (!env.ACCOUNT_STORAGE_DIR || !env.ACCOUNT_OUTBOX_DIR) throw new Error('faltan ACCOUNT_STORAGE_DIR o ACCOUNT_OUTBOX_DIR');
  const port = number(env, 'ACCOUNT_PORT', 54321, 0, 65535);
  // Phones reach the service through the hub, so it never listens beyond loopback; the setting that once
  // opened it to the network is only reported.
  if (env.ACCOUNT_HOST && env.ACCOUNT_HOST !== '127.0.0.1') {
    log(`ACCOUNT_HOST=${env.ACCOUNT_HOST} ya no se usa: el servicio escucha en 127.0.0.1 y los teléfonos llegan por el hub`);
  }
  const root = resolve(new URL('..', import.meta.url).pathname);
  const list = (name) => (env[name] ? env[name].split(',').map((s) => s.trim()).filter(Boolean) : []);
  return {
    host: '127.0.0.1',
    port,
    publicUrl: (env.ACCOUNT_PUBLIC_URL || `http://127.0.0.1:${port}`).replace(/\/$/, ''),
    jwtSecret,
    jwtExpiry: number(env, 'ACCOUNT_JWT_EXPIRY', 3600, 5, 7 * 24 * 3600),
    publishableKey: env.ACCOUNT_PUBLISHABLE_KEY || null,
    storageDir: resolve(env.ACCOUNT_STORAGE_DIR),
    outboxDir: resolve(env.ACCOUNT_OUTBOX_DIR),
    functionsDir: resolve(env.ACCOUNT_FUNCTIONS_DIR || `${root}/functions`),
    uploadLimit: number(env, 'ACCOUNT_UPLOAD_LIMIT', 10 * 1024 * 1024, 1, 1024 * 1024 * 1024),
    poolSize: number(env, 'ACCOUNT_DB_POOL', 10, 1, 100),
    redirectUrls: list('ACCOUNT_REDIRECT_URLS'),
    corsOrigins: list('ACCOUNT_CORS_ORIGINS'),
    testMode: env.ACCOUNT_TEST_MODE === '1',
    log,
  };
}
