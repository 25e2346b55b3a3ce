import { describe, expect, it } from 'vitest';
import { testButton, testPage } from '../../deck/testButtons';
import { screenBox, splitIntoScreens } from './splitIntoScreens';

function pageOf(id: string, count: number, positions?: number[]) {
  const buttons = Array.from({ length: count }, (_, i) =>
    testButton({ id: `${id}-b${i}`, page_id: id, position: positions ? positions[i] : i }),
  );
  return testPage(buttons, id);
}

describe('splitIntoScreens', () => {
  it.each([
    { name: '45 buttons in 336 × 576 (40 a screen)', count: 45, width: 336, height: 576, sizes: [23, 22] },
    { name: 'exactly one screenful', count: 40, width: 336, height: 576, sizes: [40] },
    { name: 'one more than a screenful', count: 41, width: 336, height: 576, sizes: [21, 20] },
    { name: 'three screens, remainder to the first', count: 81, width: 336, height: 576, sizes: [27, 27, 27] },
    { name: 'remainder goes to the first screens', count: 83, width: 336, height: 576, sizes: [28, 28, 27] },
    { name: 'no buttons: one empty screen', count: 0, width: 336, height: 576, sizes: [0] },
    // Before the strip is measured the capacity is one tile a screen.
    { name: 'unmeasured box: one tile a screen', count: 3, width: 0, height: 0, sizes: [1, 1, 1] },
    { name: 'narrow box: at least one column', count: 4, width: 40, height: 200, sizes: [2, 2] },
  ])('$name', ({ count, width, height, sizes }) => {
    const screens = splitIntoScreens([pageOf('p', count)], width, height);
    expect(screens.map((s) => s.buttons.length)).toEqual(sizes);
    expect(screens.map((s) => s.key)).toEqual(sizes.map((_, i) => `p-${i}`));
  });

  it('cuts each page on its own, in page order, its buttons sorted by position in consecutive slices', () => {
    const a = pageOf('a', 3, [7, 0, 3]);
    const b = pageOf('b', 45);
    const empty = pageOf('c', 0);
    const screens = splitIntoScreens([a, empty, b], 336, 576);
    expect(screens.map((s) => [s.key, s.pageId, s.buttons.length])).toEqual([
      ['a-0', 'a', 3],
      ['c-0', 'c', 0],
      ['b-0', 'b', 23],
      ['b-1', 'b', 22],
    ]);
    expect(screens[0].buttons.map((x) => x.position)).toEqual([0, 3, 7]);
    expect(screens[3].buttons[0].id).toBe('b-b23');
    expect(screens[3].buttons[21].id).toBe('b-b44');
  });
});

describe('screenBox', () => {
  it.each([
    { strip: [360, 600], box: { width: 336, height: 576 } },
    { strip: [20, 10], box: { width: 0, height: 0 } },
    { strip: [0, 0], box: { width: 0, height: 0 } },
  ])('$strip', ({ strip, box }) => {
    expect(screenBox(strip[0], strip[1])).toEqual(box);
  });
});
