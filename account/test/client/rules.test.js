// The service's own rules that need no running service: tokens, accepted origins and return addresses, who
// a forwarded request comes from, the limits' timing, and how filters are read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signJwt, verifyJwt } from '../../local/jwt.js';
import { GUESSES_PER_ACCOUNT } from '../../local/auth.js';
import { UNNAMED_FORWARDED, clientAddress, isLocalCaller, requestOrigin } from '../../local/forwarded.js';
import { RateLimit, Strikes } from '../../local/limits.js';
import { hubOriginsOf, isAllowedOrigin, isAllowedRedirect } from '../../local/origins.js';
import { parseFilter, splitList } from '../../local/rest.js';
import { filterMatches } from '../../local/realtime.js';
import { validObjectName } from '../../local/storage.js';

const SECRET = 'a'.repeat(64);
const NOW = 1_800_000_000;

test('tokens verify only with the service secret, HS256 and a future expiry', () => {
  const good = signJwt({ sub: 'u', role: 'authenticated', exp: NOW + 60 }, SECRET);
  const [head, body] = good.split('.');
  const none = `${Buffer.from('{"alg":"none","typ":"JWT"}').toString('base64url')}.${body}.`;
  const tampered = `${head}.${Buffer.from('{"sub":"otro","role":"authenticated","exp":1900000000}').toString('base64url')}.${good.split('.')[2]}`;
  const cases = [
    { what: 'valid', token: good, expect: { sub: 'u' } },
    { what: 'other secret', token: signJwt({ sub: 'u', exp: NOW + 60 }, 'b'.repeat(64)), expect: 'invalid' },
    { what: 'alg none', token: none, expect: 'invalid' },
    { what: 'claims swapped under the old signature', token: tampered, expect: 'invalid' },
    { what: 'expired', token: signJwt({ sub: 'u', exp: NOW - 1 }, SECRET), expect: 'expired' },
    { what: 'no expiry', token: signJwt({ sub: 'u' }, SECRET), expect: 'expired' },
    { what: 'not a token', token: 'abc', expect: 'invalid' },
    { what: 'claims not an object', token: signJwt([1, 2], SECRET), expect: 'invalid' },
  ];
  for (const c of cases) {
    const result = verifyJwt(c.token, SECRET, NOW);
    if (typeof c.expect === 'string') assert.equal(result.error, c.expect, c.what);
    else assert.equal(result.claims?.sub, c.expect.sub, c.what);
  }
});

test('origins and return addresses: the desktop scheme, loopback and the hub on this machine only', () => {
  // This machine as the hub sees it: loopback, one network, an IPv6 address (the hub serves IPv4 only).
  const hub = hubOriginsOf({
    lo: [{ family: 'IPv4', address: '127.0.0.1' }, { family: 'IPv6', address: '::1' }],
    eth0: [{ family: 'IPv4', address: '192.168.1.20' }, { family: 'IPv6', address: 'fd00::2' }],
  });
  const origins = [
    ['quorvane://localhost', true],
    ['http://127.0.0.1:8788', true],
    ['http://localhost:5173', true],
    ['http://[::1]:4173', true],
    ['http://192.168.1.20:1430', true],
    ['http://192.168.1.20:8080', false],
    ['https://192.168.1.20:1430', false],
    ['http://192.168.1.21:1430', false],
    ['http://10.0.0.5:1430', false],
    ['http://172.20.1.1', false],
    ['http://169.254.169.254', false],
    ['http://mi-pc.local:1430', false],
    ['http://[fd00::2]:1430', false],
    ['http://127.0.0.1.evil.example', false],
    ['https://example.com', false],
    ['http://192.168.1.20:1430/path', false],
    ['quorvane://otro', false],
    ['null', false],
    [undefined, false],
  ];
  for (const [origin, allowed] of origins) assert.equal(isAllowedOrigin(origin, { hub }), allowed, String(origin));
  assert.equal(isAllowedOrigin('https://mi.dominio', { extra: ['https://mi.dominio'], hub }), true);

  const redirects = [
    ['http://127.0.0.1:8788/callback', true],
    ['http://localhost:8788/callback', true],
    ['http://192.168.1.20:1430/?recuperar=1', true],
    ['quorvane://localhost/dashboard.html', true],
    ['http://192.168.1.21:1430/?recuperar=1', false],
    ['http://10.0.0.5:1430/', false],
    ['http://169.254.169.254/latest/meta-data/', false],
    ['http://mi-pc.local:1430/', false],
    ['http://192.168.1.20:9999/', false],
    ['http://user:pw@127.0.0.1/', false],
    ['https://evil.example/callback', false],
    ['javascript:alert(1)', false],
    ['//127.0.0.1/x', false],
    [null, false],
  ];
  for (const [address, allowed] of redirects) assert.equal(isAllowedRedirect(address, { hub }), allowed, String(address));
  assert.equal(isAllowedRedirect('https://mi.dominio/app/', { extra: ['https://mi.dominio/app/'], hub }), true);
});

