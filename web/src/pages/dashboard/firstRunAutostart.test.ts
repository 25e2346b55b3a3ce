import { afterEach, describe, expect, it, vi } from 'vitest';
import { AUTOSTART_INITIALIZED_KEY, firstRunAutostart } from './firstRunAutostart';

function memoryStore(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    data,
  };
}

// A shell whose answers are given per operation: a value, or { fail: text }.
function fakeShell(answers: Record<string, unknown>) {
  const calls: string[] = [];
  const invoke = async <T,>(cmd: string): Promise<T> => {
    calls.push(cmd);
    const answer = answers[cmd];
    if (answer && typeof answer === 'object' && 'fail' in answer) throw (answer as { fail: string }).fail;
    return answer as T;
  };
  return { invoke, calls };
}

afterEach(() => vi.restoreAllMocks());

describe('firstRunAutostart', () => {
  it.each([
    {
      name: 'first run with start at log-in off switches it on and marks the run',
      stored: {},
      answers: { 'autostart:isEnabled': false, 'autostart:enable': null },
      calls: ['autostart:isEnabled', 'autostart:enable'],
      mark: '1',
      logged: false,
    },
    {
      name: 'first run with start at log-in already on only marks the run',
      stored: {},
      answers: { 'autostart:isEnabled': true },
      calls: ['autostart:isEnabled'],
      mark: '1',
      logged: false,
    },
    {
      name: 'a marked run asks nothing, whatever the setting is now',
      stored: { [AUTOSTART_INITIALIZED_KEY]: '1' },
      answers: { 'autostart:isEnabled': false },
      calls: [],
      mark: '1',
      logged: false,
    },
    {
      name: 'any stored mark counts, even an odd one',
      stored: { [AUTOSTART_INITIALIZED_KEY]: '' },
      answers: {},
      calls: [],
      mark: '',
      logged: false,
    },
    {
      name: 'a failed query stores nothing, so the next start tries again',
      stored: {},
      answers: { 'autostart:isEnabled': { fail: 'sin servicio' } },
      calls: ['autostart:isEnabled'],
      mark: null,
      logged: true,
    },
    {
      name: 'a failed switch-on stores nothing',
      stored: {},
      answers: { 'autostart:isEnabled': false, 'autostart:enable': { fail: 'no se pudo escribir' } },
      calls: ['autostart:isEnabled', 'autostart:enable'],
      mark: null,
      logged: true,
    },
  ])('$name', async ({ stored, answers, calls, mark, logged }) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = memoryStore(stored as Record<string, string>);
    const shell = fakeShell(answers);
    await firstRunAutostart(shell.invoke, store);
    expect(shell.calls).toEqual(calls);
    expect(store.getItem(AUTOSTART_INITIALIZED_KEY)).toBe(mark);
    if (logged) {
      expect(error).toHaveBeenCalledTimes(1);
      expect(error.mock.calls[0][0]).toBe('No se pudo activar el autoarranque inicial:');
    } else {
      expect(error).not.toHaveBeenCalled();
    }
  });

  it('runs once across starts: the second start after a switch-on changes nothing', async () => {
    const store = memoryStore();
    const shell = fakeShell({ 'autostart:isEnabled': false, 'autostart:enable': null });
    await firstRunAutostart(shell.invoke, store);
    await firstRunAutostart(shell.invoke, store);
    expect(shell.calls).toEqual(['autostart:isEnabled', 'autostart:enable']);
  });
});
