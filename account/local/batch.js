// Several statements sent to the database as one message train of the extended protocol: Parse (once per
// connection for a named statement), Bind, Describe and Execute for each, then a single Sync. Values travel
// only in Bind messages, as bound parameters. The server answers the whole train in one go, so the statements
// cost one round trip; and since a Sync ends the work before it, the statements run in one transaction
// (unless they open their own with begin), which commits at the Sync, or is rolled back there when a
// statement fails; the statements behind a failing one are skipped.
//
// Submitted with client.query(batch) on a connection that is not in pipeline mode. A statement with
// `rowsAsJson` has its rows answered as one row { body, n }: their JSON array as json_agg writes it, as a
// Buffer (see RowJson; needs a RowsClient connection), and how many there were. Resolves with one result
// ({ rows, rowCount }) per statement; rejects with the server's error, whose `statement` is the index of the
// failing statement and `results` those of the statements before it.
import Result from 'pg/lib/result.js';
import utils from 'pg/lib/utils.js';
import { RowJson } from './rowjson.js';

// Names of statements whose Parse may or may not have taken effect on a connection (its train failed at that
// statement): they are closed before being parsed again.
const unsure = new WeakMap(); // connection -> Set of statement names

// Trains name their statements apart from those of single queries on the same connection, whose driver keeps
// its own account of what it has parsed.
const trainName = (s) => (s.name ? `t${s.name}` : '');

export class Batch {
  constructor(statements) {
    this.statements = statements;
    this.results = [];
    this.current = null;
    this.json = null; // the rows of the current statement, when it asked for them as JSON text
    this.unreadable = null;
    this.callback = null;
    this.promise = new Promise((resolve, reject) => {
      this.callback = (err, results) => (err ? reject(err) : resolve(results));
    });
  }

  submit(connection) {
    this.connection = connection;
    const parsed = connection.parsedStatements;
    const doubtful = unsure.get(connection);
    const here = new Set(); // parsed by this train
    connection.stream.cork();
    try {
      for (const s of this.statements) {
        const name = trainName(s);
        if (!name || (parsed[name] !== s.text && !here.has(name))) {
          if (name && doubtful?.delete(name)) connection.close({ type: 'S', name });
          connection.parse({ name, text: s.text, types: [] });
          if (name) here.add(name);
        }
        connection.bind({ statement: name, values: s.values ?? [], valueMapper: utils.prepareValue });
        connection.describe({ type: 'P', name: '' });
        connection.execute({ portal: '', rows: 0 });
      }
      connection.sync();
    } finally {
      connection.stream.uncork();
    }
    return null;
  }

  // Marks the named statements before `upTo` as parsed on this connection, and the one at `upTo` (when the
  // train failed there) as uncertain.
  remember(upTo, failed) {
    const parsed = this.connection.parsedStatements;
    for (let i = 0; i < upTo; i += 1) {
      const name = trainName(this.statements[i]);
      if (name) parsed[name] = this.statements[i].text;
    }
    const at = this.statements[upTo];
    const name = at && trainName(at);
    if (failed && name && parsed[name] !== at.text) {
      if (!unsure.has(this.connection)) unsure.set(this.connection, new Set());
      unsure.get(this.connection).add(name);
    }
  }

  handleRowDescription(msg) {
    this.current = new Result();
    this.current.addFields(msg.fields);
    if (this.statements[this.results.length]?.rowsAsJson && !this.unreadable) {
      try {
        this.json = new RowJson(msg.fields);
        this.connection.rowBytes = true; // until the statement's rows end (see RowsClient)
      } catch (err) {
        this.unreadable = err;
      }
    }
  }

  handleDataRow(msg) {
    if (this.unreadable) return;
    try {
      if (!this.json) this.current.addRow(this.current.parseRow(msg.fields));
      else if (msg.bytes) this.json.add(msg.bytes, msg.start);
      else throw new Error('filas como JSON sin sus bytes: la conexión no es de RowsClient');
    } catch (err) {
      // Reported once the server is done with the train, so that the connection is not left mid-answer.
      this.unreadable = err;
    }
  }

  handleCommandComplete(msg) {
    this.connection.rowBytes = false;
    const result = this.current ?? new Result();
    result.addCommandComplete(msg);
    if (this.json) {
      result.rows = [{ body: this.json.finish(), n: this.json.count }];
      this.json = null;
    }
    this.results.push(result);
    this.current = null;
  }

  handleEmptyQuery() {
    this.results.push(new Result());
  }

  handleError(err) {
    if (this.connection) this.connection.rowBytes = false;
    const index = this.results.length;
    if (this.connection) this.remember(index, true);
    err.statement = index;
    err.results = this.results;
    this.callback(err);
  }

  handleReadyForQuery() {
    this.connection.rowBytes = false;
    this.remember(this.statements.length, false);
    if (this.unreadable) this.callback(this.unreadable);
    else this.callback(null, this.results);
  }

  // Never asked for: no statement of a train reads in pages or copies.
  handlePortalSuspended() {}

  handleCopyInResponse(connection) {
    connection.sendCopyFail('COPY is not part of a statement train');
  }

  handleCopyData() {}
}
