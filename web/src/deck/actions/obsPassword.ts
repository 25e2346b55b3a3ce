// The OBS WebSocket password lives only in this PC's credential store, never in the account. Buttons saved
// by older versions may still carry one in their action data: it is moved into the store and stripped.
import type { SupabaseClient } from '@supabase/supabase-js';
import { errorText, invoke } from '../../shell/bridge';

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export async function obsPasswordStored(call: Invoke = invoke): Promise<boolean> {
  try {
    return (await call('obs_password_status')) === true;
  } catch {
    return false;
  }
}

export async function setObsPassword(password: string, call: Invoke = invoke): Promise<void> {
  await call('obs_set_password', { password });
}

type Row = Record<string, unknown>;

function dataOf(row: Row): Record<string, unknown> | null {
  const data = row.action_data;
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as Record<string, unknown>) : null;
}

export function withoutPassword(data: Record<string, unknown>): Record<string, unknown> {
  const { password: _dropped, ...rest } = data;
  return rest;
}

export async function migrateObsPasswords(rows: Row[], client: SupabaseClient, call: Invoke = invoke): Promise<void> {
  const legacy = rows.filter((row) => {
    const data = dataOf(row);
    return data !== null && 'password' in data;
  });
  if (legacy.length === 0) return;
  try {
    if ((await call('obs_password_status')) !== true) {
      const first = legacy.map((row) => dataOf(row)?.password).find((p): p is string => typeof p === 'string' && p !== '');
      if (first !== undefined) await call('obs_set_password', { password: first });
    }
  } catch (error) {
    console.error('migrateObsPasswords: no se pudo guardar en el almacén de Windows:', errorText(error));
    return;
  }
  // A password already on this PC wins; the ones still in rows are dropped either way.
  for (const row of legacy) {
    const { error } = await client
      .from('buttons')
      .update({ action_data: withoutPassword(dataOf(row) ?? {}) })
      .eq('id', row.id as string);
    if (error) console.error(`migrateObsPasswords: botón ${String(row.id)}:`, error.message);
  }
}
