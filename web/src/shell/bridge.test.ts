import { afterEach, describe, expect, it, vi } from 'vitest';
import { listen } from './listen';
import { NO_DESKTOP_SHELL, createChannel, errorText, invoke } from './bridge';

afterEach(() => {
  delete (window as { __quorvane?: unknown }).__quorvane;
});

function installFakeBridge() {
  const handlers = new Map<string, (e: { event: string; payload: unknown }) => void>();
  const bridge = {
    inDesktopShell: true,
    invoke: vi.fn(async (cmd: string) => {
      if (cmd === 'fails') throw 'falló el mando';
      return { echoed: cmd };
    }),
    listen: vi.fn(async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    }),
    channel: vi.fn((fn: unknown) => ({ __quorvaneChannel: 7, fn })),
  };
  (window as { __quorvane?: unknown }).__quorvane = bridge;
  return { bridge, handlers };
}

describe('bridge outside the desktop program', () => {
  it('rejects commands with a Spanish text and subscribes to nothing', async () => {
    await expect(invoke('get_system_volume')).rejects.toBe(NO_DESKTOP_SHELL);
    const stop = await listen('state-changed', () => {});
    expect(typeof stop).toBe('function');
    expect(() => createChannel(() => {})).toThrow(NO_DESKTOP_SHELL);
  });
});

describe('bridge inside the desktop program', () => {
  it('sends the command with its arguments, an empty object when there are none', async () => {
    const { bridge } = installFakeBridge();
    await expect(invoke('set_session_volume', { processIds: [4], level: 30 })).resolves.toEqual({
      echoed: 'set_session_volume',
    });
    await invoke('get_foreground_app');
    expect(bridge.invoke.mock.calls).toEqual([
      ['set_session_volume', { processIds: [4], level: 30 }],
      ['get_foreground_app', {}],
    ]);
  });

  it('passes the command error text on unchanged', async () => {
    installFakeBridge();
    await expect(invoke('fails')).rejects.toBe('falló el mando');
  });

  it('hands listeners an object with the payload, and unsubscribes', async () => {
    const { handlers } = installFakeBridge();
    const seen: unknown[] = [];
    const stop = await listen<{ key: string }>('state-changed', (e) => seen.push(e.payload));
    handlers.get('state-changed')!({ event: 'state-changed', payload: { key: 'a', value: 'running' } });
    expect(seen).toEqual([{ key: 'a', value: 'running' }]);
    stop();
    expect(handlers.has('state-changed')).toBe(false);
  });
});

describe('errorText', () => {
  it.each([
    ['texto', 'texto'],
    [new Error('roto'), 'roto'],
    [42, '42'],
  ])('%s', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
