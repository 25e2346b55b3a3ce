// A page holding only the button grid, driven by browser tests through window.__grid.
import { StrictMode, useLayoutEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/shell/globals.css';
import type { DeckButton } from '../../src/deck/deckTypes';
import { testButton, testPage } from '../../src/deck/testButtons';
import { ButtonGrid } from '../../src/deck/grid/ButtonGrid';
import { TileLooks } from '../../src/deck/grid/tileLooks';
import { VolumeTile } from '../../src/mixer/VolumeTile';

interface GridState {
  buttons: Partial<DeckButton>[];
  editMode: boolean;
  pressingId: string | null;
  selectedId: string | null;
  width: number;
  height: number;
  theme: 'dark' | 'light';
}

declare global {
  interface Window {
    __grid: { set: (state: Partial<GridState>) => void; clicks: unknown[] };
  }
}

function Fixture() {
  const [state, setState] = useState<GridState>({
    buttons: [],
    editMode: false,
    pressingId: null,
    selectedId: null,
    width: 848, height: 448, theme: 'dark' });
  window.__grid.set = (next) => setState((prev) => ({ ...prev, ...next }));
  const [looks] = useState(() => new TileLooks());
  useLayoutEffect(() => looks.press(state.pressingId), [looks, state.pressingId]);
  document.documentElement.setAttribute('data-theme', state.theme);
  const page = testPage(state.buttons.map((b, i) => testButton({ id: `b${i}`, position: i, label: `T${i}`, ...b })));
  return (
    <div style={{ width: state.width, height: state.height, display: 'flex' }}>
      <ButtonGrid
        page={page}
        editMode={state.editMode}
        looks={looks}
        selectedId={state.selectedId}
        onTileClick={(button, position) => window.__grid.clicks.push([button?.id ?? null, position])}
        renderVolumeTile={(button, appearDelay) => (
          <VolumeTile button={button} appearDelay={appearDelay} readLevel={async () => 40} sendLevel={() => {}} />
        )}
      />
    </div>
  );
}

window.__grid = { set: () => {}, clicks: [] };
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Fixture />
  </StrictMode>,
);
