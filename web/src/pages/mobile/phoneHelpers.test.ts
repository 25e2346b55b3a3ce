import { describe, expect, it } from 'vitest';
import { installPlatform, showsInstallHint } from './installHint';
import { volumeThrottle, type Timers } from './volumeThrottle';

const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148';
const IPAD_AS_MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36';
const DESKTOP = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36';

describe('installPlatform', () => {
  it.each([
    { ua: IPHONE, touch: 5, platform: 'ios' },
    { ua: 'Mozilla/5.0 (iPod touch; CPU iPhone OS 12_0 like Mac OS X)', touch: 5, platform: 'ios' },
    { ua: IPAD_AS_MAC, touch: 5, platform: 'ios' },
    { ua: IPAD_AS_MAC, touch: 1, platform: 'other' },
    { ua: IPAD_AS_MAC, touch: 0, platform: 'other' },
    { ua: ANDROID, touch: 5, platform: 'android' },
    { ua: DESKTOP, touch: 0, platform: 'other' },
  ])('$platform for $ua with $touch touch points', ({ ua, touch, platform }) => {
    expect(installPlatform(ua, touch)).toBe(platform);
  });
});

describe('showsInstallHint', () => {
  it.each([
    { platform: 'ios', installed: false, dismissed: null, shows: true },
    { platform: 'android', installed: false, dismissed: '0', shows: true },
    { platform: 'other', installed: false, dismissed: null, shows: false },
    { platform: 'ios', installed: true, dismissed: null, shows: false },
    { platform: 'android', installed: false, dismissed: '1', shows: false },
  ] as const)('$platform installed=$installed dismissed=$dismissed', ({ platform, installed, dismissed, shows }) => {
    expect(showsInstallHint(platform, installed, dismissed)).toBe(shows);
  });
});

// A clock the test moves by hand.
function fakeTimers() {
  let now = 1000;
  let queue: { at: number; fn: () => void; id: number }[] = [];
  let ids = 0;
  const timers: Timers = {
    now: () => now,
    setTimeout: (fn, ms) => {
      const id = ++ids;
      queue.push({ at: now + ms, fn, id });
      return id;
    },
    clearTimeout: (id) => {
      queue = queue.filter((t) => t.id !== id);
    },
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      queue.sort((a, b) => a.at - b.at);
      const next = queue[0];
      if (!next || next.at > end) break;
      queue.shift();
      now = next.at;
      next.fn();
    }
    now = end;
  };
  return { timers, advance, pending: () => queue.length };
}

describe('volumeThrottle', () => {
  it('a drag through 10 values within 100 ms sends the first at once and the last 120 ms after it', () => {
    const { timers, advance } = fakeTimers();
    const sent: [number, number][] = [];
    const throttle = volumeThrottle((level) => sent.push([timers.now(), level]), timers);
    for (let i = 0; i < 10; i++) {
      throttle.push(10 + i);
      advance(i === 9 ? 0 : 11);
    }
    advance(500);
    expect(sent).toEqual([
      [1000, 10],
      [1120, 19],
    ]);
  });

  it.each([
    { name: 'a change long after the last send goes out at once', steps: [[0, 5], [400, 6]], sends: [[0, 5], [400, 6]] },
    { name: 'a change 50 ms after a send waits the remaining 70 ms', steps: [[0, 5], [50, 6]], sends: [[0, 5], [120, 6]] },
    { name: 'sends stay 120 ms apart through a long drag', steps: [[0, 1], [10, 2], [130, 3], [200, 4], [245, 5]], sends: [[0, 1], [120, 2], [240, 4], [360, 5]] },
  ])('$name', ({ steps, sends }) => {
    const { timers, advance } = fakeTimers();
    const sent: number[][] = [];
    const throttle = volumeThrottle((level) => sent.push([timers.now() - 1000, level]), timers);
    let at = 0;
    for (const [when, level] of steps) {
      advance(when - at);
      at = when;
      throttle.push(level);
    }
    advance(1000);
    expect(sent).toEqual(sends);
  });

  it('cancel drops the scheduled send', () => {
    const { timers, advance, pending } = fakeTimers();
    const sent: number[] = [];
    const throttle = volumeThrottle((level) => sent.push(level), timers);
    throttle.push(1);
    advance(0);
    throttle.push(2);
    throttle.cancel();
    expect(pending()).toBe(0);
    advance(1000);
    expect(sent).toEqual([1]);
  });
});
