import { describe, expect, it } from 'vitest';
import type { SupabaseClient } from '@supabase/supabase-js';
import { dataUrl, imageExtension, uploadButtonImage } from './uploadButtonImage';

describe('imageExtension', () => {
  it.each([
    ['image/png', 'png'],
    ['image/jpeg', 'jpg'],
    ['image/webp', 'webp'],
    ['image/svg+xml', 'svg+xml'],
    ['image/', 'png'],
    ['', 'png'],
  ])('%s → %s', (mime, ext) => {
    expect(imageExtension(mime)).toBe(ext);
  });
});

describe('uploadButtonImage falls back to a data URL', () => {
  const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0xff, 0x00]);
  function client(user: { id: string } | null, uploadError: { message: string } | null, uploads: string[]) {
    return {
      auth: { getUser: async () => ({ data: { user }, error: null }) },
      storage: {
        from: (bucket: string) => ({
          upload: async (path: string) => {
            uploads.push(`${bucket}/${path}`);
            return { data: null, error: uploadError };
          },
          getPublicUrl: (path: string) => ({ data: { publicUrl: `https://cuenta/${bucket}/${path}` } }),
        }),
      },
    } as unknown as SupabaseClient;
  }

  it.each([
    { name: 'without a session', user: null, uploadError: null, uploaded: 0, mime: 'image/png' },
    { name: 'when the bucket refuses it', user: { id: 'u1' }, uploadError: { message: 'new row violates row-level security policy' }, uploaded: 1, mime: 'image/jpeg' },
  ])('$name', async ({ user, uploadError, uploaded, mime }) => {
    const uploads: string[] = [];
    const url = await uploadButtonImage(bytes, mime, client(user, uploadError, uploads));
    expect(url).toBe(`data:${mime};base64,iVBOR/8A`);
    expect(url).toBe(dataUrl(bytes, mime));
    expect(uploads).toHaveLength(uploaded);
  });

  it('stores under the user folder with a new id and returns the public address', async () => {
    const uploads: string[] = [];
    const url = await uploadButtonImage(bytes, 'image/jpeg', client({ id: 'u1' }, null, uploads));
    expect(uploads[0]).toMatch(/^button-images\/u1\/[0-9a-f-]{36}\.jpg$/);
    expect(url).toBe(`https://cuenta/${uploads[0]}`);
  });
});
