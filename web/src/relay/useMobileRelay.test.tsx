import type { SupabaseClient } from '@supabase/supabase-js';
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { RelayEndOptions } from './relayChannel';
import { useMobileRelay, type RelayResult } from './useMobileRelay';

const joined: RelayEndOptions[] = [];
vi.mock('./relayChannel', async (original) => ({
  ...(await original<typeof import('./relayChannel')>()),
  joinRelay: (_client: unknown, _signIn: unknown, options: RelayEndOptions) => {
    joined.push(options);
    return { channel: () => null, leave: () => Promise.resolve() };
  },
}));

describe('useMobileRelay', () => {
  it('hands on every answer, also two that arrive before the next render', () => {
    const answers: RelayResult[] = [];
    renderHook(() => useMobileRelay({ userId: 'u', accessToken: 't' }, {} as SupabaseClient, (r) => answers.push(r)));
    const end = joined.at(-1)!;
    act(() => {
      end.onMessage({ type: 'action_result', button_id: 'a', ok: true, error: null });
      end.onMessage({ type: 'state_changed', key: 'a', value: 'running' });
      end.onMessage({ type: 'action_result', button_id: 'b', ok: false, error: 'falló' });
    });
    expect(answers).toStrictEqual([
      { button_id: 'a', ok: true, error: null },
      { button_id: 'b', ok: false, error: 'falló' },
    ]);
  });
});
