import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeckButton, LedState } from '../deckTypes';
import { testButton, testPage } from '../testButtons';
import { ButtonGrid, nextFreePosition, sortedButtons } from './ButtonGrid';
import { TileLooks } from './tileLooks';

// Every drawing of a tile, by button id ('add' for the add cell).
const tileRenders = vi.hoisted(() => new Map<string, number>());
vi.mock('./ButtonTile', async (original) => {
  const actual = await original<typeof import('./ButtonTile')>();
  return {
    ...actual,
    ButtonTile: (props: Parameters<typeof actual.ButtonTile>[0]) => {
      const id = props.button?.id ?? 'add';
      tileRenders.set(id, (tileRenders.get(id) ?? 0) + 1);
      return actual.ButtonTile(props);
    },
  };
});

// jsdom lays nothing out: the observer reports the box a test chooses, on observing and on `resize()`.
let box = { width: 800, height: 400 };
const observers = new Set<FixedSizeObserver>();
class FixedSizeObserver {
  constructor(private readonly callback: ResizeObserverCallback) {}
  observe() {
    observers.add(this);
    this.report();
  }
  report() {
    this.callback([{ contentRect: box } as ResizeObserverEntry], this as unknown as ResizeObserver);
  }
  disconnect() {
    observers.delete(this);
  }
  unobserve() {}
}
function resize(width: number, height: number) {
  box = { width, height };
  act(() => {
    for (const observer of observers) observer.report();
  });
}

