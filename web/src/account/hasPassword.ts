import type { User } from '@supabase/supabase-js';

// Whether the account can sign in with its e-mail and a password: it was made that way or was given one.
// An account made through Google lists only "google" among its providers.
export function hasPassword(user: Pick<User, 'app_metadata'>): boolean {
  const meta = user.app_metadata ?? {};
  const providers: unknown = meta['providers'];
  if (Array.isArray(providers)) return providers.includes('email');
  return meta['provider'] === 'email';
}
