import type { Session, SupabaseClient } from '@supabase/supabase-js';

export interface DeviceDescriptor {
  kind: string;
  name: string;
  platform: string;
}

export const PC_DEVICE: DeviceDescriptor = { kind: 'pc', name: 'PC — Pellunaris', platform: 'windows' };
export const PHONE_DEVICE: DeviceDescriptor = { kind: 'mobile', name: 'Móvil (web)', platform: 'web' };

// Records that this device used the account now. Nobody waits for it and its outcome changes nothing.
export async function registerDevice(client: SupabaseClient, session: Session, device: DeviceDescriptor): Promise<void> {
  await client
    .from('devices')
    .upsert(
      { user_id: session.user.id, kind: device.kind, name: device.name, platform: device.platform, last_seen_at: new Date().toISOString() },
      { onConflict: 'user_id,kind,name' },
    );
}
