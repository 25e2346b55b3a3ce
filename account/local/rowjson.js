// Rows written as the JSON array PostgreSQL's json_agg makes of them, byte for byte, from the bytes of their
// text form as they arrive (see RowsClient). Building it here instead of in the database spares the server a
// type lookup for every value (json_agg of 240 buttons costs it about a millisecond); the pages get the same
// bytes either way.
//
// Only types whose JSON form follows from their text form alone are written here: uuid, text, varchar,
// booleans, integers, json and jsonb. Reads of other types (timestamps, numerics, arrays …) keep json_agg.

// Type names as the catalogue gives them (pg_type.typname); a domain has its own name and is not here.
export const JSON_READY_TYPES = new Set(['uuid', 'text', 'varchar', 'bool', 'int2', 'int4', 'int8', 'json', 'jsonb']);

const VERBATIM = 0; // integers, json, jsonb: their text is their JSON
const QUOTED = 1; // uuid: hex digits and dashes, only quoted
const ESCAPED = 2; // text, varchar: quoted and escaped as escape_json does
const BOOL = 3; // 't' / 'f'

// Type OID -> how a value is written.
const KINDS = new Map([
  [2950, QUOTED], // uuid
  [25, ESCAPED], // text
  [1043, ESCAPED], // varchar
  [16, BOOL], // bool
  [21, VERBATIM], // int2
  [23, VERBATIM], // int4
  [20, VERBATIM], // int8
  [114, VERBATIM], // json
  [3802, VERBATIM], // jsonb
]);

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const SHORT = 48; // values up to this many bytes are copied byte by byte, longer ones by Buffer.copy
const NULL = Buffer.from('null');
const TRUE = Buffer.from('true');
const FALSE = Buffer.from('false');
const SEPARATOR = Buffer.from(', \n '); // json_agg's, between two rows

// Answers are built in a buffer that is used again by later answers (reads run side by side, so a few), and
// copied out at their exact size: a large read then allocates its answer once, and not every doubling of it,
// which spares the service collections of memory. Buffers beyond SPARE_MAX are not kept.
const spares = [];
const SPARES = 4;
const SPARE_MAX = 1 << 20;

// Collects the rows of one statement (fields as RowDescription gives them) into JSON. Throws on a column of
// another type, or one not in text form, rather than write it differently from json_agg.
export class RowJson {
  constructor(fields) {
    this.kinds = [];
    this.keys = [];
    for (const [i, f] of fields.entries()) {
      const kind = f.format === 'text' || f.format === 0 ? KINDS.get(f.dataTypeID) : undefined;
      if (kind === undefined) {
        throw new Error(`columna ${f.name} de un tipo que no se escribe como JSON aquí (${f.dataTypeID})`);
      }
      this.kinds.push(kind);
      this.keys.push(Buffer.from(`${i === 0 ? '{' : ','}${JSON.stringify(f.name)}:`));
    }
    this.out = spares.pop() ?? Buffer.allocUnsafe(65536);
    this.length = 0;
    this.count = 0;
    this.byte(0x5b); // [
  }

  // One DataRow message's body: a 16-bit field count, then per field a 32-bit length (-1: null) and its bytes.
  add(bytes, start) {
    if (this.count > 0) this.copy(SEPARATOR, 0, SEPARATOR.length);
    const fields = bytes.readInt16BE(start);
    let at = start + 2;
    if (fields === 0) this.byte(0x7b); // {
    for (let i = 0; i < fields; i += 1) {
      const size = bytes.readInt32BE(at);
      at += 4;
      this.copy(this.keys[i], 0, this.keys[i].length);
      if (size < 0) {
        this.copy(NULL, 0, NULL.length);
        continue;
      }
      const end = at + size;
      const kind = this.kinds[i];
      if (kind === VERBATIM) this.copy(bytes, at, end);
      else if (kind === BOOL) this.copy(bytes[at] === 0x74 ? TRUE : FALSE, 0, bytes[at] === 0x74 ? 4 : 5);
      else if (kind === QUOTED || plain(bytes, at, end)) {
        this.byte(QUOTE);
        this.copy(bytes, at, end);
        this.byte(QUOTE);
      } else {
        // JSON.stringify escapes exactly what escape_json escapes (quote, backslash, control characters) in
        // text that came from valid UTF-8, which PostgreSQL guarantees.
        const text = JSON.stringify(bytes.toString('utf8', at, end));
        this.reserve(Buffer.byteLength(text));
        this.length += this.out.write(text, this.length);
      }
      at = end;
    }
    this.byte(0x7d); // }
    this.count += 1;
  }

  // The array, in a buffer of its own. Only the bytes written here are copied out of the building buffer.
  finish() {
    this.byte(0x5d); // ]
    const body = Buffer.allocUnsafe(this.length);
    this.out.copy(body, 0, 0, this.length);
    if (spares.length < SPARES && this.out.length <= SPARE_MAX) spares.push(this.out);
    this.out = null;
    return body;
  }

  reserve(n) {
    if (this.length + n <= this.out.length) return;
    const grown = Buffer.allocUnsafe(Math.max(this.out.length * 2, this.length + n));
    this.out.copy(grown, 0, 0, this.length);
    this.out = grown;
  }

  byte(b) {
    this.reserve(1);
    this.out[this.length] = b;
    this.length += 1;
  }

  copy(from, start, end) {
    const n = end - start;
    this.reserve(n);
    if (n > SHORT) {
      from.copy(this.out, this.length, start, end);
      this.length += n;
      return;
    }
    const out = this.out;
    let j = this.length;
    for (let i = start; i < end; i += 1) out[j++] = from[i];
    this.length = j;
  }
}

// Nothing that escape_json would escape: no quote, backslash or control character.
function plain(bytes, start, end) {
  for (let i = start; i < end; i += 1) {
    const b = bytes[i];
    if (b < 0x20 || b === QUOTE || b === BACKSLASH) return false;
  }
  return true;
}