beforeEach(() => {
  box = { width: 800, height: 400 };
  tileRenders.clear();
  vi.stubGlobal('ResizeObserver', FixedSizeObserver);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const gappy = testPage([
  testButton({ id: 'c', label: 'Siete', position: 7 }),
  testButton({ id: 'a', label: 'Cero', position: 0 }),
  testButton({ id: 'b', label: 'Tres', position: 3 }),
]);

function tiles(container: HTMLElement) {
  return [...container.querySelectorAll<HTMLElement>('.tile')].map((t) => t.textContent);
}

// Looks with the given run indicators lit.
function lit(leds: Record<string, LedState>): TileLooks {
  const looks = new TileLooks();
  for (const [id, led] of Object.entries(leds)) looks.setLed(id, led);
  return looks;
}

describe('ButtonGrid', () => {
  it.each([
    [[], 0],
    [[0, 3, 7], 8],
    [[5], 6],
  ])('positions %j: next free position %i', (positions, expected) => {
    const page = testPage(positions.map((p, i) => testButton({ id: `b${i}`, position: p })));
    expect(nextFreePosition(sortedButtons(page))).toBe(expected);
  });

  it('shows positions 0, 3 and 7 in order without gaps, and the add cell reports 8 in edit mode', () => {
    const onTileClick = vi.fn();
    const { container } = render(<ButtonGrid page={gappy} editMode={true} onTileClick={onTileClick} />);
    expect(tiles(container)).toEqual(['Cero', 'Tres', 'Siete', 'Añadir acción']);
    fireEvent.click(container.querySelector('.tile.empty')!);
    fireEvent.click(container.querySelector('[data-position="3"]')!);
    expect(onTileClick.mock.calls).toEqual([
      [null, 8],
      [gappy.buttons[2], 3],
    ]);
  });

  it.each([
    ['outside edit mode', { editMode: false }, ['Cero', 'Tres', 'Siete']],
    ['while a dropped item becomes a button', { editMode: false, creatingPosition: 8 }, ['Cero', 'Tres', 'Siete', 'Creando…']],
  ])('add cell %s', (_name, props, expected) => {
    const { container } = render(<ButtonGrid page={gappy} {...props} />);
    expect(tiles(container)).toEqual(expected);
  });

  it('lays the tiles out for the measured area and reports the tile side', () => {
    const onTileSizeChange = vi.fn();
    const page = testPage(Array.from({ length: 7 }, (_, i) => testButton({ id: `b${i}`, position: i })));
    const { container, rerender } = render(<ButtonGrid page={page} editMode={false} onTileSizeChange={(t) => onTileSizeChange(t)} />);
    // A new callback with the same side is not a change.
    rerender(<ButtonGrid page={page} editMode={false} onTileSizeChange={(t) => onTileSizeChange(t)} />);
    const grid = container.querySelector<HTMLElement>('.auto-grid')!;
    expect(getComputedStyle(grid).getPropertyValue('--tile')).toBe('168px');
    expect(grid.dataset.size).toBe('m');
    // Rows of 4 and 3: one break between them.
    expect([...grid.children].map((c) => (c.classList.contains('auto-grid-break') ? '|' : 'x')).join('')).toBe('xxxx|xxx');
    expect(onTileSizeChange.mock.calls).toEqual([[168]]);
    expect(container.firstElementChild!.className).toBe('grid-area');
  });

  // The web view keeps removed elements whose inline style was reached through element.style, or that carry
  // a custom property inline: the tiles a page switch throws away must have neither.
  it('styles tiles and grid through attribute text and classes, never through element.style', () => {
    const reached = vi.spyOn(HTMLElement.prototype, 'style', 'get');
    const page = testPage([testButton({ id: 'a', position: 0 }), testButton({ id: 'b', position: 1, color: '#ff8800' })]);
    const { container, rerender } = render(<ButtonGrid page={page} editMode={false} />);
    rerender(<ButtonGrid page={page} editMode />);
    const [plain, coloured, add] = container.querySelectorAll<HTMLElement>('.tile');
    expect([plain, coloured, add].map((t) => t.getAttribute('style'))).toStrictEqual([
      'animation-delay: 0ms',
      'animation-delay: 22ms',
      'animation-delay: 44ms',
    ]);
    expect(getComputedStyle(coloured).getPropertyValue('--tile-color')).toBe('#ff8800');
    expect(container.querySelector('.auto-grid')!.hasAttribute('style')).toBe(false);
    expect(reached).not.toHaveBeenCalled();
  });

  it('scrolls when the tiles cannot fit, and draws nothing before the area has a width', () => {
    const page = testPage(Array.from({ length: 40 }, (_, i) => testButton({ id: `b${i}`, position: i })));
    box = { width: 600, height: 300 };
    const { container, unmount } = render(<ButtonGrid page={page} editMode={false} compact />);
    expect(container.firstElementChild!.className).toBe('grid-area grid-area-compact grid-area-scroll');
    unmount();
    box = { width: 0, height: 0 };
    const empty = render(<ButtonGrid page={page} editMode={false} />);
    expect(empty.container.querySelector('.auto-grid')).toBeNull();
  });

  it('looks up LED and run states, hotkeys and volume tiles', () => {
    const page = testPage([
      testButton({ id: 'app', label: 'Editor', action_type: 'open_app', state_key: 'code', position: 0 }),
      testButton({ id: 'vol', label: 'Volumen', action_type: 'volume_set', position: 1 }),
    ]);
    const { container } = render(
      <ButtonGrid
        page={page}
        editMode={false}
        looks={lit({ app: 'success' })}
        runStates={{ code: 'running', app: 'off' }}
        hotkeyLabels={{ app: 'F5' }}
        renderVolumeTile={(b, delay) => <div className="volume-tile">{`${b.label} ${delay}`}</div>}
      />,
    );
    const app = container.querySelector<HTMLElement>('[data-position="0"]')!;
    expect(app.classList).toContain('tile-success');
    expect(app.querySelector('.tile-run')!.getAttribute('data-state')).toBe('running');
    expect(app.querySelector('.tile-hotkey')!.textContent).toBe('F5');
    expect(container.querySelector('.volume-tile')!.textContent).toBe('Volumen 22');
  });

  describe('drawing', () => {
    const six = testPage(Array.from({ length: 6 }, (_, i) => testButton({ id: `b${i}`, position: i })));
    let looks = new TileLooks();
    beforeEach(() => {
      looks = new TileLooks();
    });
    // What the main window passes: its lasting looks, and fresh objects and callbacks on every render of its own.
    const gridOf = () => <ButtonGrid page={six} editMode={false} looks={looks} runStates={{}} hotkeyLabels={{ b1: 'F1' }} onTileClick={() => {}} />;
    const snapshot = () => Object.fromEntries(tileRenders);
    const changedSince = (before: Record<string, number>) => {
      const after = snapshot();
      return Object.keys(after).filter((id) => after[id] !== before[id]);
    };

    it('redraws only the tile whose look changed, and a click still reaches the newest handler', () => {
      const { container, rerender } = render(gridOf());
      let before = snapshot();
      rerender(gridOf());
      expect(changedSince(before)).toEqual([]);
      act(() => looks.setLed('b3', 'executing'));
      expect(changedSince(before)).toEqual(['b3']);
      expect(container.querySelector('[data-position="3"]')!.classList).toContain('tile-executing');
      before = snapshot();
      act(() => looks.press('b1'));
      act(() => looks.press('b4'));
      expect(changedSince(before).sort()).toEqual(['b1', 'b4']);
      expect(container.querySelector('[data-position="1"]')!.classList).not.toContain('pressing');
      expect(container.querySelector('[data-position="4"]')!.classList).toContain('pressing');

      const onTileClick = vi.fn();
      rerender(<ButtonGrid page={six} editMode={false} looks={looks} onTileClick={onTileClick} />);
      fireEvent.click(container.querySelector('[data-position="4"]')!);
      expect(onTileClick.mock.calls).toEqual([[six.buttons[4] as DeckButton, 4]]);
    });

    it('reads the cells\' places once per layout: never for a tile lighting up, once per cell for a new box', async () => {
      const reads = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect');
      const { container } = render(gridOf());
      // The first places are taken in the next frame, when the browser has laid the cells out anyway.
      await act(() => new Promise((ok) => requestAnimationFrame(() => ok(undefined))));
      const cells = container.querySelectorAll('.auto-grid-cell').length;
      const container0 = 1;
      expect(reads).toHaveBeenCalledTimes(cells + container0);

      reads.mockClear();
      act(() => looks.setLed('b2', 'success'));
      act(() => looks.setLed('b5', 'executing'));
      expect(reads).not.toHaveBeenCalled();

      resize(500, 400);
      expect(reads).toHaveBeenCalledTimes(cells + container0);
      reads.mockRestore();
    });
  });

  describe('drops from outside', () => {
    function drag(target: Element, type: string, types: string[]) {
      const dataTransfer = { types, dropEffect: 'move' as DataTransfer['dropEffect'] };
      fireEvent(target, Object.assign(new Event(type, { bubbles: true, cancelable: true }), { dataTransfer }));
      return dataTransfer;
    }

    it.each([
      ['a file', ['Files'], 'copy', true],
      ['a link', ['text/uri-list', 'text/plain'], 'copy', true],
      ['something else', ['application/x-custom'], 'move', false],
    ])('%s', (_name, types, effect, accepted) => {
      const onExternalDrop = vi.fn();
      const readDrop = vi.fn(() => ({ kind: 'url', url: 'https://example.test' }));
      const { container } = render(
        <ButtonGrid page={gappy} editMode={false} onExternalDrop={onExternalDrop} readDrop={readDrop} />,
      );
      const area = container.firstElementChild!;
      let over!: { dropEffect: string };
      act(() => {
        over = drag(area, 'dragover', types);
      });
      expect(over.dropEffect).toBe(effect);
      expect(tiles(container).includes('Suelta para crear')).toBe(accepted);
      act(() => {
        drag(area, 'drop', types);
      });
      expect(onExternalDrop.mock.calls).toEqual(accepted ? [[8, { kind: 'url', url: 'https://example.test' }]] : []);
      expect(tiles(container).includes('Suelta para crear')).toBe(false);
    });

    it('refuses drops while a creation runs', () => {
      const onExternalDrop = vi.fn();
      const { container } = render(
        <ButtonGrid page={gappy} editMode={false} creatingPosition={8} onExternalDrop={onExternalDrop} readDrop={() => ({})} />,
      );
      const area = container.firstElementChild!;
      const over = drag(area, 'dragover', ['Files']);
      drag(area, 'drop', ['Files']);
      expect(over.dropEffect).toBe('none');
      expect(onExternalDrop).not.toHaveBeenCalled();
    });
  });
});
