// Spaces the volume sends of one tile at least `spacing` ms apart; the newest level of a drag always goes out.
export const VOLUME_SEND_SPACING = 120;

export interface Timers {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const browserTimers: Timers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface VolumeThrottle {
  push: (level: number) => void;
  cancel: () => void;
}

export function volumeThrottle(send: (level: number) => void, timers: Timers = browserTimers, spacing = VOLUME_SEND_SPACING): VolumeThrottle {
  let pending: number | null = null;
  let scheduled: unknown = null;
  // Far enough back that the first change goes out at once.
  let lastSent = -Infinity;
  return {
    push(level) {
      pending = level;
      if (scheduled !== null) return;
      const wait = Math.max(0, spacing - (timers.now() - lastSent));
      scheduled = timers.setTimeout(() => {
        scheduled = null;
        lastSent = timers.now();
        if (pending !== null) {
          const level = pending;
          pending = null;
          send(level);
        }
      }, wait);
    },
    cancel() {
      if (scheduled !== null) timers.clearTimeout(scheduled);
      scheduled = null;
      pending = null;
    },
  };
}
