import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { captureHotkey, heldModifiersLabel, hotkeyLabel, isBareKey, type KeyPress } from './hotkeyKeys';
import { findButtonByHotkey, hotkeyState, HOTKEYS_KEY, setHotkey, testHotkey } from './hotkeyStore';

function key(code: string, held: Partial<Omit<KeyPress, 'code'>> = {}): KeyPress {
  return { code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...held };
}

describe('hotkeyLabel', () => {
  it.each([
    ['Control+KeyK', 'Ctrl+K'],
    ['Control+Alt+Shift+Super+Digit1', 'Ctrl+Alt+Mayús+Win+1'],
    ['Numpad7', 'Num 7'],
    ['Alt+NumpadAdd', 'Alt+Num +'],
    ['Shift+Semicolon', 'Mayús+Ñ'],
    ['Backslash', '\\'],
    ['IntlBackslash', '<'],
    ['Control+Space', 'Ctrl+Espacio'],
    ['PageDown', 'AvPag'],
    ['F5', 'F5'],
    ['KeyÑ', 'KeyÑ'],
    ['Control+ArrowUp', 'Ctrl+↑'],
  ])('%s → %s', (combination, label) => {
    expect(hotkeyLabel(combination)).toBe(label);
  });
});

describe('captureHotkey', () => {
  it.each([
    { press: key('KeyK', { ctrlKey: true }), combination: 'Control+KeyK' },
    { press: key('F5', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), combination: 'Control+Alt+Shift+Super+F5' },
    { press: key('Digit1'), combination: 'Digit1' },
    { press: key('ShiftLeft', { shiftKey: true }), combination: undefined },
    { press: key('ControlRight', { ctrlKey: true }), combination: undefined },
    { press: key('MetaLeft', { metaKey: true }), combination: undefined },
    { press: key('OSRight'), combination: undefined },
    { press: key('Alt', { altKey: true }), combination: undefined },
    { press: key(''), combination: undefined },
  ])('$press.code → $combination', ({ press, combination }) => {
    expect(captureHotkey(press)).toBe(combination);
  });

  it.each([
    { press: key('ControlLeft', { ctrlKey: true, shiftKey: true }), shown: 'Ctrl+Mayús+…' },
    { press: key('MetaLeft', { metaKey: true, altKey: true }), shown: 'Alt+Win+…' },
    { press: key('ShiftLeft'), shown: '' },
  ])('held modifiers show as "$shown"', ({ press, shown }) => {
    expect(heldModifiersLabel(press)).toBe(shown);
  });
});

describe('isBareKey', () => {
  it.each([
    ['KeyA', true],
    ['Shift+KeyA', true],
    ['Digit0', true],
    ['Space', true],
    ['Shift+Quote', true],
    ['IntlBackslash', true],
    ['Control+KeyA', false],
    ['Alt+Space', false],
    ['Super+Digit1', false],
    ['F5', false],
    ['Numpad1', false],
    ['ArrowUp', false],
    ['Shift+F8', false],
  ])('%s → %s', (combination, bare) => {
    expect(isBareKey(combination)).toBe(bare);
  });
});

describe('hotkey store', () => {
  beforeEach(() => {
    for (const id of Object.keys(hotkeyState().map)) setHotkey(id, null);
  });

  it('gives a combination to one button only and keeps the map in local storage', () => {
    setHotkey('a', 'Control+KeyK');
    setHotkey('b', 'Control+KeyJ');
    setHotkey('b', 'Control+KeyK');
    expect(hotkeyState().map).toStrictEqual({ b: 'Control+KeyK' });
    expect(findButtonByHotkey('Control+KeyK')).toBe('b');
    expect(findButtonByHotkey('Control+KeyJ')).toBeUndefined();
    expect(JSON.parse(localStorage.getItem(HOTKEYS_KEY) ?? 'null')).toStrictEqual({ b: 'Control+KeyK' });
    setHotkey('b', '');
    expect(hotkeyState().map).toStrictEqual({});
  });
});

describe('testHotkey', () => {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let refuse: string | null = null;
  beforeEach(() => {
    calls.length = 0;
    window.__quorvane = {
      inDesktopShell: true,
      invoke: (cmd, args = {}) => {
        calls.push({ cmd, args });
        return cmd === 'globalShortcut:register' && refuse !== null ? Promise.reject(refuse) : Promise.resolve(null);
      },
      listen: () => Promise.resolve(() => {}),
      channel: () => ({ __quorvaneChannel: 1 }),
      closeChannel: () => {},
    };
  });
  afterEach(() => {
    delete window.__quorvane;
    refuse = null;
  });

  it('takes and gives back a free combination', async () => {
    expect(await testHotkey('Control+KeyK')).toBeUndefined();
    expect(calls.map((c) => [c.cmd, c.args.shortcut])).toStrictEqual([
      ['globalShortcut:register', 'Control+KeyK'],
      ['globalShortcut:unregister', 'Control+KeyK'],
    ]);
  });

  it('explains a combination that another program holds', async () => {
    refuse = 'la tecla ya está cogida por otro cliente de X';
    expect(await testHotkey('Control+KeyK')).toBe(
      'Windows no deja usar Ctrl+K: probablemente otro programa ya la tiene como atajo. (la tecla ya está cogida por otro cliente de X)',
    );
    expect(calls.map((c) => c.cmd)).toStrictEqual(['globalShortcut:register']);
  });
});
