// The sign-in routes (/auth/v1): password sign-up and sign-in, refresh, PKCE code exchange, the local sign-in
// page that stands in for the Google step, user read and update, password recovery through the outbox, and
// sign-out. Answers carry the error codes and messages the pinned client and the pages expect.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { asService } from './db.js';
import { signJwt, verifyJwt } from './jwt.js';
import { hashPassword, verifyPassword } from './passwords.js';
import { digest, newSecret, pkceChallenge } from './tokens.js';
import { HttpError, bearerToken, readBody, sendJson, sendText } from './http.js';
import { clientAddress, isLocalCaller, requestOrigin } from './forwarded.js';
import { RateLimit, Strikes } from './limits.js';
import { isAllowedOrigin, isAllowedRedirect } from './origins.js';
import { signInPage } from './signin-page.js';

const API_VERSION = { 'x-supabase-api-version': '2024-01-01' };
const MIN_PASSWORD = 8;
const FLOW_LIFETIME_S = 300;
const RECOVERY_LIFETIME_S = 3600;
const REFRESH_REUSE_S = 10;
const BODY_LIMIT = 64 * 1024;
const EMAIL_RE = /^[^\s@]{1,64}@[^\s@]{1,255}$/;
const MINUTE_MS = 60 * 1000;
// Wrong passwords: for an account the first 5 cost nothing, the 6th to 9th make the next try wait 1, 2, 4
// and 8 s, and the 10th closes it for 15 minutes; one address gets 10 whatever the accounts, then longer and
// longer waits, and the 20th closes it.
const GUESS_TIMING = { firstDelayMs: 1000, lockMs: 15 * MINUTE_MS, forgetMs: 60 * MINUTE_MS };
export const GUESSES_PER_ACCOUNT = { free: 5, stop: 10, ...GUESS_TIMING };
export const GUESSES_PER_ADDRESS = { free: 10, stop: 20, ...GUESS_TIMING };
// Each new account costs a password hash and rows; each recovery request a mail. Per address of the network.
export const SIGN_UPS_PER_ADDRESS = { burst: 5, everyMs: 12 * MINUTE_MS };
export const RECOVERIES_PER_ADDRESS = { burst: 5, everyMs: 12 * MINUTE_MS };
const TOO_MANY_TEXT = 'Demasiados intentos. Espera unos minutos y vuelve a probar.';

export function authError(status, code, message) {
  return new HttpError(status, { code, error_code: code, msg: message, message });
}

function tooMany(waitMs, code = 'over_request_rate_limit', message = 'Request rate limit reached') {
  const retryAfter = String(Math.max(1, Math.ceil(waitMs / 1000)));
  return new HttpError(429, { code, error_code: code, msg: message, message }, { 'retry-after': retryAfter });
}

const tooManyMails = (waitMs) => tooMany(waitMs, 'over_email_send_rate_limit', 'Email rate limit exceeded');

const invalidJson = () => authError(400, 'bad_json', 'Could not parse request body as JSON');

async function readAuthJson(req) {
  const raw = await readBody(req, BODY_LIMIT);
  if (raw.length === 0) return {};
  let body;
  try {
    body = JSON.parse(raw.toString('utf8'));
  } catch {
    throw invalidJson();
  }
  if (!body || typeof body !== 'object' || Array.isArray(body)) throw invalidJson();
  return body;
}

function normaliseEmail(value) {
  if (typeof value !== 'string') return null;
  const email = value.trim().toLowerCase();
  return EMAIL_RE.test(email) && email.length <= 320 ? email : null;
}

function checkPassword(password) {
  if (typeof password !== 'string' || password.length === 0) {
    throw authError(422, 'validation_failed', 'Signup requires a valid password');
  }
  if (password.length < MIN_PASSWORD || password.length > 1024) {
    const err = authError(422, 'weak_password', `Password should be at least ${MIN_PASSWORD} characters.`);
    err.body.weak_password = { reasons: ['length'] };
    throw err;
  }
}

