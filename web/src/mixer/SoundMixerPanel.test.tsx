import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SoundMixerPanel } from './SoundMixerPanel';

// The program's bridge as the panel reaches it: every call recorded, fixed answers.
function installBridge(answers: Record<string, unknown>) {
  const calls: string[] = [];
  window.__quorvane = {
    inDesktopShell: true,
    invoke: (cmd: string) => {
      calls.push(cmd);
      return Promise.resolve(answers[cmd] ?? null);
    },
    listen: () => Promise.resolve(() => {}),
    channel: () => null,
    closeChannel: () => {},
  };
  return calls;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__quorvane;
});

describe('SoundMixerPanel', () => {
  it('reads at once, then every 1200 ms, and stops when it goes away', async () => {
    const calls = installBridge({ get_system_volume: 33.3, list_audio_sessions: [] });
    const view = render(<SoundMixerPanel />);
    await act(async () => {});
    expect(calls).toEqual(['get_system_volume', 'list_audio_sessions']);
    expect(screen.getByText('33%')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1199));
    expect(calls).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(1));
    expect(calls).toHaveLength(4);
    view.unmount();
    await act(async () => vi.advanceTimersByTime(5000));
    expect(calls).toHaveLength(4);
  });

  it.each([
    [false, 'mixer-row'],
    [true, 'mixer-row mixer-row-compact'],
  ])('compact %s lays the cards out in "%s"', async (compact, row) => {
    installBridge({
      get_system_volume: 50,
      list_audio_sessions: [{ name: 'Foo.EXE', process_ids: [1], volume: 20.4, muted: false, icon: null }],
    });
    const { container } = render(<SoundMixerPanel compact={compact} />);
    await act(async () => {});
    expect(container.querySelector('.mixer-row')?.className).toBe(row);
    const name = screen.getByText('Foo');
    expect(name.getAttribute('title')).toBe('Foo.EXE');
    expect(screen.getByText('20%')).toBeTruthy();
    expect(screen.queryByText('Ninguna otra app está reproduciendo sonido ahora mismo.')).toBeNull();
  });
});
