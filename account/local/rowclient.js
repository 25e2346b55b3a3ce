// The database client of the service: pg's own, except that its connection can hand over the rows of a
// statement as the bytes they arrived in rather than as one decoded string per value. RowJson then copies
// those bytes into the answer, which spares a decode and a re-encode of every value of a large read.
//
// A connection gives bytes only while its `rowBytes` is set, which Batch does for a statement that asked for
// its rows as JSON, from that statement's RowDescription until its rows end; every other message, and the
// rows of every other statement and query, are parsed by pg as usual. The parser is the one of the pg in use
// (resolved from pg itself), so the two cannot drift apart; the versions are pinned, and the statement-train
// tests go through this path.
import { createRequire } from 'node:module';
import pg from 'pg';

const pgRequire = createRequire(createRequire(import.meta.url).resolve('pg'));
const { Parser } = pgRequire('pg-protocol/dist/parser.js');

const DATA_ROW = 0x44; // 'D'

class RowsParser extends Parser {
  constructor(connection) {
    super();
    this.connection = connection;
  }

  // offset: first byte after the message's code and length; length counts itself (4 bytes).
  handlePacket(offset, code, length, bytes) {
    if (code === DATA_ROW && this.connection.rowBytes) {
      return { name: 'dataRow', bytes, start: offset, end: offset + length - 4 };
    }
    return super.handlePacket(offset, code, length, bytes);
  }
}

export class RowsClient extends pg.Client {
  constructor(config) {
    super(config);
    const connection = this.connection;
    connection.rowBytes = false;
    // As pg's own Connection.attachListeners, with the parser above. The bytes of a row are only valid
    // while its message is being handled: the parser reuses its buffer afterwards.
    connection.attachListeners = (stream) => {
      const parser = new RowsParser(connection);
      stream.on('data', (buffer) =>
        parser.parse(buffer, (msg) => {
          if (connection._emitMessage) connection.emit('message', msg);
          connection.emit(msg.name === 'error' ? 'errorMessage' : msg.name, msg);
        }),
      );
    };
  }
}