export function userJson(u) {
  return {
    id: u.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: u.email,
    email_confirmed_at: u.email_confirmed_at,
    phone: '',
    confirmed_at: u.confirmed_at,
    last_sign_in_at: u.last_sign_in_at,
    app_metadata: u.raw_app_meta_data ?? {},
    user_metadata: u.raw_user_meta_data ?? {},
    identities: [],
    created_at: u.created_at,
    updated_at: u.updated_at,
    is_anonymous: false,
  };
}

export class Auth {
  constructor(config, pool, identity) {
    this.config = config;
    this.pool = pool;
    this.identity = identity;
    this.guesses = { account: new Strikes(GUESSES_PER_ACCOUNT), address: new Strikes(GUESSES_PER_ADDRESS) };
    this.signUps = new RateLimit(SIGN_UPS_PER_ADDRESS);
    this.recoveries = new RateLimit(RECOVERIES_PER_ADDRESS);
    this.routes = {
      'GET /settings': (req, res) => this.settings(req, res),
      'GET /health': (req, res) => sendJson(res, 200, { name: 'quorvane-local-auth', description: 'ok' }),
      'POST /signup': (req, res) => this.signUp(req, res),
      'POST /token': (req, res, url) => this.token(req, res, url),
      'GET /authorize': (req, res, url) => this.authorizePage(req, res, url),
      'POST /authorize': (req, res) => this.authorizeSubmit(req, res),
      'GET /user': (req, res) => this.getUser(req, res),
      'PUT /user': (req, res) => this.updateUser(req, res),
      'POST /recover': (req, res, url) => this.recover(req, res, url),
      'GET /verify': (req, res, url) => this.verify(req, res, url),
      'POST /logout': (req, res, url) => this.logout(req, res, url),
    };
  }

  async handle(req, res, url, path) {
    const route = this.routes[`${req.method} ${path}`];
    if (!route) throw authError(404, 'not_found', 'Not found');
    try {
      await route(req, res, url);
    } catch (err) {
      if (err instanceof HttpError) {
        sendJson(res, err.status, err.body, { ...API_VERSION, ...err.headers });
        return;
      }
      throw err;
    }
  }

  redirectAllowed(address) {
    return isAllowedRedirect(address, { extra: this.config.redirectUrls });
  }

  // ---- limits ------------------------------------------------------------------------------------------

  // Spends one try of a per-address rate; programs on this machine are not counted.
  spend(limit, address, error) {
    if (isLocalCaller(address)) return;
    const wait = limit.take(address);
    if (wait > 0) throw error(wait);
  }

  // A password check behind the wrong-password limits of the account and of the address: while either
  // must wait, the password is not even looked at.
  async guarded(email, address, check) {
    const keys = [[this.guesses.account, email], [this.guesses.address, isLocalCaller(address) ? null : address]];
    const held = [];
    const settle = (failed) => held.forEach(([strikes, key]) => strikes.settle(key, failed));
    for (const [strikes, key] of keys.filter(([, key]) => key)) {
      const wait = strikes.attempt(key);
      if (wait > 0) {
        settle(false);
        throw tooMany(wait);
      }
      held.push([strikes, key]);
    }
    let result;
    try {
      result = await check();
    } catch (err) {
      settle(err instanceof HttpError && err.body?.code === 'invalid_credentials');
      throw err;
    }
    settle(false);
    if (email) this.guesses.account.clear(email);
    return result;
  }

  settings(req, res) {
    sendJson(res, 200, {
      external: { email: true, google: true, phone: false },
      disable_signup: false,
      mailer_autoconfirm: true,
      phone_autoconfirm: false,
      sms_provider: '',
      saml_enabled: false,
    }, API_VERSION);
  }

  // ---- sessions ----------------------------------------------------------------------------------------

  accessToken(user, sessionId, method) {
    const now = Math.floor(Date.now() / 1000);
    const claims = {
      aud: 'authenticated',
      exp: now + this.config.jwtExpiry,
      iat: now,
      iss: `${this.config.publicUrl}/auth/v1`,
      sub: user.id,
      email: user.email,
      phone: '',
      app_metadata: user.raw_app_meta_data ?? {},
      user_metadata: user.raw_user_meta_data ?? {},
      role: 'authenticated',
      aal: 'aal1',
      amr: [{ method, timestamp: now }],
      session_id: sessionId,
      is_anonymous: false,
    };
    return { token: signJwt(claims, this.config.jwtSecret), expiresAt: claims.exp };
  }

