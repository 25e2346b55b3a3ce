// The change feed: row changes of the published tables, captured by triggers into realtime.local_changes and
// announced by id with NOTIFY. Notifications arrive in commit order; each batch is read and removed in one
// transaction and handed on in that order.
import pg from 'pg';
import { asService } from './db.js';

const CHANNEL = 'realtime_local_changes';
const RETRY_MS = 1000;

export class ChangeFeed {
  constructor(config, pool, onChange) {
    this.config = config;
    this.pool = pool;
    this.onChange = onChange;
    this.pending = [];
    this.draining = null;
    this.client = null;
    this.stopped = false;
  }

  async start() {
    this.stopped = false;
    await this.connect();
  }

  async connect() {
    const client = new pg.Client();
    client.on('notification', (msg) => {
      if (msg.channel !== CHANNEL || !/^\d{1,19}$/.test(msg.payload ?? '')) return;
      this.pending.push(msg.payload);
      this.drain();
    });
    client.on('error', (err) => {
      this.config.log(`cambios: conexión perdida: ${err.message}`);
      this.reconnect(client);
    });
    client.on('end', () => this.reconnect(client));
    await client.connect();
    await client.query(`listen ${CHANNEL}`);
    this.client = client;
    // Whatever was captured while nobody listened has no subscriber left to receive it.
    await asService(this.pool, (c) => c.query('delete from realtime.local_changes')).catch(() => {});
  }

  reconnect(client) {
    if (this.stopped || client !== this.client) return;
    this.client = null;
    setTimeout(() => {
      if (!this.stopped) this.connect().catch((err) => {
        this.config.log(`cambios: no se pudo volver a escuchar: ${err.message}`);
        this.client = client;
        this.reconnect(client);
      });
    }, RETRY_MS).unref();
  }

  drain() {
    if (this.draining) return this.draining;
    this.draining = (async () => {
      while (this.pending.length) {
        const ids = this.pending.splice(0, 500);
        let rows = [];
        try {
          ({ rows } = await asService(this.pool, (c) =>
            c.query(
              `delete from realtime.local_changes where id = any($1::bigint[])
               returning id, schema_name, table_name, op, record, old_record, committed_at`,
              [ids],
            ),
          ));
        } catch (err) {
          this.config.log(`cambios: no se pudieron leer: ${err.message}`);
        }
        const order = new Map(ids.map((id, i) => [id, i]));
        rows.sort((a, b) => order.get(a.id) - order.get(b.id));
        for (const row of rows) {
          try {
            await this.onChange(row);
          } catch (err) {
            this.config.log(`cambios: no se pudo entregar un cambio: ${err.message}`);
          }
        }
      }
    })().finally(() => {
      this.draining = null;
    });
    return this.draining;
  }

  async stop() {
    this.stopped = true;
    const client = this.client;
    this.client = null;
    if (client) await client.end().catch(() => {});
  }
}
