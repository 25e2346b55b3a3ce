import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { testButton } from '../../deck/testButtons';
import { TileLooks } from '../../deck/grid/tileLooks';
import { PhoneGrid } from './PhoneGrid';

// Every drawing of a tile, by button id.
const tileRenders = vi.hoisted(() => new Map<string, number>());
vi.mock('../../deck/grid/ButtonTile', async (original) => {
  const actual = await original<typeof import('../../deck/grid/ButtonTile')>();
  return {
    ...actual,
    ButtonTile: (props: Parameters<typeof actual.ButtonTile>[0]) => {
      const id = props.button?.id ?? 'add';
      tileRenders.set(id, (tileRenders.get(id) ?? 0) + 1);
      return actual.ButtonTile(props);
    },
  };
});

afterEach(() => {
  cleanup();
  tileRenders.clear();
});

const buttons = Array.from({ length: 6 }, (_, i) => testButton({ id: `b${i}`, position: i, action_type: 'open_url' }));

describe('PhoneGrid', () => {
  it('draws an answer on its own tile alone, and a tap reaches the button', () => {
    const onTap = vi.fn();
    const setVolume = () => {};
    // As the deck screen passes them: its lasting looks and handlers, a fresh run-state map on each render.
    const looks = new TileLooks();
    const grid = () => <PhoneGrid buttons={buttons} width={360} height={600} looks={looks} states={{}} pcUsable onTap={onTap} setVolume={setVolume} />;
    const { container, rerender } = render(grid());
    const before = Object.fromEntries(tileRenders);
    rerender(grid());
    act(() => looks.setLed('b2', 'success'));
    const after = Object.fromEntries(tileRenders);
    expect(Object.keys(after).filter((id) => after[id] !== before[id])).toEqual(['b2']);
    const tile = container.querySelector<HTMLElement>('[data-button-id="b2"]')!;
    expect(tile.classList).toContain('tile-success');

    fireEvent.click(tile);
    expect(onTap).toHaveBeenCalledWith(buttons[2], 2);
  });
});
