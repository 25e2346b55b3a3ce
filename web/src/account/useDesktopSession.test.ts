import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useDesktopSession } from './useDesktopSession';

// A client that never finishes starting: what the first renders show before it answers.
vi.mock('./accountClient', () => ({
  AUTH_STORAGE_KEY: 'vyk_auth',
  supabase: {
    auth: {
      getSession: () => new Promise(() => {}),
      onAuthStateChange: () => ({ data: { subscription: { unsubscribe: () => {} } } }),
    },
  },
}));

describe('useDesktopSession before the client has started', () => {
  afterEach(() => localStorage.clear());

  it.each([
    { name: 'nothing stored: the sign-in screen at once', stored: null, loading: false },
    { name: 'a stored session: waits for the client to read it', stored: '{"access_token":"t"}', loading: true },
  ])('$name', ({ stored, loading }) => {
    if (stored !== null) localStorage.setItem('vyk_auth', stored);
    const view = renderHook(() => useDesktopSession());
    expect(view.result.current.loading).toBe(loading);
    expect(view.result.current.session).toBeNull();
    view.unmount();
  });
});
