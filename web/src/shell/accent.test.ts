import { describe, expect, it } from 'vitest';
import { accentProperties, initialAccent, initialTheme } from './accent';

describe('initialAccent', () => {
  it.each([
    [null, '#14D39A'],
    ['#10B981', '#14D39A'],
    ['#10b981', '#14D39A'],
    ['14d39a', '#14D39A'],
    ['#3b82f6', '#3b82f6'],
    ['#ABCDEF', '#ABCDEF'],
    ['#abcdeg', '#14D39A'],
    ['#abcdef0', '#14D39A'],
    ['', '#14D39A'],
  ])('stored %j starts with %s', (stored, expected) => {
    expect(initialAccent(stored)).toBe(expected);
  });
});

describe('initialTheme', () => {
  it.each([
    [null, false, 'dark'],
    [null, true, 'light'],
    ['dark', true, 'dark'],
    ['light', false, 'light'],
    ['Light', false, 'dark'],
    ['sepia', true, 'light'],
  ] as const)('stored %j with light system %s gives %s', (stored, light, expected) => {
    expect(initialTheme(stored, light)).toBe(expected);
  });
});

describe('accentProperties', () => {
  it.each([
    ['#14D39A', '#10ad7e', 'rgba(20, 211, 154, 0.25)'],
    ['#3b82f6', '#306bca', 'rgba(59, 130, 246, 0.25)'],
    ['#ef4444', '#c43838', 'rgba(239, 68, 68, 0.25)'],
    ['#ffffff', '#d1d1d1', 'rgba(255, 255, 255, 0.25)'],
    ['#000000', '#000000', 'rgba(0, 0, 0, 0.25)'],
  ])('%s gives dim %s and glow %s', (accent, dim, glow) => {
    expect(accentProperties(accent)).toEqual({ '--green': accent, '--green-dim': dim, '--green-glow': glow });
  });
});
