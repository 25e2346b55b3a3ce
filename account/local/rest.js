// The table routes (/rest/v1/<table>): the part of the PostgREST protocol the pinned client uses. Each request
// is one transaction as the caller, so row-level security decides every read and write. Names in the request
// are checked against the catalogue before they are quoted into SQL; every value is a bound parameter.
import { statement, transact } from './db.js';
import { quoteIdent } from './catalogue.js';
import { JSON_READY_TYPES } from './rowjson.js';
import { HttpError, bearerToken, readBody, sendJson } from './http.js';

const BODY_LIMIT = 8 * 1024 * 1024;
const MAX_ROWS_LIMIT = 1000000;
const MAX_ROW_SHAPES = 500;
const OPERATORS = new Set(['eq', 'neq', 'gt', 'gte', 'lt', 'lte', 'like', 'ilike', 'is', 'in']);
const COMPARISON = { eq: '=', neq: '<>', gt: '>', gte: '>=', lt: '<', lte: '<=' };
const RESERVED = new Set(['select', 'order', 'limit', 'offset', 'columns', 'on_conflict']);

function restError(status, code, message, details = null, hint = null) {
  return new HttpError(status, { code, message, details, hint });
}

const invalidBody = () => restError(400, 'PGRST102', 'Empty or invalid json');

// PostgreSQL's error classes mapped to the statuses PostgREST gives them.
export function pgErrorToHttp(err, role) {
  const code = err.code ?? '';
  let status = 400;
  if (code === '42501') status = role === 'anon' ? 401 : 403;
  else if (code === '23505' || code === '23503') status = 409;
  else if (code === '42P01' || code === '42883') status = 404;
  else if (code === '57014') status = 504;
  else if (code === '40001' || code === '40P01') status = 503;
  else if (code.startsWith('08') || code.startsWith('53') || code.startsWith('XX') || code === '') status = 500;
  return restError(status, code, err.message, err.detail ?? null, err.hint ?? null);
}

export function parsePrefer(header) {
  const prefer = {};
  for (const part of String(header ?? '').split(',')) {
    const [key, value] = part.trim().split('=');
    if (key && value) prefer[key.trim()] = value.trim();
  }
  return prefer;
}

// Splits a comma-separated list in which items may be double-quoted (with backslash escapes).
export function splitList(text) {
  const items = [];
  let current = '';
  let quoted = false;
  let wasQuoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (quoted) {
      if (ch === '\\' && i + 1 < text.length) current += text[(i += 1)];
      else if (ch === '"') quoted = false;
      else current += ch;
    } else if (ch === '"') {
      quoted = true;
      wasQuoted = true;
    } else if (ch === ',') {
      items.push({ value: current, quoted: wasQuoted });
      current = '';
      wasQuoted = false;
    } else {
      current += ch;
    }
  }
  if (quoted) throw restError(400, 'PGRST100', `"failed to parse list" (${text})`);
  items.push({ value: current, quoted: wasQuoted });
  return items;
}

export function parseFilter(raw) {
  let text = raw;
  let negate = false;
  if (text.startsWith('not.')) {
    negate = true;
    text = text.slice(4);
  }
  const dot = text.indexOf('.');
  const op = dot < 0 ? text : text.slice(0, dot);
  if (dot < 0 || !OPERATORS.has(op)) {
    throw restError(400, 'PGRST100', `"failed to parse filter (${raw})"`, `unexpected operator in ${raw}`);
  }
  const operand = text.slice(dot + 1);
  if (op === 'in') {
    if (!operand.startsWith('(') || !operand.endsWith(')')) {
      throw restError(400, 'PGRST100', `"failed to parse filter (${raw})"`, 'a list must be written (a,b,c)');
    }
    const inner = operand.slice(1, -1);
    const values = inner === '' ? [] : splitList(inner).map((item) => item.value);
    return { op, negate, values };
  }
  if (op === 'is' && !['null', 'true', 'false', 'unknown'].includes(operand.toLowerCase())) {
    throw restError(400, 'PGRST100', `"failed to parse filter (${raw})"`, 'is takes null, true, false or unknown');
  }
  return { op, negate, value: operand };
}

