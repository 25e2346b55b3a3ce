import { describe, expect, it, vi } from 'vitest';
import { healthCheck, healthProbe } from './serviceProbe';

describe('healthCheck', () => {
  it.each([
    { status: 200, answer: 'up' },
    // Someone other than the hub answered: the service is there.
    { status: 401, answer: 'up' },
    { status: 404, answer: 'up' },
    // The hub's own answers while the service is down or the phone is over its limits.
    { status: 502, answer: 'down' },
    { status: 503, answer: 'down' },
    { status: 429, answer: 'down' },
  ])('answer $status: $answer', async ({ status, answer }) => {
    const fetcher = vi.fn(async () => new Response(null, { status }));
    expect(await healthCheck('http://pc:1430', 'k y', fetcher as typeof fetch)()).toBe(answer);
    expect(await healthProbe('http://pc:1430', 'k y', fetcher as typeof fetch)()).toBe(answer === 'up');
    expect(fetcher).toHaveBeenCalledWith('http://pc:1430/auth/v1/health?apikey=k%20y', expect.objectContaining({ cache: 'no-store' }));
  });

  it('takes no answer at all for an unreachable service', async () => {
    const fetcher = vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    });
    expect(await healthCheck('http://pc:1430', 'k', fetcher as typeof fetch)()).toBe('unreachable');
  });
});
