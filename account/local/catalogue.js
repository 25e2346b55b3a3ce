// What tables and columns exist, read from PostgreSQL's own catalogue: every identifier that reaches SQL text
// is one of these names, never a string taken from a request.
import { asService } from './db.js';

const RELOAD_MIN_MS = 1000;

export class Catalogue {
  constructor(pool) {
    this.pool = pool;
    this.tables = new Map(); // "schema.table" -> { schema, name, columns: Map(name -> column), primaryKey, unique, rls }
    this.loadedAt = 0;
  }

  async load() {
    const rows = await asService(this.pool, async (c) => {
      const cols = await c.query(`
        select n.nspname as schema, c.relname as table, c.relrowsecurity as rls, a.attname as column,
               format_type(a.atttypid, a.atttypmod) as sql_type, t.typname as udt, a.attnotnull as not_null,
               a.atthasdef as has_default, a.attgenerated <> '' as generated, a.attnum as position
        from pg_class c
        join pg_namespace n on n.oid = c.relnamespace
        join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
        join pg_type t on t.oid = a.atttypid
        where n.nspname = 'public' and c.relkind in ('r', 'p', 'v')
        order by c.relname, a.attnum`);
      const keys = await c.query(`
        select n.nspname as schema, c.relname as table, k.contype as kind,
               array(select a.attname from unnest(k.conkey) with ordinality u(num, ord)
                     join pg_attribute a on a.attrelid = c.oid and a.attnum = u.num order by u.ord)::text[] as columns
        from pg_constraint k
        join pg_class c on c.oid = k.conrelid
        join pg_namespace n on n.oid = c.relnamespace
        where n.nspname = 'public' and k.contype in ('p', 'u')`);
      return { cols: cols.rows, keys: keys.rows };
    });
    const tables = new Map();
    for (const r of rows.cols) {
      const key = `${r.schema}.${r.table}`;
      if (!tables.has(key)) {
        tables.set(key, { schema: r.schema, name: r.table, rls: r.rls, columns: new Map(), primaryKey: [], unique: [] });
      }
      tables.get(key).columns.set(r.column, {
        name: r.column,
        sqlType: r.sql_type,
        udt: r.udt,
        notNull: r.not_null,
        hasDefault: r.has_default,
        generated: r.generated,
      });
    }
    for (const k of rows.keys) {
      const table = tables.get(`${k.schema}.${k.table}`);
      if (!table) continue;
      if (k.kind === 'p') table.primaryKey = k.columns;
      table.unique.push(k.columns);
    }
    this.tables = tables;
    this.loadedAt = Date.now();
  }

  // A table created after start-up is found after one reload; unknown names do not reload more than once a
  // second, so a stream of bad names cannot keep the catalogue busy.
  async table(schema, name) {
    const found = this.tables.get(`${schema}.${name}`);
    if (found || Date.now() - this.loadedAt < RELOAD_MIN_MS) return found ?? null;
    await this.load();
    return this.tables.get(`${schema}.${name}`) ?? null;
  }
}

export function quoteIdent(name) {
  return `"${String(name).replace(/"/g, '""')}"`;
}
