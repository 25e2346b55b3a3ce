import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hotkeyState, setCapturing, setHotkey } from './hotkeyStore';
import { useHotkeys } from './useHotkeys';

// A fake shell that grabs shortcuts one at a time, refuses those listed as held elsewhere, and can press
// what it holds.
function fakeShell(heldElsewhere: string[] = []) {
  const grabbed = new Map<string, (payload: unknown) => void>();
  const log: string[] = [];
  const channels = new Map<number, (payload: unknown) => void>();
  let next = 1;
  window.__quorvane = {
    inDesktopShell: true,
    async invoke(cmd, args = {}) {
      log.push(`${cmd} ${String(args.shortcut ?? '')}`.trim());
      if (cmd === 'globalShortcut:unregisterAll') grabbed.clear();
      if (cmd === 'globalShortcut:register') {
        const shortcut = String(args.shortcut);
        if (heldElsewhere.includes(shortcut)) throw 'ocupada';
        const id = (args.handler as { __quorvaneChannel: number }).__quorvaneChannel;
        grabbed.set(shortcut, channels.get(id)!);
      }
      return null;
    },
    listen: () => Promise.resolve(() => {}),
    channel(fn) {
      channels.set(next, fn);
      return { __quorvaneChannel: next++ };
    },
    closeChannel(handle) {
      channels.delete((handle as { __quorvaneChannel: number }).__quorvaneChannel);
    },
  };
  return { grabbed, log, channels, press: (shortcut: string, state: string) => grabbed.get(shortcut)?.({ shortcut, state }) };
}

describe('useHotkeys', () => {
  beforeEach(() => {
    for (const id of Object.keys(hotkeyState().map)) setHotkey(id, null);
    setCapturing(false);
  });
  afterEach(() => {
    delete window.__quorvane;
    vi.restoreAllMocks();
  });

  it('registers the shortcuts of the given buttons only, and presses on "Pressed" alone', async () => {
    const shell = fakeShell();
    setHotkey('a', 'Control+KeyK');
    setHotkey('other-profile', 'Control+KeyJ');
    const trigger = vi.fn();
    const view = renderHook(() => useHotkeys(['a', 'b'], trigger));
    await waitFor(() => expect([...shell.grabbed.keys()]).toStrictEqual(['Control+KeyK']));
    shell.press('Control+KeyK', 'Released');
    shell.press('Control+KeyK', 'Pressed');
    expect(trigger.mock.calls).toStrictEqual([['a']]);
    view.unmount();
    await waitFor(() => expect(shell.grabbed.size).toBe(0));
    expect(shell.log.at(-1)).toBe('globalShortcut:unregisterAll');
  });

  it('lets go of every shortcut while a field captures keys, and takes them back after', async () => {
    const shell = fakeShell();
    setHotkey('a', 'Control+KeyK');
    renderHook(() => useHotkeys(['a'], () => {}));
    await waitFor(() => expect(shell.grabbed.size).toBe(1));
    act(() => setCapturing(true));
    await waitFor(() => expect(shell.grabbed.size).toBe(0));
    act(() => setCapturing(false));
    await waitFor(() => expect(shell.grabbed.size).toBe(1));
    // Each pass starts from nothing and never interleaves with another.
    expect(shell.log).toStrictEqual([
      'globalShortcut:unregisterAll',
      'globalShortcut:register Control+KeyK',
      'globalShortcut:unregisterAll',
      'globalShortcut:unregisterAll',
      'globalShortcut:register Control+KeyK',
    ]);
  });

  it('records a shortcut that another program holds, and goes on with the others', async () => {
    const shell = fakeShell(['Control+KeyK']);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    setHotkey('a', 'Control+KeyK');
    setHotkey('b', 'Alt+F5');
    renderHook(() => useHotkeys(['a', 'b'], () => {}));
    await waitFor(() => expect(hotkeyState().failures).toStrictEqual({ a: 'No se ha podido activar Ctrl+K: otro programa la está usando.' }));
    expect([...shell.grabbed.keys()]).toStrictEqual(['Alt+F5']);
    expect(log).toHaveBeenCalledWith('hotkeys: no se pudo registrar Control+KeyK:', 'ocupada');
  });

  it('keeps open only the channels of the shortcuts it holds, pass after pass', async () => {
    const shell = fakeShell(['Control+KeyK']);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    setHotkey('a', 'Control+KeyK');
    setHotkey('b', 'Alt+F5');
    const view = renderHook(() => useHotkeys(['a', 'b'], () => {}));
    await waitFor(() => expect(shell.grabbed.size).toBe(1));
    for (let pass = 0; pass < 3; pass++) {
      act(() => setCapturing(true));
      await waitFor(() => expect(shell.grabbed.size).toBe(0));
      act(() => setCapturing(false));
      await waitFor(() => expect(shell.grabbed.size).toBe(1));
    }
    await waitFor(() => expect([...shell.channels.values()]).toStrictEqual([shell.grabbed.get('Alt+F5')]));
    view.unmount();
    await waitFor(() => expect(shell.channels.size).toBe(0));
  });
});
