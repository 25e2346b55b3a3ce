// Stores a button image in the account's public bucket and gives the address to keep in the button row.
// Without a session, or when the bucket refuses it, the image travels inside the row as a data URL.
import type { SupabaseClient } from '@supabase/supabase-js';
import { supabase } from '../account/accountClient';
import { newUuid } from './newUuid';

export const BUTTON_IMAGES_BUCKET = 'button-images';

export function imageExtension(mime: string): string {
  const slash = mime.indexOf('/');
  const sub = slash < 0 ? '' : mime.slice(slash + 1);
  if (!sub) return 'png';
  return sub === 'jpeg' ? 'jpg' : sub;
}

export function dataUrl(bytes: Uint8Array, mime: string): string {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return `data:${mime};base64,${btoa(binary)}`;
}

export async function uploadButtonImage(bytes: Uint8Array, mime: string, client: SupabaseClient = supabase): Promise<string> {
  const { data } = await client.auth.getUser();
  const user = data?.user;
  if (user) {
    const path = `${user.id}/${newUuid()}.${imageExtension(mime)}`;
    const bucket = client.storage.from(BUTTON_IMAGES_BUCKET);
    const { error } = await bucket.upload(path, bytes, { contentType: mime, upsert: false });
    if (!error) return bucket.getPublicUrl(path).data.publicUrl;
  }
  return dataUrl(bytes, mime);
}
