// What presses do to the tiles' looks: the one tile shown pressed and each button's run indicator. Kept
// outside the views' state, so a tile that lights up or goes dark redraws alone: neither the view that
// holds the grid nor the other tiles run again, for every press and every answer.
import { useLayoutEffect, useState } from 'react';
import type { LedState } from '../deckTypes';

export interface TileLook {
  pressing: boolean;
  led: LedState;
}

const PLAIN: TileLook = Object.freeze({ pressing: false, led: 'idle' });

export class TileLooks {
  private readonly looks = new Map<string, TileLook>();
  private readonly watchers = new Map<string, Set<(look: TileLook) => void>>();
  private pressedId: string | null = null;

  look(buttonId: string): TileLook {
    return this.looks.get(buttonId) ?? PLAIN;
  }

  setLed(buttonId: string, led: LedState): void {
    this.put(buttonId, { ...this.look(buttonId), led });
  }

  // One tile at a time looks pressed; null shows none.
  press(buttonId: string | null): void {
    const before = this.pressedId;
    this.pressedId = buttonId;
    if (before !== null && before !== buttonId) this.put(before, { ...this.look(before), pressing: false });
    if (buttonId !== null) this.put(buttonId, { ...this.look(buttonId), pressing: true });
  }

  // Calls `watcher` with each new look of the button until the returned function is called.
  watch(buttonId: string, watcher: (look: TileLook) => void): () => void {
    let set = this.watchers.get(buttonId);
    if (!set) this.watchers.set(buttonId, (set = new Set()));
    set.add(watcher);
    return () => {
      set.delete(watcher);
      if (set.size === 0 && this.watchers.get(buttonId) === set) this.watchers.delete(buttonId);
    };
  }

  private put(buttonId: string, look: TileLook): void {
    const before = this.look(buttonId);
    if (before.pressing === look.pressing && before.led === look.led) return;
    const kept = !look.pressing && look.led === 'idle' ? PLAIN : look;
    if (kept === PLAIN) this.looks.delete(buttonId);
    else this.looks.set(buttonId, kept);
    for (const watcher of [...(this.watchers.get(buttonId) ?? [])]) watcher(kept);
  }
}

// The tile's look, redrawn when it changes. A change made in an event handler or inside `flushSync` is
// drawn before that task ends, like any state of the tile's own; others wait for React's next render.
export function useTileLook(looks: TileLooks | undefined, buttonId: string): TileLook {
  const [look, setLook] = useState(() => looks?.look(buttonId) ?? PLAIN);
  useLayoutEffect(() => {
    if (!looks) {
      setLook(PLAIN);
      return;
    }
    // Whatever changed between the render and now, or since another store or button was shown.
    setLook(looks.look(buttonId));
    return looks.watch(buttonId, setLook);
  }, [looks, buttonId]);
  return look;
}
