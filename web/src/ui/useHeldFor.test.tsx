import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useHeldFor } from './useHeldFor';

describe('useHeldFor', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('is true only once the condition has held unbroken for the whole time, and false as soon as it ends', () => {
    const { result, rerender } = renderHook(({ on }) => useHeldFor(on, 1000), { initialProps: { on: true } });
    act(() => vi.advanceTimersByTime(600));
    expect(result.current).toBe(false);
    // A break starts the time again.
    rerender({ on: false });
    rerender({ on: true });
    act(() => vi.advanceTimersByTime(600));
    expect(result.current).toBe(false);
    act(() => vi.advanceTimersByTime(400));
    expect(result.current).toBe(true);
    rerender({ on: false });
    expect(result.current).toBe(false);
    rerender({ on: true });
    expect(result.current).toBe(false);
  });
});
