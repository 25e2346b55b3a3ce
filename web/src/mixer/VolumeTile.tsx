// A volume button as a fader tile: it sets the PC's master volume while it is dragged.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { invoke } from '../shell/bridge';
import type { DeckButton } from '../deck/deckTypes';
import { ownColor } from '../deck/grid/tileColor';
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
  const lastSent = useRef<number | null>(null);
  const read = useRef(readLevel);
  read.current = readLevel;

  useEffect(() => {
    let alive = true;
    read
      .current()
      .then((value) => {
        if (alive && Number.isFinite(value)) setLevel(value);
      })
      .catch((e: unknown) => console.error('get_system_volume falló:', e));
    return () => {
      alive = false;
    };
  }, []);

  const colour = ownColor(button.color);
  const style = {
    animationDelay: `${appearDelay}ms`,
    ...(colour !== null ? { '--tile-color': colour } : {}),
  } as CSSProperties;
  return (
    <div className={colour === null ? 'tile volume-tile tile-neutral' : 'tile volume-tile'} style={style} data-volume-tile={button.id}>
      <span className="tile-edge" aria-hidden="true" />
      {button.label !== '' && <span className="volume-tile-label">{button.label}</span>}
      <div className="volume-tile-fader">
        <VerticalFader
          level={level}
          onChange={(next) => {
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
