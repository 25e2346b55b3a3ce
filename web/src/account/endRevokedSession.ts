// A session the account service no longer knows (the account was deleted, or signed out on every device
// from elsewhere) ends on this page too: reading deck data with it only repeats "Session not found" or
// "permission denied". The service is asked whose session it is; only a definite refusal signs out here,
// while a failed connection says nothing about the session.
import type { SupabaseClient } from '@supabase/supabase-js';

const REVOKED_CODES = ['session_not_found', 'user_not_found', 'bad_jwt', 'refresh_token_not_found'];

export function isRevokedSessionError(error: { status?: number; code?: string } | null | undefined): boolean {
  if (!error) return false;
  if (error.code && REVOKED_CODES.includes(error.code)) return true;
  return error.status === 401 || error.status === 403;
}

// True when the session was found revoked and this page signed out.
export async function endSessionIfRevoked(client: SupabaseClient): Promise<boolean> {
  const { data, error } = await client.auth.getSession();
  if (error || !data.session) return false;
  const answer = await client.auth.getUser();
  if (!isRevokedSessionError(answer.error as { status?: number; code?: string } | null)) return false;
  await client.auth.signOut({ scope: 'local' });
  return true;
}
