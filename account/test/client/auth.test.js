// Sign-in with the pinned client: password sign-up and sign-in, refresh, the local sign-in page in both the
// PKCE and the implicit flow, password change, recovery through the outbox, and sign-out scopes.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  HUB_ORIGIN, PASSWORD, SERVICE_URL, endPool, newClient, newEmail, newUser, outboxMailTo, secondDevice, sql, viaHub,
} from './helpers.js';

after(endPool);

const CALLBACK = 'http://127.0.0.1:8788/callback';

// Other machines of the network, and this machine's address on ports or schemes that are not the hub's.
const lan = new URL(HUB_ORIGIN).hostname;
const OTHER_HOSTS = [
  'http://192.168.1.20:1430/',
  'http://10.0.0.5:1430/',
  'http://172.20.1.1:1430/',
  'http://169.254.169.254/latest/',
  'http://mi-pc.local:1430/',
  `http://${lan}:8080/`,
  `https://${lan}:1430/`,
].filter((address) => new URL(address).hostname !== '127.0.0.1' && new URL(address).origin !== HUB_ORIGIN);

// Submits the service's sign-in page the way a person's browser would (naming the page's origin), and
// returns where the browser is sent. `headers` stand for the hub when the page came through it.
async function submitSignInPage(address, email, password, action = 'entrar', { origin = new URL(address).origin, headers = {} } = {}) {
  const page = await fetch(address, { headers });
  assert.equal(page.status, 200);
  const html = await page.text();
  const form = new URLSearchParams({ email, password, action });
  for (const [, name, value] of html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)">/g)) {
    form.set(name, value.replace(/&amp;/g, '&').replace(/&quot;/g, '"'));
  }
  const answer = await fetch(new URL('authorize', address), { method: 'POST', body: form, redirect: 'manual', headers: { ...headers, origin } });
  return { status: answer.status, location: answer.headers.get('location'), body: await answer.text() };
}

test('password sign-up, sign-in and refresh give working sessions', async () => {
  const { client, email, id, session } = await newUser();
  assert.equal(session.user.email, email);
  assert.equal(session.token_type, 'bearer');

  const { data: fetched } = await client.auth.getUser();
  assert.equal(fetched.user.id, id);

  const other = newClient();
  const { data, error } = await other.auth.signInWithPassword({ email: email.toUpperCase(), password: PASSWORD });
  assert.equal(error, null);
  assert.equal(data.user.id, id);

  const { data: refreshed, error: refreshError } = await other.auth.refreshSession();
  assert.equal(refreshError, null);
  assert.notEqual(refreshed.session.refresh_token, data.session.refresh_token);
  // The replaced refresh token no longer works once its short reuse window is over.
  await sql("update auth.refresh_tokens set updated_at = now() - interval '1 minute' where revoked");
  const replay = newClient();
  const { error: replayError } = await replay.auth.refreshSession({ refresh_token: data.session.refresh_token });
  assert.match(replayError.message, /Already Used/);
});

test('sign-in and sign-up refusals carry the messages the pages translate', async () => {
  const { email } = await newUser();
  const cases = [
    { what: 'wrong password', run: (c) => c.auth.signInWithPassword({ email, password: 'otra-cosa-123' }), message: /Invalid login credentials/ },
    { what: 'unknown user', run: (c) => c.auth.signInWithPassword({ email: newEmail(), password: PASSWORD }), message: /Invalid login credentials/ },
    { what: 'taken e-mail', run: (c) => c.auth.signUp({ email, password: PASSWORD }), message: /already registered/ },
    { what: 'short password', run: (c) => c.auth.signUp({ email: newEmail(), password: 'corta' }), message: /Password should be at least 8/ },
    { what: 'bad e-mail', run: (c) => c.auth.signUp({ email: 'no-es-correo', password: PASSWORD }), message: /invalid format/ },
  ];
  for (const c of cases) {
    const { data, error } = await c.run(newClient());
    assert.match(error?.message ?? '', c.message, c.what);
    assert.equal(data.session ?? null, null, c.what);
  }
});