  async newSession(client, user, method) {
    const { rows } = await client.query('insert into auth.sessions (user_id) values ($1) returning id', [user.id]);
    const refresh = newSecret(24);
    await client.query(
      'insert into auth.refresh_tokens (token, user_id, session_id) values ($1, $2, $3)',
      [digest(refresh), user.id, rows[0].id],
    );
    const { rows: users } = await client.query(
      'update auth.users set last_sign_in_at = now() where id = $1 returning *',
      [user.id],
    );
    return this.sessionBody(users[0], rows[0].id, refresh, method);
  }

  sessionBody(user, sessionId, refresh, method) {
    const { token, expiresAt } = this.accessToken(user, sessionId, method);
    return {
      access_token: token,
      token_type: 'bearer',
      expires_in: this.config.jwtExpiry,
      expires_at: expiresAt,
      refresh_token: refresh,
      user: userJson(user),
    };
  }

  async createUser(client, email, password, metadata) {
    const { rows: existing } = await client.query('select 1 from auth.users where email = $1', [email]);
    if (existing.length) throw authError(422, 'user_already_exists', 'User already registered');
    const hash = await hashPassword(password);
    const { rows } = await client.query(
      `insert into auth.users (email, encrypted_password, email_confirmed_at, confirmed_at, raw_app_meta_data,
         raw_user_meta_data)
       values ($1, $2, now(), now(), $3, $4) returning *`,
      [email, hash, { provider: 'email', providers: ['email'] }, metadata],
    ).catch((err) => {
      // Two sign-ups of one address at the same time: the second meets the unique index.
      if (err.code === '23505') throw authError(422, 'user_already_exists', 'User already registered');
      throw err;
    });
    await client.query(
      `insert into auth.identities (user_id, provider, provider_id, identity_data, email)
       values ($1, 'email', $2, $3, $4)`,
      [rows[0].id, rows[0].id, { sub: rows[0].id, email, email_verified: true }, email],
    );
    return rows[0];
  }

  async checkCredentials(client, email, password) {
    const { rows } = email
      ? await client.query('select * from auth.users where email = $1 and deleted_at is null', [email])
      : { rows: [] };
    const ok = await verifyPassword(typeof password === 'string' ? password : '', rows[0]?.encrypted_password);
    if (!ok || !rows.length) throw authError(400, 'invalid_credentials', 'Invalid login credentials');
    if (rows[0].banned_until && new Date(rows[0].banned_until) > new Date()) {
      throw authError(400, 'user_banned', 'User is banned');
    }
    return rows[0];
  }

  // ---- routes ------------------------------------------------------------------------------------------

  async signUp(req, res) {
    const body = await readAuthJson(req);
    const email = normaliseEmail(body.email);
    if (!email) throw authError(400, 'validation_failed', 'Unable to validate email address: invalid format');
    checkPassword(body.password);
    this.spend(this.signUps, clientAddress(req), tooMany);
    const metadata = body.data && typeof body.data === 'object' && !Array.isArray(body.data) ? body.data : {};
    const session = await asService(this.pool, async (c) => {
      const user = await this.createUser(c, email, body.password, metadata);
      return this.newSession(c, user, 'password');
    });
    sendJson(res, 200, session, API_VERSION);
  }

  async token(req, res, url) {
    const grant = url.searchParams.get('grant_type');
    const body = await readAuthJson(req);
    let session;
    if (grant === 'password') {
      const email = normaliseEmail(body.email);
      session = await this.guarded(email, clientAddress(req), () =>
        asService(this.pool, async (c) => {
          const user = await this.checkCredentials(c, email, body.password);
          return this.newSession(c, user, 'password');
        }),
      );
    } else if (grant === 'refresh_token') {
      session = await this.refresh(body.refresh_token);
    } else if (grant === 'pkce') {
      session = await this.exchange(body.auth_code, body.code_verifier);
    } else {
      throw authError(400, 'unsupported_grant_type', 'unsupported_grant_type');
    }
    sendJson(res, 200, session, API_VERSION);
  }

