// The main window as a control surface: presses and their run indicators, the run states of programs, the
// relay that serves the account's phones, the programs the hub watches for this window, and the global
// shortcuts of the active profile's buttons.
import type { Session } from '@supabase/supabase-js';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { usePcRelay, type RelayResolver, type RunAction } from '../../relay/usePcRelay';
import { supabase } from '../../account/accountClient';
import { invoke } from '../../shell/bridge';
import type { DeckButton, DeckPage, LedState } from '../../deck/deckTypes';
import { TileLooks } from '../../deck/grid/tileLooks';
import { hotkeyLabel } from '../../hotkeys/hotkeyKeys';
import { useHotkeyStore } from '../../hotkeys/hotkeyStore';
import { listen } from '../../shell/listen';
import { useHotkeys } from '../../hotkeys/useHotkeys';
import { resolveRelayButton } from '../../relay/resolveRelayButton';

export const PRESS_LOOK_MS = 150;
export const LED_MS: Readonly<Record<'success' | 'error' | 'relayed', number>> = { success: 2000, error: 2500, relayed: 3000 };

const runAction: RunAction = (args) => invoke('run_action', args);
const listenStateChanged = (handler: Parameters<typeof listen<{ key?: unknown; value?: unknown }>>[1]) =>
  listen<{ key?: unknown; value?: unknown }>('state-changed', handler);

export interface MonitorTarget {
  key: string;
  label: string;
  action_data: Record<string, unknown>;
}

// One target per program button of the profile, in page order and button order.
export function monitorTargets(pages: readonly DeckPage[]): MonitorTarget[] {
  return pages.flatMap((page) =>
    [...page.buttons]
      .sort((a, b) => a.position - b.position)
      .filter((b) => b.action_type === 'open_app')
      .map((b) => ({ key: b.state_key ? b.state_key : b.id, label: b.label, action_data: b.action_data })),
  );
}

export function pressStateKey(button: DeckButton): string | null {
  if (button.action_type !== 'open_app') return null;
  return button.state_key ? button.state_key : button.id;
}

// The tiles' looks live outside this view's state: a press, a relayed run or its end redraws one tile, not
// the main window.
function useTileLooks() {
  const [looks] = useState(() => new TileLooks());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  // Setting a state cancels the button's pending expiry; a timed state arms its own.
  const setLed = useCallback((buttonId: string, led: LedState, forMs?: number) => {
    const pending = timers.current.get(buttonId);
    if (pending !== undefined) clearTimeout(pending);
    timers.current.delete(buttonId);
    looks.setLed(buttonId, led);
    if (forMs === undefined) return;
    timers.current.set(
      buttonId,
      setTimeout(() => {
        timers.current.delete(buttonId);
        looks.setLed(buttonId, 'idle');
      }, forMs),
    );
  }, [looks]);

  useEffect(() => {
    const all = timers.current;
    return () => {
      for (const timer of all.values()) clearTimeout(timer);
      all.clear();
    };
  }, []);
  return { looks, setLed };
}

export function useDesktopRunner(session: Session, pages: readonly DeckPage[]) {
  const { looks, setLed } = useTileLooks();
  const pressTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (pressTimer.current !== null) clearTimeout(pressTimer.current);
  }, []);

  const pressButton = useCallback(
    (button: DeckButton) => {
      if (pressTimer.current !== null) clearTimeout(pressTimer.current);
      looks.press(button.id);
      pressTimer.current = setTimeout(() => {
        pressTimer.current = null;
        looks.press(null);
      }, PRESS_LOOK_MS);
      if (button.action_type === 'none') return;
      setLed(button.id, 'executing');
      // The run indicator is the only feedback on the desktop: the error text is not shown.
      runAction({
        actionType: button.action_type,
        actionData: button.action_data,
        stateKey: pressStateKey(button),
        buttonId: button.id,
      }).then(
        () => setLed(button.id, 'success', LED_MS.success),
        () => setLed(button.id, 'error', LED_MS.error),
      );
    },
    [looks, setLed],
  );

  const userId = session.user.id;
  const resolver: RelayResolver = useCallback(
    (buttonId) =>
      resolveRelayButton(buttonId, {
        client: supabase,
        userId,
        pages,
        markRelayed: (id) => setLed(id, 'executing', LED_MS.relayed),
      }),
    [userId, pages, setLed],
  );
  const signIn = useMemo(() => ({ userId, accessToken: session.access_token }), [userId, session.access_token]);
  const relay = usePcRelay(signIn, resolver, { client: supabase, runAction, listenStateChanged });

  // The hub watches exactly the programs of this profile's buttons; an unchanged list is not sent again.
  const targetsText = useMemo(() => (pages.length === 0 ? null : JSON.stringify(monitorTargets(pages))), [pages]);
  useEffect(() => {
    if (targetsText === null) return;
    void invoke('set_monitor_targets', { targets: JSON.parse(targetsText) }).catch(() => {});
  }, [targetsText]);

  const buttons = useMemo(() => pages.flatMap((p) => p.buttons), [pages]);
  const latestButtons = useRef(buttons);
  latestButtons.current = buttons;
  const buttonIds = useMemo(() => buttons.map((b) => b.id), [buttons]);
  useHotkeys(
    buttonIds,
    (buttonId) => {
      const button = latestButtons.current.find((b) => b.id === buttonId);
      if (!button || button.action_type === 'folder' || button.action_type === 'volume_set') return;
      pressButton(button);
    },
  );
  const { map } = useHotkeyStore();
  const hotkeyLabels = useMemo(() => {
    const labels: Record<string, string> = {};
    for (const b of buttons) if (map[b.id]) labels[b.id] = hotkeyLabel(map[b.id]);
    return labels;
  }, [buttons, map]);

  return { looks, runStates: relay.states, relayStatus: relay.status, pressButton, hotkeyLabels };
}