test('the Google step of the desktop (PKCE) ends in a code the client exchanges for a session', async () => {
  const { email, id } = await newUser();
  const client = newClient({ auth: { flowType: 'pkce' } });
  const { data, error } = await client.auth.signInWithOAuth({
    provider: 'google',
    options: { redirectTo: CALLBACK, skipBrowserRedirect: true },
  });
  assert.equal(error, null);
  assert.ok(data.url.startsWith(`${SERVICE_URL}/auth/v1/authorize?provider=google`));

  const wrong = await submitSignInPage(data.url, email, 'no-es-la-buena');
  assert.equal(wrong.status, 400);
  assert.match(wrong.body, /Correo o contraseña incorrectos\./);

  const { status, location } = await submitSignInPage(data.url, email, PASSWORD);
  assert.equal(status, 303);
  const back = new URL(location);
  assert.equal(`${back.origin}${back.pathname}`, CALLBACK);
  const code = back.searchParams.get('code');
  const exchanged = await client.auth.exchangeCodeForSession(code);
  assert.equal(exchanged.error, null);
  assert.equal(exchanged.data.user.id, id);

  // A code works once.
  const again = await newClient({ auth: { flowType: 'pkce' } }).auth.exchangeCodeForSession(code);
  assert.notEqual(again.error, null);
});

test('a code is refused with the wrong verifier, and the sign-in page refuses foreign return addresses', async () => {
  const { email } = await newUser();
  const client = newClient({ auth: { flowType: 'pkce' } });
  const { data } = await client.auth.signInWithOAuth({ provider: 'google', options: { redirectTo: CALLBACK, skipBrowserRedirect: true } });
  const { location } = await submitSignInPage(data.url, email, PASSWORD);
  const code = new URL(location).searchParams.get('code');
  const thief = newClient({ auth: { flowType: 'pkce' } });
  await thief.auth.signInWithOAuth({ provider: 'google', options: { redirectTo: CALLBACK, skipBrowserRedirect: true } });
  const stolen = await thief.auth.exchangeCodeForSession(code);
  assert.match(stolen.error?.message ?? '', /code verifier/);

  for (const redirect of ['https://example.com/callback', 'javascript:alert(1)', 'file:///etc/passwd', ...OTHER_HOSTS]) {
    const url = `${SERVICE_URL}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(redirect)}`;
    const res = await fetch(url, { redirect: 'manual' });
    assert.equal(res.status, 400, redirect);
    const implicit = await newClient({ auth: { flowType: 'implicit' } }).auth.resetPasswordForEmail(email, { redirectTo: redirect });
    assert.match(implicit.error?.message ?? '', /not an accepted return address/, redirect);
  }
});

test('the sign-in form takes posts from its own page only, directly or through the hub', async () => {
  const authorize = `${SERVICE_URL}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(CALLBACK)}`;
  const phone = viaHub();
  const cases = [
    { what: 'own page', origin: SERVICE_URL, created: true },
    { what: 'own page through the hub', origin: HUB_ORIGIN, headers: phone, created: true },
    { what: 'a page elsewhere', origin: 'https://example.com', created: false },
    { what: 'another machine of the network', origin: 'http://192.168.1.20:1430', created: false },
    { what: 'an opaque origin', origin: 'null', created: false },
    { what: 'the service\'s own address, while the request came through the hub', origin: SERVICE_URL, headers: phone, created: false },
    { what: 'a forged host that is not this machine', origin: 'http://quorvane.example:1430', headers: { ...phone, 'x-forwarded-host': 'quorvane.example:1430' }, created: false },
  ];
  for (const c of cases) {
    const email = newEmail();
    const { status, body } = await submitSignInPage(authorize, email, PASSWORD, 'crear', c);
    const users = (await sql('select count(*)::int as n from auth.users where email = $1', [email]))[0].n;
    assert.equal(users, c.created ? 1 : 0, c.what);
    assert.equal(status, c.created ? 303 : 403, c.what);
    if (!c.created) assert.match(body, /Abre de nuevo la página de acceso/, c.what);
  }
});

test('a recovery link points at the origin the request came in on, when that is this service or the hub', async () => {
  const { email } = await newUser();
  const cases = [
    { what: 'direct', headers: {}, base: SERVICE_URL },
    { what: 'through the hub', headers: viaHub(), base: HUB_ORIGIN },
    { what: 'a forged host', headers: { ...viaHub(), 'x-forwarded-host': 'quorvane.example' }, base: SERVICE_URL },
  ];
  for (const c of cases) {
    const client = newClient({ auth: { flowType: 'implicit' }, headers: c.headers });
    assert.equal((await client.auth.resetPasswordForEmail(email)).error, null, c.what);
    const mail = await outboxMailTo(email);
    assert.ok(mail.link.startsWith(`${c.base}/auth/v1/verify?`), `${c.what}: ${mail.link}`);
  }
});

test('the phone page signs in with the implicit flow and can create its account on the sign-in page', async () => {
  const email = newEmail();
  const client = newClient({ auth: { flowType: 'implicit' } });
  const { data } = await client.auth.signInWithOAuth({
    provider: 'google',
    options: { redirectTo: `${HUB_ORIGIN}/`, skipBrowserRedirect: true },
  });
  const { status, location } = await submitSignInPage(data.url, email, PASSWORD, 'crear');
  assert.equal(status, 303);
  const fragment = new URLSearchParams(new URL(location).hash.slice(1));
  const set = await client.auth.setSession({
    access_token: fragment.get('access_token'),
    refresh_token: fragment.get('refresh_token'),
  });
  assert.equal(set.error, null);
  assert.equal(set.data.user.email, email);
  assert.equal((await sql('select count(*)::int as n from auth.users where email = $1', [email]))[0].n, 1);
});

