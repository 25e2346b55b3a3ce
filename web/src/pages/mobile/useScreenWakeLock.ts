// Keeps the phone's screen on while the page is visible, where the browser offers it; every refusal is fine.
import { useEffect } from 'react';

interface WakeLockSentinelLike {
  release: () => Promise<void>;
}

interface WakeLockLike {
  request: (type: 'screen') => Promise<WakeLockSentinelLike>;
}

export function useScreenWakeLock(): void {
  useEffect(() => {
    let lock: WakeLockSentinelLike | null = null;
    let gone = false;
    const request = () => {
      const wakeLock = (navigator as { wakeLock?: WakeLockLike }).wakeLock;
      if (document.visibilityState !== 'visible' || !wakeLock) return;
      try {
        void wakeLock.request('screen').then(
          (sentinel) => {
            if (gone) void sentinel.release().catch(() => {});
            else lock = sentinel;
          },
          () => {},
        );
      } catch {
        // Refused: the screen may sleep.
      }
    };
    request();
    document.addEventListener('visibilitychange', request);
    return () => {
      gone = true;
      document.removeEventListener('visibilitychange', request);
      void lock?.release().catch(() => {});
    };
  }, []);
}
