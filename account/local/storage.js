// Stored files (/storage/v1): upload and upsert as the signed-in user through the storage.objects rules,
// public reads of public buckets, downloads and removal as the user. Files live under the storage folder by
// object id and version, never by a name taken from the request.
import { createReadStream } from 'node:fs';
import { mkdir, rename, rm, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { asService, inTransaction } from './db.js';
import { HttpError, bearerToken, readBody, sendJson } from './http.js';

const JSON_LIMIT = 64 * 1024;
const BUCKET_RE = /^[a-z0-9][a-z0-9._-]{0,62}$/;

export function storageError(status, error, message) {
  return new HttpError(status, { statusCode: String(status), error, message });
}

// Object names: non-empty segments, none of them "." or "..", no control characters, at most 1024 bytes.
export function validObjectName(name) {
  if (typeof name !== 'string' || name.length === 0 || Buffer.byteLength(name) > 1024) return false;
  if (/[\u0000-\u001f\u007f\\]/.test(name)) return false;
  return name.split('/').every((part) => part !== '' && part !== '.' && part !== '..');
}

function splitPath(rest) {
  const slash = rest.indexOf('/');
  if (slash <= 0) return null;
  let bucket;
  let name;
  try {
    bucket = decodeURIComponent(rest.slice(0, slash));
    name = decodeURIComponent(rest.slice(slash + 1));
  } catch {
    return null;
  }
  return BUCKET_RE.test(bucket) && validObjectName(name) ? { bucket, name } : null;
}

export class Storage {
  constructor(config, pool, identity) {
    this.config = config;
    this.pool = pool;
    this.identity = identity;
  }

  fileOf(bucket, id, version) {
    return join(this.config.storageDir, bucket, `${id}.${version}`);
  }

  async handle(req, res, url, path) {
    const m = /^\/object\/(.*)$/s.exec(path);
    if (!m) throw storageError(404, 'not_found', 'Route not found');
    const rest = m[1];
    if (req.method === 'GET' || req.method === 'HEAD') {
      if (rest.startsWith('public/')) return this.publicRead(req, res, rest.slice(7));
      const who = await this.caller(req);
      return this.userRead(req, res, rest.startsWith('authenticated/') ? rest.slice(14) : rest, who);
    }
    const who = await this.caller(req);
    if (req.method === 'POST' || req.method === 'PUT') return this.upload(req, res, rest, who);
    if (req.method === 'DELETE' && !rest.includes('/')) return this.remove(req, res, rest, who);
    throw storageError(405, 'method_not_allowed', 'Method not allowed');
  }

  async caller(req) {
    const who = await this.identity.resolve(bearerToken(req));
    if (who.error === 'expired') throw storageError(400, 'Unauthorized', '"exp" claim timestamp check failed');
    if (who.error) throw storageError(400, 'Unauthorized', 'invalid signature');
    return who;
  }

  async bucket(id) {
    if (!BUCKET_RE.test(id)) return null;
    const { rows } = await asService(this.pool, (c) => c.query('select id, public, file_size_limit from storage.buckets where id = $1', [id]));
    return rows[0] ?? null;
  }

  async readUpload(req, limit) {
    const raw = await readBody(req, limit + 64 * 1024);
    const type = String(req.headers['content-type'] ?? 'application/octet-stream');
    if (type.startsWith('multipart/form-data')) {
      let form;
      try {
        form = await new Request('http://local/', { method: 'POST', headers: { 'content-type': type }, body: raw }).formData();
      } catch {
        throw storageError(400, 'invalid_request', 'Malformed multipart body');
      }
      const file = [...form.values()].find((v) => typeof v === 'object' && v !== null && typeof v.arrayBuffer === 'function');
      if (!file) throw storageError(400, 'invalid_request', 'No file in the form');
      const bytes = Buffer.from(await file.arrayBuffer());
      const cacheControl = form.get('cacheControl');
      return { bytes, mimetype: file.type || 'application/octet-stream', cacheControl: typeof cacheControl === 'string' ? cacheControl : '3600' };
    }
    const cacheControl = /max-age=(\d+)/.exec(String(req.headers['cache-control'] ?? ''))?.[1] ?? '3600';
    return { bytes: raw, mimetype: type.split(';')[0].trim() || 'application/octet-stream', cacheControl };
  }

  async upload(req, res, rest, who) {
    const target = splitPath(rest);
    if (!target) throw storageError(400, 'InvalidKey', 'Invalid key');
    const bucket = await this.bucket(target.bucket);
    if (!bucket) throw storageError(404, 'Bucket not found', 'Bucket not found');
    const limit = Math.min(Number(bucket.file_size_limit ?? Infinity), this.config.uploadLimit);
    const upsert = req.method === 'PUT' || String(req.headers['x-upsert']) === 'true';
    const file = await this.readUpload(req, limit);
    if (file.bytes.length > limit) throw storageError(413, 'Payload too large', 'The object exceeded the maximum allowed size');
    if (who.role !== 'authenticated') throw storageError(403, 'Unauthorized', 'new row violates row-level security policy');
    const version = randomUUID();
    const metadata = { mimetype: file.mimetype, size: file.bytes.length, cacheControl: `max-age=${file.cacheControl}` };
    const staging = join(this.config.storageDir, '.staging', `${version}`);
    await mkdir(join(this.config.storageDir, '.staging'), { recursive: true, mode: 0o700 });
    await mkdir(join(this.config.storageDir, bucket.id), { recursive: true, mode: 0o700 });
    await writeFile(staging, file.bytes, { mode: 0o600 });
    let stored;
    let placed = null;
    try {
      stored = await inTransaction(this.pool, who.role, who.claims, async (c) => {
        const sql = upsert
          ? `insert into storage.objects (bucket_id, name, owner, owner_id, metadata, version)
             values ($1, $2, $3, $6, $4, $5)
             on conflict (bucket_id, name) do update set metadata = excluded.metadata, version = excluded.version,
               updated_at = now()
             returning id, (select o.version from storage.objects o where o.bucket_id = $1 and o.name = $2) as previous`
          : `insert into storage.objects (bucket_id, name, owner, owner_id, metadata, version)
             values ($1, $2, $3, $6, $4, $5) returning id, null::text as previous`;
        const { rows } = await c.query(sql, [bucket.id, target.name, who.claims.sub, metadata, version, who.claims.sub]);
        // The file is in place before the row commits; a failed commit removes it again below.
        placed = this.fileOf(bucket.id, rows[0].id, version);
        await rename(staging, placed);
        return rows[0];
      });
    } catch (err) {
      await rm(staging, { force: true });
      if (placed) await rm(placed, { force: true });
      if (err.code === '23505') throw storageError(409, 'Duplicate', 'The resource already exists');
      if (err.code === '42501') throw storageError(403, 'Unauthorized', 'new row violates row-level security policy');
      if (err.code === '23503') throw storageError(404, 'Bucket not found', 'Bucket not found');
      throw err;
    }
    if (stored.previous && stored.previous !== version) await rm(this.fileOf(bucket.id, stored.id, stored.previous), { force: true });
    sendJson(res, 200, { Id: stored.id, Key: `${bucket.id}/${target.name}` });
  }

  async publicRead(req, res, rest) {
    const target = splitPath(rest);
    const bucket = target ? await this.bucket(target.bucket) : null;
    if (!bucket || !bucket.public) throw storageError(404, 'not_found', 'Object not found');
    const { rows } = await asService(this.pool, (c) =>
      c.query('select id, version, metadata from storage.objects where bucket_id = $1 and name = $2', [bucket.id, target.name]),
    );
    await this.sendObject(req, res, bucket.id, rows[0]);
  }

  async userRead(req, res, rest, who) {
    const target = splitPath(rest);
    if (!target) throw storageError(404, 'not_found', 'Object not found');
    const { rows } = await inTransaction(this.pool, who.role, who.claims, (c) =>
      c.query('select id, version, metadata from storage.objects where bucket_id = $1 and name = $2', [target.bucket, target.name]),
    );
    await this.sendObject(req, res, target.bucket, rows[0]);
  }

  async sendObject(req, res, bucket, row) {
    if (!row || !row.version) throw storageError(404, 'not_found', 'Object not found');
    const path = this.fileOf(bucket, row.id, row.version);
    const info = await stat(path).catch(() => null);
    if (!info) throw storageError(404, 'not_found', 'Object not found');
    res.writeHead(200, {
      'content-type': row.metadata?.mimetype ?? 'application/octet-stream',
      'content-length': info.size,
      'cache-control': row.metadata?.cacheControl ?? 'max-age=3600',
      'x-content-type-options': 'nosniff',
      // Uploaded files are shown, never run as pages of this service.
      'content-security-policy': "sandbox; default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'",
    });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    createReadStream(path).on('error', () => res.destroy()).pipe(res);
  }

  async remove(req, res, bucketName, who) {
    const raw = await readBody(req, JSON_LIMIT);
    let body;
    try {
      body = JSON.parse(raw.toString('utf8'));
    } catch {
      throw storageError(400, 'invalid_request', 'Body must be JSON');
    }
    const names = Array.isArray(body?.prefixes) ? body.prefixes.filter(validObjectName).slice(0, 1000) : null;
    if (!names) throw storageError(400, 'invalid_request', 'prefixes is required');
    const { rows } = await inTransaction(this.pool, who.role, who.claims, (c) =>
      c.query('delete from storage.objects where bucket_id = $1 and name = any($2::text[]) returning id, name, version, metadata', [bucketName, names]),
    );
    await Promise.all(rows.map((r) => (r.version ? rm(this.fileOf(bucketName, r.id, r.version), { force: true }) : null)));
    sendJson(res, 200, rows.map((r) => ({ name: r.name, id: r.id, bucket_id: bucketName, metadata: r.metadata })));
  }

  // For the account-deletion function: names under a prefix, and removal of rows and files, with the
  // service's own rights.
  async listAll(bucket, prefix) {
    const { rows } = await asService(this.pool, (c) =>
      c.query('select name from storage.objects where bucket_id = $1 and left(name, length($2)) = $2', [bucket, prefix]),
    );
    return rows.map((r) => r.name);
  }

  async removeAll(bucket, names) {
    if (!names.length) return;
    const { rows } = await asService(this.pool, (c) =>
      c.query('delete from storage.objects where bucket_id = $1 and name = any($2::text[]) returning id, version', [bucket, names]),
    );
    if (!BUCKET_RE.test(bucket)) return;
    await Promise.all(rows.map((r) => (r.version ? rm(this.fileOf(bucket, r.id, r.version), { force: true }) : null)));
  }
}
