import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { levelAt, VerticalFader } from './VerticalFader';

afterEach(cleanup);

describe('levelAt', () => {
  it.each([
    // track from y 100 (top) to y 300 (bottom)
    [300, 200, 300, 0],
    [300, 200, 100, 100],
    [300, 200, 200, 50],
    [300, 200, 251, 25], // 24.5 rounds up
    [300, 200, 350, 0], // below the track
    [300, 200, 20, 100], // above the track
    [300, 0, 150, 0], // a track not laid out yet
  ])('bottom %d, height %d, pointer at %d → %d', (bottom, height, y, expected) => {
    expect(levelAt(bottom, height, y)).toBe(expected);
  });
});

describe('VerticalFader', () => {
  function setup(disabled: boolean) {
    const onChange = vi.fn();
    const onTilePress = vi.fn();
    render(
      <div onPointerDown={onTilePress}>
        <VerticalFader level={30} onChange={onChange} disabled={disabled} />
      </div>,
    );
    const slider = screen.getByRole('slider');
    slider.getBoundingClientRect = () => ({ top: 100, bottom: 300, height: 200, left: 0, right: 20, width: 20, x: 0, y: 100, toJSON: () => ({}) });
    return { slider, onChange, onTilePress };
  }

  it('sets the level while pressed and keeps the press from the tile', () => {
    const { slider, onChange, onTilePress } = setup(false);
    fireEvent.pointerDown(slider, { clientY: 200, pointerId: 1 });
    fireEvent.pointerMove(slider, { clientY: 120, pointerId: 1 });
    fireEvent.pointerUp(slider, { clientY: 120, pointerId: 1 });
    fireEvent.pointerMove(slider, { clientY: 300, pointerId: 1 }); // released: ignored
    expect(onChange.mock.calls).toEqual([[50], [90]]);
    expect(onTilePress).not.toHaveBeenCalled();
    expect(slider.getAttribute('aria-valuenow')).toBe('30');
  });

  it('a disabled fader ignores the pointer', () => {
    const { slider, onChange } = setup(true);
    fireEvent.pointerDown(slider, { clientY: 200, pointerId: 1 });
    fireEvent.pointerMove(slider, { clientY: 120, pointerId: 1 });
    expect(onChange).not.toHaveBeenCalled();
    expect(slider.classList).toContain('fader-disabled');
  });
});
