// Switches the shown page by the application in the foreground, while the active profile has smart
// profiles turned on.
import { useEffect, useRef } from 'react';
import { listen } from '../shell/listen';
import { DEFAULT_PAGE_DELAY_MS, foregroundStep, type SmartProfileConfig } from './smartProfiles';

export function useSmartProfiles(
  profileId: string | null,
  config: SmartProfileConfig,
  activePageId: string | null,
  usablePageIds: readonly string[],
  paused: boolean,
  switchPage: (pageId: string) => void,
): void {
  // Every event sees the newest configuration, pages and callbacks.
  const latest = useRef({ config, activePageId, usablePageIds, paused, switchPage });
  latest.current = { config, activePageId, usablePageIds, paused, switchPage };

  const enabled = profileId !== null && config.enabled;
  useEffect(() => {
    if (!enabled) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const cancel = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const stop = listen<unknown>('foreground-app-changed', ({ payload }) => {
      const now = latest.current;
      if (now.paused) return;
      const step = foregroundStep(payload, now.config, now.usablePageIds, now.activePageId);
      if (step.kind === 'ignore') return;
      cancel();
      if (step.pageId === null) return;
      if (step.kind === 'show') {
        now.switchPage(step.pageId);
        return;
      }
      // The default page comes back only after the user stays in an application without a rule.
      timer = setTimeout(() => {
        timer = null;
        const { config: current, switchPage: show } = latest.current;
        if (current.defaultPageId !== null) show(current.defaultPageId);
      }, DEFAULT_PAGE_DELAY_MS);
    });
    return () => {
      cancel();
      void stop.then((unlisten) => unlisten());
    };
  }, [enabled, profileId]);
}
