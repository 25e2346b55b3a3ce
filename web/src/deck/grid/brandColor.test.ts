import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BRAND_COLOR_KEY_PREFIX, clearBrandColorMemory, extractBrandColor, knownBrandColor, loadBrandColor } from './brandColor';
import { effectiveTileColor } from './tileColor';

type Px = [number, number, number, number];
const RED: Px = [255, 0, 0, 255];
const GREY: Px = [128, 128, 128, 255];
const rgba = (...pixels: Px[]) => pixels.flat();
const times = (px: Px, n: number) => Array<Px>(n).fill(px);

describe('extractBrandColor', () => {
  it.each<[string, Px[], string | null]>([
    ['nothing opaque', [[255, 0, 0, 199], [0, 0, 255, 0]], null],
    ['grey only', times(GREY, 4), null],
    ['one saturated colour', times(RED, 3), '#ff0000'],
    // 1 kept of 10 opaque is 10 %; 1 of 13 is under 8 %.
    ['a small colourful share still counts', [RED, ...times(GREY, 9)], '#ff0000'],
    ['a sliver of colour does not', [RED, ...times(GREY, 12)], null],
    ['translucent pixels do not count as opaque', [RED, ...times([128, 128, 128, 150], 20)], '#ff0000'],
    ['too dark', times([30, 0, 0, 255], 4), null],
    ['too light', times([255, 240, 240, 255], 4), null],
    // Weight is saturation squared: the pale red pulls the mean only a little.
    ['weighted mean within a hue bucket', [RED, [200, 60, 60, 255]], '#f20e0e'],
    ['the heaviest bucket wins', [...times([0, 200, 0, 255], 3), ...times([0, 0, 255, 255], 2)], '#00c800'],
    ['hue just under 360 lands in the last bucket', [[255, 0, 4, 255]], '#ff0004'],
  ])('%s', (_name, pixels, expected) => {
    expect(extractBrandColor(rgba(...pixels))).toBe(expected);
  });
});

describe('effectiveTileColor', () => {
  it.each([
    ['#3b82f6', '#1db954', '#3b82f6'],
    ['#1E293B', '#1db954', '#1db954'],
    ['#1e293b', null, null],
    ['', '#1db954', '#1db954'],
    [null, null, null],
  ])('button %j, logo %j → %j', (own, brand, expected) => {
    expect(effectiveTileColor(own, brand)).toBe(expected);
  });
});

describe('brand colour cache', () => {
  const url = 'https://img.test/logo.png';
  beforeEach(() => {
    localStorage.clear();
    clearBrandColorMemory();
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it.each([
    ['#1db954', '#1db954'],
    ['none', null],
  ])('stored %j is known without loading the image', async (stored, expected) => {
    localStorage.setItem(BRAND_COLOR_KEY_PREFIX + url, stored);
    const image = vi.spyOn(window, 'Image');
    expect(knownBrandColor(url)).toBe(expected);
    await expect(loadBrandColor(url)).resolves.toBe(expected);
    expect(image).not.toHaveBeenCalled();
  });

  it('an image that fails to load stores "none" once, shared by concurrent callers', async () => {
    const loads: string[] = [];
    class FailingImage {
      crossOrigin = '';
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      set src(value: string) {
        loads.push(`${this.crossOrigin} ${value}`);
        queueMicrotask(() => this.onerror?.());
      }
    }
    vi.stubGlobal('Image', FailingImage);
    expect(knownBrandColor(url)).toBeUndefined();
    const first = loadBrandColor(url);
    const second = loadBrandColor(url);
    expect(second).toBe(first);
    await expect(first).resolves.toBeNull();
    expect(loads).toEqual([`anonymous ${url}`]);
    expect(localStorage.getItem(BRAND_COLOR_KEY_PREFIX + url)).toBe('none');
    clearBrandColorMemory();
    expect(knownBrandColor(url)).toBeNull();
  });
});
