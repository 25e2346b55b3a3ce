import type { SupabaseClient } from '@supabase/supabase-js';
import { describe, expect, it, vi } from 'vitest';
import { endSessionIfRevoked } from './endRevokedSession';

function fakeClient(session: object | null, userError: object | null) {
  const signOut = vi.fn(() => Promise.resolve({ error: null }));
  const client = {
    auth: {
      getSession: () => Promise.resolve({ data: { session }, error: null }),
      getUser: () => Promise.resolve({ data: { user: userError ? null : { id: 'u' } }, error: userError }),
      signOut,
    },
  } as unknown as SupabaseClient;
  return { client, signOut };
}

describe('endSessionIfRevoked', () => {
  it.each([
    { name: 'the account was deleted', session: {}, error: { status: 403, code: 'user_not_found' }, ends: true },
    { name: 'signed out on every device elsewhere', session: {}, error: { status: 403, code: 'session_not_found' }, ends: true },
    { name: 'a token the service no longer accepts', session: {}, error: { status: 401, code: 'bad_jwt' }, ends: true },
    { name: 'the service cannot be reached', session: {}, error: { status: 0, name: 'AuthRetryableFetchError' }, ends: false },
    { name: 'the service fails on its own', session: {}, error: { status: 500, code: 'unexpected_failure' }, ends: false },
    { name: 'the session is still good', session: {}, error: null, ends: false },
    { name: 'no session at all', session: null, error: null, ends: false },
  ])('$name', async ({ session, error, ends }) => {
    const { client, signOut } = fakeClient(session, error);
    expect(await endSessionIfRevoked(client)).toBe(ends);
    // Only this device: the account's other devices are not this page's to end.
    expect(signOut.mock.calls).toStrictEqual(ends ? [[{ scope: 'local' }]] : []);
  });
});
