// The address a phone opens to reach its page: the hosted copy when the build names one, otherwise this
// PC's own server on the local network (the origin of its pairing address, without the pairing token).
import { invoke } from './bridge';

export const HUB_FALLBACK_ADDRESS = 'http://127.0.0.1:1430/';

export async function phonePageAddress(configured: string | undefined = import.meta.env.VITE_PHONE_URL): Promise<string> {
  const hosted = configured?.trim();
  if (hosted) return hosted;
  try {
    const info = await invoke<{ url: string }>('get_pairing_info');
    return `${new URL(info.url).origin}/`;
  } catch {
    return HUB_FALLBACK_ADDRESS;
  }
}

// Whether a phone could open the address: the PC's own loopback (a PC on no network at all) names the phone
// itself.
export function phoneCanReach(address: string): boolean {
  try {
    const host = new URL(address).hostname;
    return !(host === 'localhost' || host === '[::1]' || /^127\./.test(host));
  } catch {
    return false;
  }
}
