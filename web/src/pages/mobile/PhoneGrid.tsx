// One phone screen's tiles, laid out to fill the measured box.
import { memo } from 'react';
import { AutoGrid } from '../../deck/grid/AutoGrid';
import { ButtonTile } from '../../deck/grid/ButtonTile';
import type { DeckButton, RunState } from '../../deck/deckTypes';
import { computeGridLayout, PHONE_GRID_BOUNDS } from '../../deck/grid/gridLayout';
import { stateKeyOf } from '../../deck/stateKeyOf';
import { useTileLook, type TileLooks } from '../../deck/grid/tileLooks';
import { PhoneVolumeTile } from './PhoneVolumeTile';

export const TILE_APPEAR_DELAY = 22;

export interface PhoneGridProps {
  buttons: readonly DeckButton[];
  width: number;
  height: number;
  // The pressed tile and the answers' indicators: each tile follows its own.
  looks: TileLooks;
  states: Readonly<Record<string, RunState>>;
  pcUsable: boolean;
  // Both handlers are expected to last: the tiles keep them and redraw only when their own look changes.
  onTap: (button: DeckButton | null) => void;
  setVolume: (buttonId: string, level: number) => void;
}

export function PhoneGrid({ buttons, width, height, looks, states, pcUsable, onTap, setVolume }: PhoneGridProps) {
  if (buttons.length === 0) return <p className="phone-empty">Esta página está vacía. Añade botones desde el PC.</p>;
  const layout = computeGridLayout(buttons.length, width, height, PHONE_GRID_BOUNDS);
  const cells = buttons.map((button, index) => ({
    key: button.id,
    node:
      button.action_type === 'volume_set' ? (
        <VolumeCell button={button} disabled={!pcUsable} appearDelay={index * TILE_APPEAR_DELAY} setVolume={setVolume} />
      ) : (
        <PhoneTile
          button={button}
          looks={looks}
          runState={states[stateKeyOf(button)] ?? 'off'}
          appearDelay={index * TILE_APPEAR_DELAY}
          onTap={onTap}
        />
      ),
  }));
  return <AutoGrid width={width} height={height} layout={layout} gap={PHONE_GRID_BOUNDS.gap} cells={cells} />;
}

const VolumeCell = memo(PhoneVolumeTile);

interface PhoneTileProps {
  button: DeckButton;
  looks: TileLooks;
  runState: RunState;
  appearDelay: number;
  onTap: (button: DeckButton | null) => void;
}

const PhoneTile = memo(function PhoneTile({ button, looks, runState, appearDelay, onTap }: PhoneTileProps) {
  const { pressing, led } = useTileLook(looks, button.id);
  return (
    <ButtonTile
      button={button}
      editMode={false}
      pressing={pressing}
      ledState={led}
      runState={runState}
      appearDelay={appearDelay}
      position={button.position}
      data-button-id={button.id}
      onClick={onTap}
    />
  );
});
