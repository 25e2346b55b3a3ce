// Whether the account service answers, asked at `${url}/auth/v1/health` with the key in the address (no
// preflight doubles the request). The hub in front of the local service answers for it while it is not
// running (502), or while a phone is over its limits (503, 429): that is a service that is down behind a
// live hub, not one that answered.
export type ServiceAnswer = 'up' | 'down' | 'unreachable';

export const PROBE_TIMEOUT_MS = 3000;

export function answerOf(status: number): ServiceAnswer {
  return status < 500 && status !== 429 ? 'up' : 'down';
}

export function healthCheck(url: string, key: string, fetcher: typeof fetch = fetch): () => Promise<ServiceAnswer> {
  const address = `${url}/auth/v1/health?apikey=${encodeURIComponent(key)}`;
  return async () => {
    // A timer rather than AbortSignal.timeout, which older phone browsers lack.
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
    try {
      const answer = await fetcher(address, { cache: 'no-store', signal: abort.signal });
      // Read to the end (a few bytes): a body left behind or cancelled shows as a failed request.
      await answer.text().catch(() => '');
      return answerOf(answer.status);
    } catch {
      return 'unreachable';
    } finally {
      clearTimeout(timer);
    }
  };
}

// True when the service itself answered.
export function healthProbe(url: string, key: string, fetcher: typeof fetch = fetch): () => Promise<boolean> {
  const check = healthCheck(url, key, fetcher);
  return async () => (await check()) === 'up';
}
