// A volume button on the phone: a fader whose moves reach the PC at most every 120 ms, the last one always.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { normalizeLevel } from '../../relay/relayMessages';
import type { DeckButton } from '../../deck/deckTypes';
import { effectiveTileColor } from '../../deck/grid/tileColor';
import { VerticalFader } from '../../mixer/VerticalFader';
import { volumeThrottle } from './volumeThrottle';

export const DEFAULT_VOLUME_LEVEL = 50;

export interface PhoneVolumeTileProps {
  button: DeckButton;
  disabled: boolean;
  appearDelay: number;
  setVolume: (buttonId: string, level: number) => void;
}

export function startLevel(button: DeckButton): number {
  return normalizeLevel(button.action_data['level']) ?? DEFAULT_VOLUME_LEVEL;
}

export function PhoneVolumeTile({ button, disabled, appearDelay, setVolume }: PhoneVolumeTileProps) {
  const [level, setLevel] = useState(() => startLevel(button));
  const send = useRef(setVolume);
  send.current = setVolume;
  const throttle = useMemo(() => volumeThrottle((value) => send.current(button.id, value)), [button.id]);
  useEffect(() => () => throttle.cancel(), [throttle]);

  const colour = effectiveTileColor(button.color, null);
  const style = {
    animationDelay: `${appearDelay}ms`,
    ...(colour !== null ? { '--tile-color': colour } : {}),
  } as CSSProperties;
  return (
    <div className={colour === null ? 'tile phone-volume tile-neutral' : 'tile phone-volume'} style={style} data-button-id={button.id}>
      <span className="tile-edge" aria-hidden="true" />
      <span className="tile-label">{button.label}</span>
      <VerticalFader
        level={level}
        disabled={disabled}
        onChange={(next) => {
          setLevel(next);
          throttle.push(next);
        }}
      />
      <span className="phone-volume-level">{level}%</span>
    </div>
  );
}
