// Keeps the global shortcuts of the given buttons registered while the view is mounted. Each pass starts
// from nothing (unregister all) and passes run one after another, so one pass's unregister-all never cuts
// into another's registrations.
import { useEffect, useMemo, useRef } from 'react';
import { closeChannel, createChannel, invoke } from '../shell/bridge';
import { hotkeyInUseText, setFailures, SHORTCUT_OPS, useHotkeyStore } from './hotkeyStore';

let passes: Promise<void> = Promise.resolve();
// The channels of the shortcuts held now: each pass lets go of all of them, and closes them with it.
let held: unknown[] = [];

function chain(pass: () => Promise<void>): void {
  passes = passes.then(pass, pass);
}

async function letGoOfAll(): Promise<void> {
  try {
    await invoke(SHORTCUT_OPS.unregisterAll);
  } catch (e) {
    console.error('hotkeys: unregisterAll falló:', e);
  }
  for (const channel of held) closeChannel(channel);
  held = [];
}

async function registrationPass(
  map: Readonly<Record<string, string>>,
  ids: ReadonlySet<string>,
  capturing: boolean,
  trigger: (buttonId: string) => void,
): Promise<void> {
  await letGoOfAll();
  const failures: Record<string, string> = {};
  // While a field takes a new combination, the keys must reach the field rather than run buttons.
  if (!capturing) {
    for (const [buttonId, combination] of Object.entries(map)) {
      if (!ids.has(buttonId)) continue;
      const handler = createChannel<{ state?: unknown }>((event) => {
        if (event?.state === 'Pressed') trigger(buttonId);
      });
      try {
        await invoke(SHORTCUT_OPS.register, { shortcut: combination, handler });
        held.push(handler);
      } catch (e) {
        closeChannel(handler);
        failures[buttonId] = hotkeyInUseText(combination);
        console.error(`hotkeys: no se pudo registrar ${combination}:`, e);
      }
    }
  }
  setFailures(failures);
}

export function useHotkeys(buttonIds: readonly string[], trigger: (buttonId: string) => void): void {
  const { map, capturing } = useHotkeyStore();
  const triggerRef = useRef(trigger);
  triggerRef.current = trigger;
  const idsKey = useMemo(() => [...buttonIds].sort().join(','), [buttonIds]);

  useEffect(() => {
    const ids = new Set(idsKey === '' ? [] : idsKey.split(','));
    chain(() => registrationPass(map, ids, capturing, (id) => triggerRef.current(id)));
  }, [map, idsKey, capturing]);

  useEffect(
    () => () => {
      chain(letGoOfAll);
    },
    [],
  );
}