export function parseSelect(text, table) {
  if (text === null || text.trim() === '' || text.trim() === '*') return null;
  return splitList(text.replace(/\s+/g, '')).map(({ value }) => {
    if (value === '*') return '*';
    const column = table.columns.get(value);
    if (!column) throw restError(400, '42703', `column ${table.name}.${value} does not exist`);
    return column.name;
  });
}

export function parseOrder(text, table) {
  if (!text) return [];
  return splitList(text).map(({ value }) => {
    const [name, ...mods] = value.trim().split('.');
    if (!table.columns.has(name)) throw restError(400, '42703', `column ${table.name}.${name} does not exist`);
    let direction = 'asc';
    let nulls = null;
    for (const m of mods) {
      if (m === 'asc' || m === 'desc') direction = m;
      else if (m === 'nullsfirst' || m === 'nullslast') nulls = m === 'nullsfirst' ? 'nulls first' : 'nulls last';
      else throw restError(400, 'PGRST100', `"failed to parse order (${value})"`);
    }
    return `_t.${quoteIdent(name)} ${direction}${nulls ? ` ${nulls}` : ''}`;
  });
}

function parseCount(value, name) {
  if (value === null) return null;
  if (!/^\d{1,9}$/.test(value) || Number(value) > MAX_ROWS_LIMIT) {
    throw restError(400, 'PGRST100', `"failed to parse ${name} (${value})"`);
  }
  return Number(value);
}

// Builds the WHERE clause of the request's filters, pushing each value into `params`.
export function buildWhere(searchParams, table, params) {
  const clauses = [];
  for (const [key, raw] of searchParams) {
    if (RESERVED.has(key)) continue;
    const column = table.columns.get(key);
    if (!column) throw restError(400, '42703', `column ${table.name}.${key} does not exist`);
    const f = parseFilter(raw);
    const col = `_t.${quoteIdent(column.name)}`;
    let sql;
    if (f.op === 'in') {
      params.push(f.values);
      sql = `${col} = any(cast($${params.length} as ${column.sqlType}[]))`;
    } else if (f.op === 'is') {
      sql = `${col} is ${f.value.toLowerCase()}`;
    } else if (f.op === 'like' || f.op === 'ilike') {
      params.push(f.value.replace(/\*/g, '%'));
      sql = `${col}::text ${f.op} $${params.length}`;
    } else {
      params.push(f.value);
      sql = `${col} ${COMPARISON[f.op]} cast($${params.length} as ${column.sqlType})`;
    }
    clauses.push(f.negate ? `not (${sql})` : sql);
  }
  return clauses.length ? `where ${clauses.join(' and ')}` : '';
}

function wantsObject(req) {
  return String(req.headers.accept ?? '').startsWith('application/vnd.pgrst.object+json');
}

function checkProfile(req) {
  const read = req.method === 'GET' || req.method === 'HEAD';
  const profile = req.headers[read ? 'accept-profile' : 'content-profile'];
  if (profile !== undefined && profile !== 'public') {
    throw restError(406, 'PGRST106', 'The schema must be one of the following: public');
  }
}

function projection(select) {
  return select === null || select.includes('*') ? '_w.*' : select.map((c) => `_w.${quoteIdent(c)}`).join(', ');
}

// One row always: the written rows as JSON (unless the caller wants none back) and how many there were,
// which is also kept in the transaction for SINGLE_ROW_GUARD.
function summary(minimal, select) {
  const body = minimal
    ? `'[]'`
    : `(select coalesce(json_agg(_p), '[]'::json)::text from (select ${projection(select)} from _w) _p)`;
  return `select ${body} as body, _c.n, set_config('${WRITTEN_ROWS}', _c.n::text, true) as _kept
          from (select count(*) as n from _w) _c`;
}

