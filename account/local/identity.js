// Who is calling: the bearer token of a request (or of a realtime join) turned into a role and claims.
import { looksLikeJwt, verifyJwt } from './jwt.js';
import { asService } from './db.js';

const SESSION_CHECK_MS = 5000;

export class Identity {
  constructor(config, pool) {
    this.config = config;
    this.pool = pool;
    this.sessions = new Map(); // session id -> time of the last successful check
  }

  // { role: 'anon' } for the publishable key, { role: 'authenticated', claims } for a valid access token,
  // { error: 'invalid' | 'expired' | 'ended' } otherwise.
  async resolve(token) {
    if (!token || !looksLikeJwt(token)) return { role: 'anon', claims: { role: 'anon' } };
    const { claims, error } = verifyJwt(token, this.config.jwtSecret);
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

  async sessionAlive(sessionId, userId) {
    const checked = this.sessions.get(sessionId);
    if (checked && Date.now() - checked < SESSION_CHECK_MS) return true;
    const { rows } = await asService(this.pool, (c) =>
      c.query('select 1 from auth.sessions where id::text = $1 and user_id::text = $2', [sessionId, userId]),
    );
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
