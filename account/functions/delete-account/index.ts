// The hosted runtime's entry point for delete-account: it builds the handler's dependencies on the
// platform's admin client. The service key comes only from the function's environment.
import { createClient } from 'npm:@supabase/supabase-js@2.120.0';
import { handle } from './handler.js';

const url = Deno.env.get('SUPABASE_URL');
const serviceKey = Deno.env.get('SUPABASE_SERVICE_ROLE_KEY');
if (!url || !serviceKey) throw new Error('delete-account: SUPABASE_URL y SUPABASE_SERVICE_ROLE_KEY son obligatorias');

const admin = createClient(url, serviceKey, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
});

const PAGE = 1000;

// Storage lists one folder level at a time, a page at a time; entries without an id are folders.
async function listObjects(bucket: string, folder: string): Promise<string[]> {
  const names: string[] = [];
  const pending = [folder];
  while (pending.length > 0) {
    const path = pending.pop()!;
    for (let offset = 0; ; offset += PAGE) {
      const { data, error } = await admin.storage.from(bucket).list(path, { limit: PAGE, offset });
      if (error) throw error;
      for (const entry of data ?? []) {
        if (entry.id === null) pending.push(`${path}/${entry.name}`);
        else names.push(`${path}/${entry.name}`);
      }
      if (!data || data.length < PAGE) break;
    }
  }
  return names;
}

async function removeObjects(bucket: string, names: string[]): Promise<void> {
  for (let i = 0; i < names.length; i += PAGE) {
    const { error } = await admin.storage.from(bucket).remove(names.slice(i, i + PAGE));
    if (error) throw error;
  }
}

const deps = {
  async verifyUser(token: string) {
    const { data, error } = await admin.auth.getUser(token);
    return error || !data.user ? null : { id: data.user.id };
  },
  listObjects,
  removeObjects,
  async deleteUser(id: string) {
    const { error } = await admin.auth.admin.deleteUser(id);
    if (error) throw error;
  },
};

Deno.serve((request: Request) => handle(request, deps));
