import { act, cleanup, render } from '@testing-library/react';
import { flushSync } from 'react-dom';
import { afterEach, describe, expect, it } from 'vitest';
import { TileLooks, useTileLook } from './tileLooks';

afterEach(cleanup);

let draws = 0;
function Tile({ looks, id }: { looks: TileLooks; id: string }) {
  const { pressing, led } = useTileLook(looks, id);
  draws++;
  return <div data-testid={id} data-look={`${pressing ? 'pressed ' : ''}${led}`} />;
}

describe('useTileLook', () => {
  it('draws an answer before flushSync returns, and only changes that are changes', () => {
    const looks = new TileLooks();
    const { getByTestId } = render(<Tile looks={looks} id="a" />);
    const tile = getByTestId('a');
    // The phone's answer path: the message's task ends with the tile already showing the answer.
    flushSync(() => looks.setLed('a', 'success'));
    expect(tile.dataset.look).toBe('success');

    const before = draws;
    act(() => {
      looks.setLed('a', 'success');
      looks.setLed('b', 'error');
      looks.press(null);
    });
    expect(draws).toBe(before);
    act(() => looks.press('a'));
    expect(tile.dataset.look).toBe('pressed success');
  });

  it('shows what changed before the tile was drawn, and follows the button it is given', () => {
    const looks = new TileLooks();
    looks.setLed('a', 'executing');
    looks.press('b');
    const { getByTestId, rerender } = render(<Tile looks={looks} id="a" />);
    expect(getByTestId('a').dataset.look).toBe('executing');
    rerender(<Tile looks={looks} id="b" />);
    expect(getByTestId('b').dataset.look).toBe('pressed idle');
    act(() => looks.setLed('a', 'idle'));
    act(() => looks.setLed('b', 'error'));
    expect(getByTestId('b').dataset.look).toBe('pressed error');
  });
});