// A write answered as one object is undone unless it touched exactly one row. The decision has to be taken
// in the same round trip as the write, so it is a last statement that fails (division by zero) when the count
// the write kept is not 1: a failing statement has the whole transaction rolled back.
const WRITTEN_ROWS = 'quorvane.written_rows';
const SINGLE_ROW_GUARD = `select 1 / (current_setting('${WRITTEN_ROWS}') = '1')::int as single`;

export class Rest {
  constructor(config, pool, catalogue, identity) {
    this.config = config;
    this.pool = pool;
    this.catalogue = catalogue;
    this.identity = identity;
  }

  async handle(req, res, url, path) {
    let name;
    try {
      name = decodeURIComponent(path.replace(/^\//, ''));
    } catch {
      throw restError(404, 'PGRST205', 'Could not find the table in the schema cache');
    }
    if (name.startsWith('rpc/')) {
      throw restError(404, 'PGRST202', `Could not find the function public.${name.slice(4)} in the schema cache`);
    }
    checkProfile(req);
    const who = await this.identity.resolve(bearerToken(req));
    if (who.error) {
      const message = { expired: 'JWT expired', ended: 'Session not found' }[who.error] ?? 'JWT could not be decoded';
      throw restError(401, who.error === 'expired' ? 'PGRST303' : 'PGRST301', message);
    }
    const table = name && !name.includes('/') ? await this.catalogue.table('public', name) : null;
    if (!table) {
      throw restError(404, 'PGRST205', `Could not find the table 'public.${name}' in the schema cache`);
    }
    const prefer = parsePrefer(req.headers.prefer);
    const plan = { req, url, table, prefer, who, object: wantsObject(req) };
    const handlers = { GET: 'read', HEAD: 'read', POST: 'insert', PATCH: 'update', DELETE: 'remove' };
    const method = handlers[req.method];
    if (!method) throw restError(405, 'PGRST117', `Unsupported HTTP method: ${req.method}`);
    if (req.method === 'POST' || req.method === 'PATCH') plan.body = await this.readRows(req, req.method === 'PATCH');
    await this[method](res, plan);
  }

  async readRows(req, single) {
    const raw = await readBody(req, BODY_LIMIT);
    let body;
    try {
      body = JSON.parse(raw.toString('utf8'));
    } catch {
      throw invalidBody();
    }
    const isRow = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
    if (single ? !isRow(body) : !(isRow(body) || (Array.isArray(body) && body.every(isRow)))) throw invalidBody();
    return body;
  }

  // Runs the statement in the caller's transaction, in one round trip to the database, and answers in the
  // client's shape.
  async run(res, plan, sql, params, { status, countSql, write, rowsAsJson = false }) {
    const { who, prefer, object } = plan;
    const statements = [{ ...statement(sql, params), rowsAsJson }];
    if (countSql) statements.push(statement(countSql.sql, countSql.params));
    const guarded = write && object;
    if (guarded) statements.push(statement(SINGLE_ROW_GUARD, []));
    let outcome;
    try {
      const [main, count] = await transact(this.pool, who.role, who.claims, statements, prefer.tx === 'rollback' ? 'rollback' : 'commit');
      outcome = { body: main.rows[0].body, n: Number(main.rows[0].n) };
      if (countSql) outcome.total = Number(count.rows[0].total);
      if (object && outcome.n !== 1) outcome.refused = true;
    } catch (err) {
      if (guarded && err.statement === statements.length - 1 && err.code === '22012') {
        outcome = { n: Number(err.results[0].rows[0].n), refused: true };
      } else if (!err.code) {
        throw err;
      } else {
        throw pgErrorToHttp(err, who.role);
      }
    }
    if (outcome.refused) {
      throw restError(406, 'PGRST116', 'JSON object requested, multiple (or no) rows returned', `The result contains ${outcome.n} rows`);
    }
    const counted = prefer.count && ['exact', 'planned', 'estimated'].includes(prefer.count);
    const total = outcome.total ?? (counted && write ? outcome.n : null);
    const offset = plan.offset ?? 0;
    const range = write || outcome.n === 0 ? '*' : `${offset}-${offset + outcome.n - 1}`;
    const headers = {
      'content-range': `${range}/${total ?? '*'}`,
      'content-type': 'application/json; charset=utf-8',
    };
    const minimal = write && prefer.return !== 'representation';
    if (minimal || plan.req.method === 'HEAD') {
      res.writeHead(write ? (status === 201 ? 201 : 204) : 200, { 'content-range': headers['content-range'] });
      res.end();
      return;
    }
    // Text from json_agg, bytes from RowJson. Text is encoded once: written as text, it would be measured,
    // then copied behind the headers, then encoded.
    let body = outcome.body;
    if (object) body = JSON.stringify(JSON.parse(String(body))[0]);
    if (typeof body === 'string') body = Buffer.from(body);
    res.writeHead(status, { ...headers, 'content-length': body.length });
    res.end(body);
  }

  async read(res, plan) {
    const { url, table, prefer } = plan;
    const params = [];
    const select = parseSelect(url.searchParams.get('select'), table);
    const where = buildWhere(url.searchParams, table, params);
    const order = parseOrder(url.searchParams.get('order'), table);
    const limit = parseCount(url.searchParams.get('limit'), 'limit');
    const offset = parseCount(url.searchParams.get('offset'), 'offset');
    plan.offset = offset ?? 0;
    const from = `from public.${quoteIdent(table.name)} as _t ${where}`;
    let tail = order.length ? ` order by ${order.join(', ')}` : '';
    const pageParams = [...params];
    if (limit !== null) tail += ` limit ${(pageParams.push(limit), `$${pageParams.length}`)}`;
    if (offset !== null) tail += ` offset ${(pageParams.push(offset), `$${pageParams.length}`)}`;
    const all = select === null || select.includes('*');
    const rows = `select ${all ? '_t.*' : select.map((c) => `_t.${quoteIdent(c)}`).join(', ')} ${from}${tail}`;
    // Rows of plain types come as they are and are written as JSON here (RowJson); others go through json_agg.
    const plain = [...(all ? table.columns.values() : select.map((c) => table.columns.get(c)))]
      .every((c) => JSON_READY_TYPES.has(c.udt));
    const sql = plain ? rows : `select coalesce(json_agg(_w), '[]'::json)::text as body, count(*) as n from (${rows}) _w`;
    const countSql = prefer.count ? { sql: `select count(*) as total ${from}`, params } : null;
    await this.run(res, plan, sql, pageParams, { status: 200, countSql, write: false, rowsAsJson: plain });
  }

  insertColumns(plan, rows) {
    const { url, table } = plan;
    const listed = url.searchParams.get('columns');
    const names = listed !== null
      ? splitList(listed).map((i) => i.value.trim())
      : [...new Set(rows.flatMap((r) => Object.keys(r)))];
    for (const n of names) {
      const column = table.columns.get(n);
      if (!column) throw restError(400, 'PGRST204', `Could not find the '${n}' column of '${table.name}' in the schema cache`);
      if (column.generated) throw restError(400, '428C9', `cannot insert a non-DEFAULT value into column "${n}"`);
    }
    return names;
  }

  async insert(res, plan) {
    const { url, table, prefer } = plan;
    const rows = Array.isArray(plan.body) ? plan.body : [plan.body];
    const names = this.insertColumns(plan, rows);
    const select = parseSelect(url.searchParams.get('select'), table);
    const minimal = prefer.return !== 'representation';
    const tableSql = `public.${quoteIdent(table.name)}`;
    let conflict = '';
    if (prefer.resolution === 'merge-duplicates' || prefer.resolution === 'ignore-duplicates') {
      const target = url.searchParams.get('on_conflict');
      const keys = target ? splitList(target).map((i) => i.value.trim()) : table.primaryKey;
      for (const k of keys) {
        if (!table.columns.has(k)) throw restError(400, '42703', `column ${table.name}.${k} does not exist`);
      }
      if (keys.length === 0) throw restError(400, '42P10', 'no unique or exclusion constraint matches the ON CONFLICT columns');
      const updates = names.filter((n) => !keys.includes(n));
      const set = (updates.length ? updates : [keys[0]]).map((n) => `${quoteIdent(n)} = excluded.${quoteIdent(n)}`);
      conflict = prefer.resolution === 'ignore-duplicates'
        ? ` on conflict (${keys.map(quoteIdent).join(', ')}) do nothing`
        : ` on conflict (${keys.map(quoteIdent).join(', ')}) do update set ${set.join(', ')}`;
    }
    if (rows.length === 0) {
      sendJson(res, 201, minimal ? undefined : []);
      return;
    }
    // Rows that leave out some of the listed columns get NULL there, or the column default with
    // "missing=default"; the defaults need one statement per row shape.
    const uniform = rows.every((r) => names.every((n) => n in r));
    const groups = names.length > 0 && (uniform || prefer.missing !== 'default')
      ? [{ names, rows }]
      : rows.map((r) => ({ names: names.filter((n) => n in r), rows: [r] }));
    if (groups.length > MAX_ROW_SHAPES) {
      throw restError(400, 'PGRST102', `At most ${MAX_ROW_SHAPES} rows with missing columns can take defaults in one request`);
    }
    const returning = minimal ? 'returning 1' : 'returning _t.*';
    const params = [];
    const ctes = groups.map((g, i) => {
      let text;
      if (g.names.length) {
        params.push(JSON.stringify(g.rows));
        const cols = g.names.map(quoteIdent).join(', ');
        text = `insert into ${tableSql} as _t (${cols}) select ${cols}
                from json_populate_recordset(null::${tableSql}, $${params.length}::json)${conflict} ${returning}`;
      } else {
        text = `insert into ${tableSql} as _t default values${conflict} ${returning}`;
      }
      return `_i${i} as (${text})`;
    });
    const union = groups.map((_, i) => `select * from _i${i}`).join(' union all ');
    const sql = `with ${ctes.join(', ')}, _w as (${union}) ${summary(minimal, select)}`;
    await this.run(res, plan, sql, params, { status: 201, write: true });
  }

  async update(res, plan) {
    const { url, table, prefer, body } = plan;
    const names = Object.keys(body);
    if (names.length === 0) throw invalidBody();
    for (const n of names) {
      const column = table.columns.get(n);
      if (!column) throw restError(400, 'PGRST204', `Could not find the '${n}' column of '${table.name}' in the schema cache`);
    }
    const params = [JSON.stringify(body)];
    const where = buildWhere(url.searchParams, table, params);
    const select = parseSelect(url.searchParams.get('select'), table);
    const minimal = prefer.return !== 'representation';
    const tableSql = `public.${quoteIdent(table.name)}`;
    const set = names.map((n) => `${quoteIdent(n)} = _b.${quoteIdent(n)}`).join(', ');
    const sql = `with _w as (update ${tableSql} as _t set ${set} from json_populate_record(null::${tableSql}, $1::json) as _b
                   ${where} ${minimal ? 'returning 1' : 'returning _t.*'}) ${summary(minimal, select)}`;
    await this.run(res, plan, sql, params, { status: 200, write: true });
  }

  async remove(res, plan) {
    const { url, table, prefer } = plan;
    const params = [];
    const where = buildWhere(url.searchParams, table, params);
    const select = parseSelect(url.searchParams.get('select'), table);
    const minimal = prefer.return !== 'representation';
    const sql = `with _w as (delete from public.${quoteIdent(table.name)} as _t ${where}
                   ${minimal ? 'returning 1' : 'returning _t.*'}) ${summary(minimal, select)}`;
    await this.run(res, plan, sql, params, { status: 200, write: true });
  }
}