test('a password change is checked and then works for sign-in', async () => {
  const { client, email } = await newUser();
  const same = await client.auth.updateUser({ password: PASSWORD });
  assert.match(same.error?.message ?? '', /should be different/);
  const weak = await client.auth.updateUser({ password: 'abc' });
  assert.match(weak.error?.message ?? '', /Password should be/);
  const changed = await client.auth.updateUser({ password: 'nueva-contraseña-2' });
  assert.equal(changed.error, null);
  const { error } = await newClient().auth.signInWithPassword({ email, password: 'nueva-contraseña-2' });
  assert.equal(error, null);
});

test('recovery writes a link to the outbox that signs in with a recovery event', async () => {
  const { email, id } = await newUser();
  const phone = newClient({ auth: { flowType: 'implicit' } });
  const { error } = await phone.auth.resetPasswordForEmail(email, { redirectTo: `${HUB_ORIGIN}/?recuperar=1` });
  assert.equal(error, null);
  const mail = await outboxMailTo(email);
  assert.ok(mail, 'no mail in the outbox');
  const res = await fetch(mail.link, { redirect: 'manual' });
  assert.equal(res.status, 303);
  const back = new URL(res.headers.get('location'));
  assert.equal(back.searchParams.get('recuperar'), '1');
  const fragment = new URLSearchParams(back.hash.slice(1));
  assert.equal(fragment.get('type'), 'recovery');
  const set = await phone.auth.setSession({ access_token: fragment.get('access_token'), refresh_token: fragment.get('refresh_token') });
  assert.equal(set.data.user.id, id);
  // The link is spent.
  const reuse = await fetch(mail.link, { redirect: 'manual' });
  assert.match(new URL(reuse.headers.get('location')).hash, /otp_expired/);
  // An unknown address gets the same answer and no mail.
  const unknown = newEmail();
  assert.equal((await phone.auth.resetPasswordForEmail(unknown)).error, null);
  assert.equal(await outboxMailTo(unknown), null);
});

test('sign-out ends this session only with local scope, and every session with global scope', async () => {
  const { client: desktop, email } = await newUser();
  const { client: phone } = await secondDevice(email);
  await desktop.auth.signOut({ scope: 'local' });
  assert.equal((await phone.auth.getUser()).error, null, 'the phone keeps its session');
  const { client: third } = await secondDevice(email);
  await third.auth.signOut({ scope: 'global' });
  const { error } = await phone.auth.getUser();
  assert.notEqual(error, null, 'a global sign-out ends the phone session too');
});

test('recovery started by a PKCE client comes back with a code for that client', async () => {
  const { email, id } = await newUser();
  const desktop = newClient({ auth: { flowType: 'pkce' } });
  assert.equal((await desktop.auth.resetPasswordForEmail(email, { redirectTo: CALLBACK })).error, null);
  const mail = await outboxMailTo(email);
  const res = await fetch(mail.link, { redirect: 'manual' });
  const code = new URL(res.headers.get('location')).searchParams.get('code');
  assert.ok(code);
  const { data, error } = await desktop.auth.exchangeCodeForSession(code);
  assert.equal(error, null);
  assert.equal(data.user.id, id);
});

test('CORS answers the pages\' origins and nobody else', async () => {
  const cases = [
    { origin: 'quorvane://localhost', allowed: true },
    { origin: HUB_ORIGIN, allowed: true },
    { origin: 'http://127.0.0.1:4173', allowed: true },
    { origin: 'http://localhost:5173', allowed: true },
    ...OTHER_HOSTS.map((address) => ({ origin: new URL(address).origin, allowed: false })),
    { origin: 'https://example.com', allowed: false },
    { origin: 'http://8.8.8.8', allowed: false },
    { origin: 'null', allowed: false },
  ];
  for (const c of cases) {
    const res = await fetch(`${SERVICE_URL}/rest/v1/decks?select=*`, {
      method: 'OPTIONS',
      headers: { origin: c.origin, 'access-control-request-method': 'GET', 'access-control-request-headers': 'apikey,authorization,x-client-info,accept-profile' },
    });
    assert.equal(res.status, 204, c.origin);
    assert.equal(res.headers.get('access-control-allow-origin'), c.allowed ? c.origin : null, c.origin);
  }
});
