// Functions (/functions/v1/<name>): the delete-account handler, the same code the hosted runtime runs, given
// dependencies built over this service's database and storage folder.
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';
import { asService } from './db.js';
import { HttpError, readBody } from './http.js';

const BODY_LIMIT = 64 * 1024;

export class Functions {
  constructor(config, pool, identity, storage) {
    this.config = config;
    this.pool = pool;
    this.identity = identity;
    this.storage = storage;
    this.handlers = new Map();
  }

  async load() {
    const file = join(this.config.functionsDir, 'delete-account', 'handler.js');
    const module = await import(pathToFileURL(file).href);
    this.handlers.set('delete-account', module.handle);
  }

  deps() {
    return {
      verifyUser: async (token) => {
        const who = await this.identity.resolve(token);
        if (who.error || who.role !== 'authenticated') return null;
        return { id: who.claims.sub };
      },
      listObjects: (bucket, folder) => this.storage.listAll(bucket, folder.endsWith('/') ? folder : `${folder}/`),
      removeObjects: (bucket, names) => this.storage.removeAll(bucket, names),
      deleteUser: async (userId) => {
        const ended = await asService(this.pool, async (c) => {
          const { rows } = await c.query('select id from auth.sessions where user_id = $1::uuid', [userId]);
          await c.query('delete from auth.users where id = $1::uuid', [userId]);
          return rows.map((r) => r.id);
        });
        this.identity.forget(ended);
      },
    };
  }

  async handle(req, res, url, path, cors) {
    const name = path.replace(/^\//, '');
    const handler = this.handlers.get(name);
    if (!handler) throw new HttpError(404, { message: 'Function not found' });
    const body = req.method === 'GET' || req.method === 'HEAD' ? undefined : await readBody(req, BODY_LIMIT);
    const headers = new Headers();
    for (const [k, v] of Object.entries(req.headers)) if (typeof v === 'string') headers.set(k, v);
    const request = new Request(`http://127.0.0.1${url.pathname}${url.search}`, { method: req.method, headers, body });
    const response = await handler(request, this.deps());
    const out = Buffer.from(await response.arrayBuffer());
    const answer = { ...Object.fromEntries(response.headers), ...cors, 'content-length': out.length };
    res.writeHead(response.status, answer);
    res.end(out);
  }
}