  async refresh(token) {
    if (typeof token !== 'string' || token.length === 0 || token.length > 256) {
      throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    }
    return asService(this.pool, async (c) => {
      const { rows } = await c.query(
        `select r.*, extract(epoch from now() - r.updated_at) as idle from auth.refresh_tokens r
         where r.token = $1 for update`,
        [digest(token)],
      );
      const row = rows[0];
      if (!row || !row.session_id) {
        throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
      }
      // Two tabs may refresh with the same token at once; only a replay after that short window counts as
      // theft, and it ends the whole session.
      if (row.revoked && Number(row.idle) > REFRESH_REUSE_S) {
        await c.query('delete from auth.sessions where id = $1', [row.session_id]);
        this.identity.forget([row.session_id]);
        return { rollback: false, error: true };
      }
      const { rows: users } = await c.query('select * from auth.users where id = $1', [row.user_id]);
      if (!users.length) throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
      await c.query('update auth.refresh_tokens set revoked = true, updated_at = now() where id = $1', [row.id]);
      const next = newSecret(24);
      await c.query(
        'insert into auth.refresh_tokens (token, user_id, session_id, parent) values ($1, $2, $3, $4)',
        [digest(next), row.user_id, row.session_id, row.token],
      );
      await c.query('update auth.sessions set updated_at = now() where id = $1', [row.session_id]);
      return this.sessionBody(users[0], row.session_id, next, 'token_refresh');
    }).then((result) => {
      if (result.error) throw authError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
      return result;
    });
  }

