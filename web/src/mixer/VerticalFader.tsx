// A 0 to 100 fader dragged along its track, for volume tiles and the mixer.
import { useRef, type PointerEvent } from 'react';
import { useStyleAttribute } from '../ui/useStyleAttribute';
import './fader.css';

export interface VerticalFaderProps {
  level: number;
  onChange: (level: number) => void;
  disabled?: boolean;
}

export function levelAt(trackBottom: number, trackHeight: number, pointerY: number): number {
  if (trackHeight <= 0) return 0;
  const share = Math.min(1, Math.max(0, (trackBottom - pointerY) / trackHeight));
  return Math.round(share * 100);
}

export function VerticalFader({ level, onChange, disabled = false }: VerticalFaderProps) {
  const track = useRef<HTMLDivElement>(null);
  const shown = Math.min(100, Math.max(0, level));
  const dragging = useRef(false);
  const fill = useStyleAttribute<HTMLDivElement>(`height: ${shown}%`);
  const thumb = useStyleAttribute<HTMLDivElement>(`bottom: ${shown}%`);

  const setFromPointer = (e: PointerEvent<HTMLDivElement>) => {
    const box = track.current?.getBoundingClientRect();
    if (box) onChange(levelAt(box.bottom, box.height, e.clientY));
  };

  return (
    <div
      ref={track}
      className={disabled ? 'fader fader-disabled' : 'fader'}
      role="slider"
      aria-orientation="vertical"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={shown}
      aria-disabled={disabled}
      onPointerDown={(e) => {
        if (disabled) return;
        // The fader sits on a tile: the press is the fader's, not a press of the tile.
        e.stopPropagation();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        dragging.current = true;
        setFromPointer(e);
      }}
      onPointerMove={(e) => {
        if (dragging.current && !disabled) setFromPointer(e);
      }}
      onPointerUp={(e) => {
        dragging.current = false;
        e.currentTarget.releasePointerCapture?.(e.pointerId);
      }}
      onPointerCancel={() => {
        dragging.current = false;
      }}
      onClick={(e) => e.stopPropagation()}
    >
      <div ref={fill} className="fader-fill" />
      <div ref={thumb} className="fader-thumb" />
    </div>
  );
}
