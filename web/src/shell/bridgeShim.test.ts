// The program's page-side bridge script itself (taken from the shell's sources), run on a window of its own.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';

interface Shim {
  channel(fn: (payload: unknown) => void): { __quorvaneChannel: number };
  closeChannel(handle: unknown): void;
  _channel(id: number, text: string): void;
}

function installShim(): Shim {
  const source = readFileSync(join(import.meta.dirname, '../../../src/shell/bridge.cpp'), 'utf8');
  const script = source.match(/kBridgeShim = R"JS\(([\s\S]*?)\)JS";/)![1];
  const window = { webkit: { messageHandlers: { bridge: { postMessage: () => {} } } } } as { __quorvane?: Shim };
  new Function('window', 'crypto', script)(window, globalThis.crypto);
  return window.__quorvane!;
}

describe('bridge script channels', () => {
  it('delivers to a channel until it is closed, and only to that channel', () => {
    const shim = installShim();
    const [kept, closed] = [vi.fn(), vi.fn()];
    const [keptHandle, closedHandle] = [shim.channel(kept), shim.channel(closed)];
    shim._channel(closedHandle.__quorvaneChannel, '{"state":"Pressed"}');
    shim.closeChannel(closedHandle);
    shim.closeChannel(null);
    shim._channel(closedHandle.__quorvaneChannel, '{"state":"Released"}');
    shim._channel(keptHandle.__quorvaneChannel, '{"state":"Released"}');
    expect(closed.mock.calls).toStrictEqual([[{ state: 'Pressed' }]]);
    expect(kept.mock.calls).toStrictEqual([[{ state: 'Released' }]]);
  });
});