  async exchange(code, verifier) {
    if (typeof code !== 'string' || !code || code.length > 256 || typeof verifier !== 'string' || !verifier) {
      throw authError(400, 'validation_failed', 'invalid request: both auth code and code verifier should be non-empty');
    }
    return asService(this.pool, async (c) => {
      const { rows } = await c.query(
        `delete from auth.flow_state where auth_code = $1
         returning *, extract(epoch from now() - auth_code_issued_at) as age`,
        [digest(code)],
      );
      const flow = rows[0];
      if (!flow) throw authError(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found');
      // Expired and mismatched codes commit their deletion and are refused afterwards.
      if (Number(flow.age) > FLOW_LIFETIME_S) {
        return { expired: true };
      }
      const given = flow.code_challenge_method === 's256' ? pkceChallenge(verifier) : verifier;
      if (given !== flow.code_challenge) {
        return { mismatch: true };
      }
      const { rows: users } = await c.query('select * from auth.users where id = $1', [flow.user_id]);
      if (!users.length) throw authError(404, 'user_not_found', 'User not found');
      return this.newSession(c, users[0], flow.authentication_method);
    }).then((result) => {
      // The used code is gone either way: a wrong verifier burns it, as a guessed one must not get retries.
      if (result.expired) throw authError(403, 'flow_state_expired', 'Flow state has expired');
      if (result.mismatch) {
        throw authError(403, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
      }
      return result;
    });
  }

  async authenticated(req) {
    const token = bearerToken(req);
    if (!token) throw authError(401, 'no_authorization', 'This endpoint requires a valid Bearer token');
    const { claims, error } = verifyJwt(token, this.config.jwtSecret);
    if (error === 'expired') throw authError(403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, token has expired');
    if (error || claims.role !== 'authenticated' || typeof claims.sub !== 'string') {
      throw authError(403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, token is malformed');
    }
    const { rows } = await asService(this.pool, (c) =>
      c.query(
        `select u.*, exists(select 1 from auth.sessions s where s.id::text = $2 and s.user_id = u.id) as live
         from auth.users u where u.id::text = $1`,
        [claims.sub, String(claims.session_id ?? '')],
      ),
    );
    if (!rows.length) throw authError(403, 'user_not_found', 'User from sub claim in JWT does not exist');
    if (!rows[0].live) throw authError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
    return { claims, user: rows[0] };
  }

  async getUser(req, res) {
    const { user } = await this.authenticated(req);
    sendJson(res, 200, userJson(user), API_VERSION);
  }

  async updateUser(req, res) {
    const { user } = await this.authenticated(req);
    const body = await readAuthJson(req);
    if (body.email !== undefined && normaliseEmail(body.email) !== user.email) {
      throw authError(422, 'email_change_not_allowed', 'Email changes are not available on this service');
    }
    let hash = null;
    if (body.password !== undefined) {
      checkPassword(body.password);
      if (await verifyPassword(body.password, user.encrypted_password)) {
        throw authError(422, 'same_password', 'New password should be different from the old password.');
      }
      hash = await hashPassword(body.password);
    }
    const data = body.data && typeof body.data === 'object' && !Array.isArray(body.data) ? body.data : null;
    const { rows } = await asService(this.pool, (c) =>
      c.query(
        `update auth.users set encrypted_password = coalesce($2, encrypted_password),
           raw_user_meta_data = raw_user_meta_data || coalesce($3::jsonb, '{}'::jsonb), updated_at = now()
         where id = $1 returning *`,
        [user.id, hash, data],
      ),
    );
    sendJson(res, 200, userJson(rows[0]), API_VERSION);
  }

  async logout(req, res, url) {
    const { claims } = await this.authenticated(req);
    const scope = url.searchParams.get('scope') ?? 'global';
    if (!['global', 'local', 'others'].includes(scope)) {
      throw authError(400, 'validation_failed', 'Parameter "scope" must be one of: global, local, others');
    }
    const ended = await asService(this.pool, async (c) => {
      const where = { local: 'and id::text = $2', global: '', others: 'and id::text <> $2' }[scope];
      const params = scope === 'global' ? [claims.sub] : [claims.sub, String(claims.session_id)];
      const { rows } = await c.query(`delete from auth.sessions where user_id::text = $1 ${where} returning id`, params);
      return rows.map((r) => r.id);
    });
    this.identity.forget(ended);
    sendJson(res, 204, undefined, API_VERSION);
  }

  // ---- recovery ----------------------------------------------------------------------------------------

  async recover(req, res, url) {
    const body = await readAuthJson(req);
    const email = normaliseEmail(body.email);
    if (!email) throw authError(400, 'validation_failed', 'Unable to validate email address: invalid format');
    const redirect = url.searchParams.get('redirect_to');
    if (redirect !== null && !this.redirectAllowed(redirect)) {
      throw authError(400, 'validation_failed', 'redirect_to is not an accepted return address');
    }
    const challenge = typeof body.code_challenge === 'string' ? body.code_challenge : null;
    const method = String(body.code_challenge_method ?? 's256').toLowerCase();
    if (challenge !== null && (challenge.length > 256 || !['s256', 'plain'].includes(method))) {
      throw authError(400, 'validation_failed', 'Invalid code challenge');
    }
    this.spend(this.recoveries, clientAddress(req), tooManyMails);
    const token = newSecret(24);
    const user = await asService(this.pool, async (c) => {
      const { rows } = await c.query('select id, email from auth.users where email = $1 and deleted_at is null', [email]);
      if (!rows.length) return null;
      await c.query("delete from auth.one_time_tokens where user_id = $1 and token_type = 'recovery_token'", [rows[0].id]);
      await c.query(
        `insert into auth.one_time_tokens (user_id, token_type, token_hash, relates_to)
         values ($1, 'recovery_token', $2, $3)`,
        [rows[0].id, digest(token), JSON.stringify({ redirect_to: redirect, code_challenge: challenge, method })],
      );
      await c.query('update auth.users set recovery_sent_at = now() where id = $1', [rows[0].id]);
      return rows[0];
    });
    // The answer is the same whether or not the address has an account.
    if (user) await this.writeOutbox(user.email, token, redirect, this.linkBase(req));
    sendJson(res, 200, {}, API_VERSION);
  }

  // Links go to the origin the request came in on, which for a phone is the hub's address: the phone could
  // not open this service's loopback address. Only an origin the service answers to is taken, so a forged
  // Host cannot send someone's recovery link to another server.
  linkBase(req) {
    const own = requestOrigin(req);
    return own && isAllowedOrigin(own, { extra: this.config.corsOrigins }) ? own : this.config.publicUrl;
  }

  // Whether a form post comes from the service's own sign-in page. Browsers send Origin with every form
  // post; a request without one is a program, which can use the JSON routes just as well, unless the browser
  // says in Sec-Fetch-Site that another site sent it.
  fromOwnPage(req) {
    const origin = req.headers.origin;
    if (origin === undefined) {
      const site = req.headers['sec-fetch-site'];
      return site === undefined || site === 'same-origin' || site === 'none';
    }
    const own = requestOrigin(req);
    return own !== null && origin === own && isAllowedOrigin(own, { extra: this.config.corsOrigins });
  }

  async writeOutbox(email, token, redirect, base) {
    const link = new URL(`${base}/auth/v1/verify`);
    link.searchParams.set('token', token);
    link.searchParams.set('type', 'recovery');
    if (redirect) link.searchParams.set('redirect_to', redirect);
    const mail = {
      to: email,
      subject: 'Restablece tu contraseña de Quorvane',
      text: `Abre este enlace para elegir una contraseña nueva: ${link.href}`,
      link: link.href,
      created_at: new Date().toISOString(),
    };
    await mkdir(this.config.outboxDir, { recursive: true, mode: 0o700 });
    const name = `${Date.now()}-${randomBytes(4).toString('hex')}.json`;
    await writeFile(join(this.config.outboxDir, name), JSON.stringify(mail, null, 2), { mode: 0o600 });
  }

  async verify(req, res, url) {
    const type = url.searchParams.get('type');
    const token = url.searchParams.get('token') ?? '';
    const found = type === 'recovery' && token.length > 0 && token.length <= 256
      ? await asService(this.pool, async (c) => {
          const { rows } = await c.query(
            `delete from auth.one_time_tokens where token_hash = $1 and token_type = 'recovery_token'
             returning user_id, relates_to, extract(epoch from now() - created_at) as age`,
            [digest(token)],
          );
          if (!rows.length || Number(rows[0].age) > RECOVERY_LIFETIME_S) return null;
          const flow = JSON.parse(rows[0].relates_to || '{}');
          const { rows: users } = await c.query('select * from auth.users where id = $1', [rows[0].user_id]);
          if (!users.length) return null;
          if (flow.code_challenge) {
            const code = await this.newFlow(c, users[0].id, flow.code_challenge, flow.method, 'recovery');
            return { flow, code };
          }
          return { flow, session: await this.newSession(c, users[0], 'recovery') };
        })
      : null;
    const fallback = url.searchParams.get('redirect_to');
    const target = found?.flow.redirect_to ?? (this.redirectAllowed(fallback) ? fallback : null);
    if (!target) {
      if (!found) throw authError(403, 'otp_expired', 'Email link is invalid or has expired');
      sendText(res, 200, '<!doctype html><meta charset="utf-8"><p>Contraseña lista para cambiar. Vuelve a la aplicación.</p>', 'text/html; charset=utf-8');
      return;
    }
    const address = new URL(target);
    if (!found) {
      address.hash = new URLSearchParams({
        error: 'access_denied',
        error_code: 'otp_expired',
        error_description: 'Email link is invalid or has expired',
      }).toString();
    } else if (found.code) {
      address.searchParams.set('code', found.code);
    } else {
      address.hash = this.fragment(found.session, 'recovery');
    }
    res.writeHead(303, { location: address.href, 'cache-control': 'no-store' });
    res.end();
  }

  fragment(session, type) {
    const fields = {
      access_token: session.access_token,
      expires_at: String(session.expires_at),
      expires_in: String(session.expires_in),
      refresh_token: session.refresh_token,
      token_type: 'bearer',
    };
    if (type) fields.type = type;
    return new URLSearchParams(fields).toString();
  }

  async newFlow(client, userId, challenge, method, authenticationMethod) {
    const code = newSecret(24);
    await client.query(
      `insert into auth.flow_state (user_id, auth_code, code_challenge_method, code_challenge, provider_type,
         authentication_method, auth_code_issued_at)
       values ($1, $2, $3, $4, 'google', $5, now())`,
      [userId, digest(code), method, challenge, authenticationMethod],
    );
    return code;
  }

  // ---- the local sign-in page (the Google step) --------------------------------------------------------

  authorizeParams(get) {
    const provider = get('provider');
    const redirect = get('redirect_to');
    const challenge = get('code_challenge');
    const method = (get('code_challenge_method') || 's256').toLowerCase();
    if (provider !== 'google') throw authError(400, 'validation_failed', 'Unsupported provider: provider is not enabled');
    if (!this.redirectAllowed(redirect)) {
      throw authError(400, 'validation_failed', 'redirect_to is not an accepted return address');
    }
    if (challenge && (challenge.length < 43 || challenge.length > 128 || !['s256', 'plain'].includes(method))) {
      throw authError(400, 'validation_failed', 'Invalid code challenge');
    }
    return { provider, redirect, challenge: challenge || '', method };
  }

  authorizePage(req, res, url) {
    const params = this.authorizeParams((k) => url.searchParams.get(k));
    this.sendPage(res, 200, params, '');
  }

  sendPage(res, status, params, error) {
    sendText(res, status, signInPage(params, error), 'text/html; charset=utf-8', {
      'cache-control': 'no-store',
      'content-security-policy': "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'",
      'x-frame-options': 'DENY',
      // Not "no-referrer": browsers then send "Origin: null" with the form, which the form refuses.
      'referrer-policy': 'same-origin',
    });
  }

  async authorizeSubmit(req, res) {
    const raw = await readBody(req, BODY_LIMIT);
    const form = new URLSearchParams(raw.toString('utf8'));
    const params = this.authorizeParams((k) => form.get(k));
    // A page elsewhere must not create accounts or sign in through this form (and receive the result).
    if (!this.fromOwnPage(req)) {
      this.sendPage(res, 403, params, 'Abre de nuevo la página de acceso desde Quorvane y vuelve a intentarlo.');
      return;
    }
    const email = normaliseEmail(form.get('email'));
    const password = form.get('password') ?? '';
    const creating = form.get('action') === 'crear';
    const caller = clientAddress(req);
    // The sign-in page's answer: a code for the PKCE flow, or the session itself for the implicit one.
    const signIn = async (c, user) =>
      params.challenge
        ? { code: await this.newFlow(c, user.id, params.challenge, params.method, 'oauth') }
        : { session: await this.newSession(c, user, 'oauth') };
    let outcome;
    try {
      if (creating) {
        if (!email) throw authError(400, 'validation_failed', 'Escribe un correo válido.');
        checkPassword(password);
        this.spend(this.signUps, caller, tooMany);
        outcome = await asService(this.pool, async (c) => signIn(c, await this.createUser(c, email, password, {})));
      } else {
        outcome = await this.guarded(email, caller, () =>
          asService(this.pool, async (c) => signIn(c, await this.checkCredentials(c, email, password))),
        );
      }
    } catch (err) {
      if (!(err instanceof HttpError)) throw err;
      const text = {
        invalid_credentials: 'Correo o contraseña incorrectos.',
        user_already_exists: 'Ya hay una cuenta con ese correo.',
        weak_password: `La contraseña tiene que tener al menos ${MIN_PASSWORD} caracteres.`,
        over_request_rate_limit: TOO_MANY_TEXT,
      }[err.body.code] ?? 'Escribe un correo y una contraseña válidos.';
      this.sendPage(res, err.status === 429 ? 429 : 400, params, text);
      return;
    }
    const address = new URL(params.redirect);
    if (outcome.code) address.searchParams.set('code', outcome.code);
    else address.hash = this.fragment(outcome.session, null);
    res.writeHead(303, { location: address.href, 'cache-control': 'no-store' });
    res.end();
  }
}