test('forwarding headers name the phone and its origin only when the hub on loopback sends them', () => {
  const request = (peer, headers = {}) => ({ socket: { remoteAddress: peer }, headers: { host: '127.0.0.1:54321', ...headers } });
  const hub = { 'x-forwarded-for': '192.168.1.30', 'x-forwarded-host': '192.168.1.20:1430', 'x-forwarded-proto': 'http' };
  const cases = [
    { what: 'a program here', req: request('127.0.0.1'), address: '127.0.0.1', local: true, origin: 'http://127.0.0.1:54321' },
    { what: 'a program here, IPv4 over IPv6', req: request('::ffff:127.0.0.1'), address: '127.0.0.1', local: true, origin: 'http://127.0.0.1:54321' },
    { what: 'a phone through the hub', req: request('127.0.0.1', hub), address: '192.168.1.30', local: false, origin: 'http://192.168.1.20:1430' },
    { what: 'appended to what the phone sent', req: request('127.0.0.1', { ...hub, 'x-forwarded-for': '127.0.0.1, 192.168.1.30' }), address: '192.168.1.30', local: false, origin: 'http://192.168.1.20:1430' },
    { what: 'the hub forgot the phone', req: request('127.0.0.1', { 'x-forwarded-host': '192.168.1.20:1430' }), address: UNNAMED_FORWARDED, local: false, origin: 'http://192.168.1.20:1430' },
    { what: 'a phone claiming to be this machine', req: request('127.0.0.1', { ...hub, 'x-forwarded-for': 'localhost' }), address: UNNAMED_FORWARDED, local: false, origin: 'http://192.168.1.20:1430' },
    { what: 'headers from a peer off loopback', req: request('192.168.1.30', { ...hub, host: '192.168.1.20:54321' }), address: '192.168.1.30', local: false, origin: 'http://192.168.1.20:54321' },
    { what: 'a host with a path in it', req: request('127.0.0.1', { 'x-forwarded-host': 'a.example/x' }), address: UNNAMED_FORWARDED, local: false, origin: null },
    { what: 'a scheme that is not HTTP', req: request('127.0.0.1', { 'x-forwarded-proto': 'javascript' }), address: UNNAMED_FORWARDED, local: false, origin: null },
  ];
  for (const c of cases) {
    assert.equal(clientAddress(c.req), c.address, c.what);
    assert.equal(isLocalCaller(clientAddress(c.req)), c.local, c.what);
    assert.equal(requestOrigin(c.req), c.origin, c.what);
  }
});

test('wrong passwords: free tries, then doubling waits, then a lock; forgotten after a quiet hour', () => {
  const strikes = new Strikes(GUESSES_PER_ACCOUNT);
  let now = 0;
  // A patient guesser: each wrong password as soon as the key lets it try.
  const guess = () => {
    const wait = strikes.attempt('a', now);
    if (wait > 0) {
      now += wait;
      assert.equal(strikes.attempt('a', now), 0);
    }
    strikes.settle('a', true, now);
    return wait / 1000;
  };
  assert.deepEqual(Array.from({ length: 12 }, guess), [0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 900, 900]);
  assert.equal(strikes.attempt('b', now), 0, 'another key is not held');
  now += 61 * 60 * 1000;
  assert.equal(guess(), 0, 'after a quiet hour the count starts over');
  assert.equal(guess(), 0);
});

