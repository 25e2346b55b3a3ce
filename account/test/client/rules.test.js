// The service's own rules that need no running service: tokens, accepted origins and return addresses, and
// how filters are read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signJwt, verifyJwt } from '../../local/jwt.js';
import { isAllowedOrigin } from '../../local/http.js';
import { isAllowedRedirect } from '../../local/auth.js';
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

test('origins and return addresses: the desktop scheme, loopback and the local network only', () => {
  const origins = [
    ['quorvane://localhost', true],
    ['http://127.0.0.1:8788', true],
    ['http://10.0.0.5:1430', true],
    ['http://172.20.1.1', true],
    ['http://172.32.1.1', false],
    ['https://example.com', false],
    ['http://192.168.1.2:1430/path', false],
    ['quorvane://otro', false],
    [undefined, false],
  ];
  for (const [origin, allowed] of origins) assert.equal(isAllowedOrigin(origin), allowed, String(origin));

  const redirects = [
    ['http://127.0.0.1:8788/callback', true],
    ['http://192.168.1.20:1430/?recuperar=1', true],
    ['quorvane://localhost/dashboard.html', true],
    ['http://user:pw@127.0.0.1/', false],
    ['https://evil.example/callback', false],
    ['javascript:alert(1)', false],
    ['//127.0.0.1/x', false],
    [null, false],
  ];
  for (const [address, allowed] of redirects) assert.equal(isAllowedRedirect(address), allowed, String(address));
  assert.equal(isAllowedRedirect('https://mi.dominio/app/', ['https://mi.dominio/app/']), true);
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
