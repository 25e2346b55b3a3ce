// Who is calling: the bearer token of a request (or of a realtime join) turned into a role and claims.
import { looksLikeJwt, verifyJwt } from './jwt.js';
import { statement, transact } from './db.js';

const SESSION_CHECK_MS = 5000;
const VERIFIED_LIMIT = 10000;

export class Identity {
  constructor(config, pool) {
    this.config = config;
    this.pool = pool;
    this.sessions = new Map(); // session id -> time of the last successful check
    this.verified = new Map(); // token -> its claims, once its signature has been checked
  }

  // The signature of a token is checked once: its claims are kept (by the whole token, so nothing of it goes
  // unchecked) and only the expiry is looked at again. Tokens that fail are not kept.
  verify(token) {
    const claims = this.verified.get(token);
    if (claims) {
      if (claims.exp > Math.floor(Date.now() / 1000)) return { claims };
      this.verified.delete(token);
    }
    const checked = verifyJwt(token, this.config.jwtSecret);
    if (checked.claims) {
      if (this.verified.size >= VERIFIED_LIMIT) this.verified.clear();
      this.verified.set(token, Object.freeze(checked.claims));
    }
    return checked;
  }

  // { role: 'anon' } for the publishable key, { role: 'authenticated', claims } for a valid access token,
  // { error: 'invalid' | 'expired' | 'ended' } otherwise.
  async resolve(token) {
    if (!token || !looksLikeJwt(token)) return { role: 'anon', claims: { role: 'anon' } };
    const { claims, error } = this.verify(token);
    if (error) return { error };
    // Only the service hands out tokens, and only for signed-in users: no token may raise itself to the
    // service's own role.
    if (claims.role === 'anon') return { role: 'anon', claims };
    if (claims.role !== 'authenticated' || typeof claims.sub !== 'string' || typeof claims.session_id !== 'string') {
      return { error: 'invalid' };
    }
    if (!(await this.sessionAlive(claims.session_id, claims.sub))) return { error: 'ended' };
    return { role: 'authenticated', claims };
  }

  // One round trip to the database (a look-up in its own transaction would take four).
  async sessionAlive(sessionId, userId) {
    const checked = this.sessions.get(sessionId);
    if (checked && Date.now() - checked < SESSION_CHECK_MS) return true;
    const [{ rows }] = await transact(this.pool, 'service_role', { role: 'service_role' }, [
      statement('select 1 from auth.sessions where id::text = $1 and user_id::text = $2', [sessionId, userId]),
    ]);
    if (rows.length === 0) {
      this.sessions.delete(sessionId);
      return false;
    }
    if (this.sessions.size > 10000) this.sessions.clear();
    this.sessions.set(sessionId, Date.now());
    return true;
  }

  forget(sessionIds) {
    for (const id of sessionIds) this.sessions.delete(id);
  }

  forgetAll() {
    this.sessions.clear();
  }
}
