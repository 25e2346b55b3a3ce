// A volume button as a fader tile: it sets the PC's master volume while it is dragged, and follows the
// level when something else changes it.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/bridge';
import type { DeckButton } from '../deck/deckTypes';
import { ownColor } from '../deck/grid/tileColor';
import { customPropertyClass } from '../ui/customPropertyClass';
import { useStyleAttribute } from '../ui/useStyleAttribute';
import { REFRESH_PERIOD_MS } from './mixerCore';
import { VerticalFader } from './VerticalFader';
import './volumeTile.css';

export const START_LEVEL = 50;

async function readSystemVolume(): Promise<number> {
  return Math.round(Number(await invoke<number>('get_system_volume')));
}

function sendSystemVolume(button: DeckButton, level: number): void {
  // Only the level counts here: the stored action data of the button is not used.
  invoke('run_action', { actionType: 'volume_set', actionData: { level }, stateKey: null, buttonId: button.id }).catch(
    (e: unknown) => console.error('volume_set falló:', e),
  );
}

export interface VolumeTileProps {
  button: DeckButton;
  appearDelay?: number;
  // Pages without the desktop program (the phone) read and send the level their own way.
  readLevel?: () => Promise<number>;
  sendLevel?: (button: DeckButton, level: number) => void;
}

export function VolumeTile({ button, appearDelay = 0, readLevel = readSystemVolume, sendLevel = sendSystemVolume }: VolumeTileProps) {
  const [level, setLevel] = useState(START_LEVEL);
  const styled = useStyleAttribute<HTMLDivElement>(`animation-delay: ${appearDelay}ms`);
  const lastSent = useRef<number | null>(null);
  // Bumped by every move of the fader: a reading that started before the user's last move is stale, and one
  // that starts soon after it may still see the level from before the move.
  const moves = useRef(0);
  const lastMoveAt = useRef(Number.NEGATIVE_INFINITY);
  const read = useRef(readLevel);
  read.current = readLevel;

  useEffect(() => {
    let alive = true;
    const refresh = () => {
      if (performance.now() - lastMoveAt.current < REFRESH_PERIOD_MS) return;
      const movesAtStart = moves.current;
      read
        .current()
        .then((value) => {
          if (alive && Number.isFinite(value) && moves.current === movesAtStart) setLevel(value);
        })
        .catch((e: unknown) => console.error('get_system_volume falló:', e));
    };
    refresh();
    // The level also changes from the keyboard, other programs or a phone; no event tells the page, so
    // it is read again while the page is in view, and at once when it comes back into view.
    const timer = setInterval(() => {
      if (document.visibilityState === 'visible') refresh();
    }, REFRESH_PERIOD_MS);
    const onVisible = () => {
      if (document.visibilityState === 'visible') refresh();
    };
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('focus', refresh);
    return () => {
      alive = false;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('focus', refresh);
    };
  }, []);

  const colour = ownColor(button.color);
  const className = colour === null ? 'tile volume-tile tile-neutral' : `tile volume-tile ${customPropertyClass({ '--tile-color': colour })}`;
  return (
    <div ref={styled} className={className} data-volume-tile={button.id}>
      <span className="tile-edge" aria-hidden="true" />
      {button.label !== '' && <span className="volume-tile-label">{button.label}</span>}
      <div className="volume-tile-fader">
        <VerticalFader
          level={level}
          onChange={(next) => {
            moves.current += 1;
            lastMoveAt.current = performance.now();
            setLevel(next);
            if (next === lastSent.current) return;
            lastSent.current = next;
            sendLevel(button, next);
          }}
        />
      </div>
      <span className="volume-tile-level">{`${level}%`}</span>
    </div>
  );
}
