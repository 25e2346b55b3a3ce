// Rows written as the JSON array PostgreSQL's json_agg makes of them, byte for byte, from their text form as
// they arrive. Building it here instead of in the database spares the server a type lookup for every value
// (json_agg of 240 buttons costs it about a millisecond); the pages get the same bytes either way.
//
// Only types whose JSON form follows from their text form alone are written here: uuid, text, varchar,
// booleans, integers, json and jsonb. Reads of other types (timestamps, numerics, arrays …) keep json_agg.

// Type names as the catalogue gives them (pg_type.typname); a domain has its own name and is not here.
export const JSON_READY_TYPES = new Set(['uuid', 'text', 'varchar', 'bool', 'int2', 'int4', 'int8', 'json', 'jsonb']);

// JSON.stringify escapes exactly what PostgreSQL's escape_json escapes (quote, backslash, control characters)
// in text that came from valid UTF-8; most values have none of these and are only wrapped in quotes, which is
// cheaper. Surrogates (never lone here) take the long way too.
const ESCAPED = /["\\\u0000-\u001f\ud800-\udfff]/;
const quoted = (v) => (ESCAPED.test(v) ? JSON.stringify(v) : `"${v}"`);
const uuid = (v) => `"${v}"`; // hex digits and dashes only
const verbatim = (v) => v;
const bool = (v) => (v === 't' ? 'true' : 'false');

// Type OID -> how a value of its text form is written.
const WRITERS = new Map([
  [2950, uuid], // uuid
  [25, quoted], // text
  [1043, quoted], // varchar
  [16, bool], // bool
  [21, verbatim], // int2
  [23, verbatim], // int4
  [20, verbatim], // int8
  [114, verbatim], // json
  [3802, verbatim], // jsonb
]);

// Collects the rows of one statement (fields as RowDescription gives them) into JSON text. Throws on a column
// of another type, or one not in text form, rather than write it differently from json_agg.
export class RowJson {
  constructor(fields) {
    this.keys = [];
    this.writers = [];
    for (const [i, f] of fields.entries()) {
      const write = f.format === 'text' || f.format === 0 ? WRITERS.get(f.dataTypeID) : undefined;
      if (!write) throw new Error(`columna ${f.name} de un tipo que no se escribe como JSON aquí (${f.dataTypeID})`);
      this.keys.push(`${i === 0 ? '{' : ','}${JSON.stringify(f.name)}:`);
      this.writers.push(write);
    }
    this.text = '[';
    this.count = 0;
  }

  add(values) {
    let row = this.count === 0 ? '' : ', \n ';
    for (let i = 0; i < values.length; i += 1) {
      const v = values[i];
      row += this.keys[i] + (v === null ? 'null' : this.writers[i](v));
    }
    this.text += values.length === 0 ? `${row}{}` : `${row}}`;
    this.count += 1;
  }

  finish() {
    return this.count === 0 ? '[]' : `${this.text}]`;
  }
}