test('wrong passwords: parallel tries count before they are settled; a right password clears the account', () => {
  const strikes = new Strikes(GUESSES_PER_ACCOUNT);
  const started = Array.from({ length: 20 }, () => strikes.attempt('a', 0));
  assert.deepEqual(started, [0, 0, 0, 0, 0, ...Array(15).fill(1000)]);
  for (let i = 0; i < 4; i += 1) strikes.settle('a', true, 0);
  strikes.settle('a', false, 0); // the fifth was right
  strikes.clear('a');
  assert.equal(strikes.attempt('a', 0), 0);
});

test('a rate: a burst at once, then one more per period', () => {
  const rate = new RateLimit({ burst: 3, everyMs: 1000 });
  assert.deepEqual([0, 0, 0, 0].map(() => rate.take('x', 0)), [0, 0, 0, 1000]);
  assert.equal(rate.take('y', 0), 0, 'another key has its own bucket');
  assert.equal(rate.take('x', 500), 500);
  assert.equal(rate.take('x', 1000), 0);
  assert.equal(rate.take('x', 1000), 1000);
  assert.deepEqual([0, 0, 0, 0].map(() => rate.take('x', 60000)), [0, 0, 0, 1000], 'a long pause refills the burst only');
});

test('filters are read as the client writes them', () => {
  const cases = [
    ['eq.5', { op: 'eq', negate: false, value: '5' }],
    ['not.eq.5', { op: 'eq', negate: true, value: '5' }],
    ['eq.a.b', { op: 'eq', negate: false, value: 'a.b' }],
    ['in.(1,"dos, tres",4)', { op: 'in', negate: false, values: ['1', 'dos, tres', '4'] }],
    ['in.()', { op: 'in', negate: false, values: [] }],
    ['is.null', { op: 'is', negate: false, value: 'null' }],
  ];
  for (const [raw, parsed] of cases) assert.deepEqual(parseFilter(raw), parsed, raw);
  for (const bad of ['5', 'drop.5', 'is.5', 'in.1,2', 'in.("abierta)']) {
    assert.throws(() => parseFilter(bad), (err) => err.status === 400, bad);
  }
  assert.deepEqual(splitList('a,"b\\"c",d').map((i) => i.value), ['a', 'b"c', 'd']);
});

test('change filters compare the captured row', () => {
  const row = { user_id: 'u1', position: 3, name: null };
  const cases = [
    [{ column: 'user_id', op: 'eq', value: 'u1' }, true],
    [{ column: 'user_id', op: 'eq', value: 'u2' }, false],
    [{ column: 'user_id', op: 'neq', value: 'u2' }, true],
    [{ column: 'position', op: 'gt', value: '2' }, true],
    [{ column: 'position', op: 'lte', value: '2' }, false],
    [{ column: 'position', op: 'in', values: ['1', '3'] }, true],
    [{ column: 'name', op: 'eq', value: 'null' }, false],
    [{ column: 'falta', op: 'eq', value: 'x' }, false],
    [null, true],
  ];
  for (const [filter, expected] of cases) assert.equal(filterMatches(filter, row), expected, JSON.stringify(filter));
});

test('object names stay inside their folder', () => {
  const cases = [
    ['u/a.png', true],
    ['u/sub/a.png', true],
    ['u/../v/a.png', false],
    ['u//a.png', false],
    ['/u/a.png', false],
    ['u/./a.png', false],
    ['u\\a.png', false],
    ['u/a\u0000.png', false],
    ['', false],
    ['x'.repeat(1025), false],
  ];
  for (const [name, valid] of cases) assert.equal(validObjectName(name), valid, name.slice(0, 20));
});
