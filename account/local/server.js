// The HTTP front door: CORS, the API key, routing to auth, tables, storage, functions and realtime, and one
// rule for failures: every bad request gets a status and a JSON body, and nothing a request does can stop
// the service.
import http from 'node:http';
import { Auth } from './auth.js';
import { Catalogue } from './catalogue.js';
import { ChangeFeed } from './changes.js';
import { createPool } from './db.js';
import { Functions } from './functions.js';
import { HttpError, corsHeaders, sendJson } from './http.js';
import { Identity } from './identity.js';
import { Realtime } from './realtime.js';
import { Rest } from './rest.js';
import { Storage } from './storage.js';

const HEADERS_TIMEOUT_MS = 20000;
const REQUEST_TIMEOUT_MS = 60000;

export async function startService(config) {
  const pool = createPool(config);
  const catalogue = new Catalogue(pool);
  await catalogue.load();
  const identity = new Identity(config, pool);
  const auth = new Auth(config, pool, identity);
  const rest = new Rest(config, pool, catalogue, identity);
  const storage = new Storage(config, pool, identity);
  const functions = new Functions(config, pool, identity, storage);
  await functions.load().catch((err) => config.log(`funciones: no se pudo cargar delete-account: ${err.message}`));
  const realtime = new Realtime(config, pool, catalogue, identity);
  await realtime.loadPublication();
  const feed = new ChangeFeed(config, pool, (change) => realtime.deliverChange(change));
  await feed.start();

  const areas = [
    ['/auth/v1', (req, res, url, path) => auth.handle(req, res, url, path)],
    ['/rest/v1', (req, res, url, path) => rest.handle(req, res, url, path)],
    ['/storage/v1', (req, res, url, path) => storage.handle(req, res, url, path)],
    ['/functions/v1', (req, res, url, path, cors) => functions.handle(req, res, url, path, cors)],
    ['/realtime/v1/api/broadcast', (req, res) => realtime.httpBroadcast(req, res)],
  ];

  async function route(req, res) {
    const cors = corsHeaders(req, config.corsOrigins);
    for (const [name, value] of Object.entries(cors)) res.setHeader(name, value);
    let url;
    try {
      url = new URL(req.url, 'http://service.invalid');
    } catch {
      throw new HttpError(400, { message: 'Invalid request address' });
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { 'content-length': 0 });
      res.end();
      return;
    }
    const area = areas.find(([prefix]) => url.pathname === prefix || url.pathname.startsWith(`${prefix}/`));
    if (!area) throw new HttpError(404, { message: 'Not found' });
    const [prefix, handler] = area;
    // The sign-in page and public files are opened by browsers without the key; every API call carries it.
    const open = url.pathname.startsWith('/auth/v1/authorize') || url.pathname.startsWith('/auth/v1/verify') ||
      url.pathname.startsWith('/storage/v1/object/public/') || url.pathname === '/auth/v1/health';
    if (!open) checkApiKey(req, url);
    await handler(req, res, url, url.pathname.slice(prefix.length) || '/', cors);
  }

  function checkApiKey(req, url) {
    const key = req.headers.apikey ?? url.searchParams.get('apikey');
    if (!key && !req.headers.authorization) {
      throw new HttpError(401, { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' });
    }
    if (config.publishableKey && key !== config.publishableKey) {
      throw new HttpError(401, { message: 'Invalid API key', hint: 'Double check your Supabase `anon` or `service_role` API key.' });
    }
  }

  const server = http.createServer((req, res) => {
    route(req, res).catch((err) => {
      if (err instanceof HttpError) {
        sendJson(res, err.status, err.body, err.headers);
      } else if (err?.code === 'ECONNRESET' || err?.code === 'ERR_STREAM_PREMATURE_CLOSE') {
        res.destroy();
      } else {
        // The cause is logged for the operator without the request's query or headers, which may carry
        // codes and tokens.
        config.log(`petición fallida: ${req.method} ${String(req.url).split('?')[0].slice(0, 200)}: ${err?.code ?? ''} ${err?.message ?? err}`);
        sendJson(res, 500, { code: 'internal_error', message: 'Error interno del servicio de cuentas' });
      }
    });
  });
  server.headersTimeout = HEADERS_TIMEOUT_MS;
  server.requestTimeout = REQUEST_TIMEOUT_MS;
  server.on('clientError', (err, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nconnection: close\r\ncontent-length: 0\r\n\r\n');
    else socket.destroy();
  });
  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => socket.destroy());
    let url = null;
    try {
      url = new URL(req.url, 'http://service.invalid');
    } catch {
      // answered below as not found
    }
    if (url?.pathname !== '/realtime/v1/websocket') {
      socket.end('HTTP/1.1 404 Not Found\r\nconnection: close\r\ncontent-length: 0\r\n\r\n');
      return;
    }
    realtime.upgrade(req, socket, head, url);
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(config.port, config.host, resolve);
  });

  return {
    server,
    port: server.address().port,
    async stop() {
      realtime.close();
      await new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      });
      await feed.stop();
      await pool.end();
    },
  };
}
