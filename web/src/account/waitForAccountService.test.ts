import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ServiceAnswer } from './serviceProbe';
import { SERVICE_ASK_EVERY_MS, waitForAccountService } from './waitForAccountService';

// A service that gives the answers in order, then the last one for ever.
function answering(...answers: ServiceAnswer[]) {
  let asked = 0;
  return vi.fn(async () => answers[Math.min(asked++, answers.length - 1)]);
}

describe('waitForAccountService', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    { name: 'a service that answers: no wait, nothing said', answers: ['up'], desktop: false, ok: true, waited: 0, asks: 1 },
    { name: 'the hub answers for a service still starting', answers: ['down', 'down', 'up'], desktop: false, ok: true, waited: 1, asks: 3 },
    { name: 'the desktop finds nothing listening yet', answers: ['unreachable', 'unreachable', 'up'], desktop: true, ok: true, waited: 1, asks: 3 },
    { name: 'a phone whose PC answers nothing', answers: ['unreachable', 'up'], desktop: false, ok: false, waited: 0, asks: 1 },
  ] as const)('$name', async ({ answers, desktop, ok, waited, asks }) => {
    const check = answering(...answers);
    const onWaiting = vi.fn();
    const done = waitForAccountService(onWaiting, { check, unansweredIsStarting: desktop });
    await vi.advanceTimersByTimeAsync(10 * SERVICE_ASK_EVERY_MS);
    expect(await done).toBe(ok);
    expect(onWaiting).toHaveBeenCalledTimes(waited);
    expect(check).toHaveBeenCalledTimes(asks);
  });

  it('gives up once the limit has passed', async () => {
    const check = answering('down');
    const done = waitForAccountService(() => {}, { check, unansweredIsStarting: true, limitMs: 5 * SERVICE_ASK_EVERY_MS });
    await vi.advanceTimersByTimeAsync(6 * SERVICE_ASK_EVERY_MS);
    expect(await done).toBe(false);
  });
});
