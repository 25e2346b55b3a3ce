// A read-only field that captures a key combination while it has the focus.
import { useRef, useState, type KeyboardEvent } from 'react';
import { keysToCombo } from './actionCatalog';

export interface KeyComboInputProps {
  value: string;
  onChange: (combo: string) => void;
  placeholder?: string;
}

const CODE_NAMES: Record<string, string> = {
  NumpadAdd: 'numpad+',
  NumpadSubtract: 'numpad-',
  NumpadMultiply: 'numpad*',
  NumpadDivide: 'numpad/',
  NumpadDecimal: 'numpad.',
  NumpadEnter: 'numpadenter',
};

const VALUE_NAMES: Record<string, string> = {
  Enter: 'enter',
  Tab: 'tab',
  Backspace: 'backspace',
  Delete: 'delete',
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ' ': 'space',
};

// The key's name as the hub's key parser knows it: keypad keys by their physical code, the rest by value.
export function keyName(code: string, key: string): string {
  const digit = /^Numpad([0-9])$/.exec(code);
  if (digit) return `numpad${digit[1]}`;
  if (CODE_NAMES[code] !== undefined) return CODE_NAMES[code];
  return VALUE_NAMES[key] ?? key.toLowerCase();
}

export function isModifierCode(code: string): boolean {
  return ['Control', 'Alt', 'Shift', 'Meta'].some((prefix) => code.startsWith(prefix));
}

interface Held {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  win: boolean;
}

export function comboText(held: Held, keys: readonly string[]): string {
  const mods = (['ctrl', 'alt', 'shift', 'win'] as const).filter((m) => held[m]);
  return keysToCombo([...mods, ...keys]);
}

export function KeyComboInput({ value, onChange, placeholder }: KeyComboInputProps) {
  const [capturing, setCapturing] = useState(false);
  const [shown, setShown] = useState('');
  const keys = useRef<string[]>([]);
  const held = useRef<Held>({ ctrl: false, alt: false, shift: false, win: false });

  const clear = () => {
    keys.current = [];
    held.current = { ctrl: false, alt: false, shift: false, win: false };
    setShown('');
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape') {
      clear();
      e.currentTarget.blur();
      return;
    }
    held.current = { ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, win: e.metaKey };
    if (!isModifierCode(e.code)) {
      const name = keyName(e.code, e.key);
      if (!keys.current.includes(name)) keys.current = [...keys.current, name];
    }
    setShown(comboText(held.current, keys.current));
  };

  const onKeyUp = (e: KeyboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    e.stopPropagation();
    if (keys.current.length === 0) return;
    const combo = comboText(held.current, keys.current);
    clear();
    onChange(combo);
  };

  return (
    <div className="key-combo">
      <input
        type="text"
        readOnly
        className={`key-combo-input${capturing ? ' capturing' : ''}`}
        value={capturing && shown !== '' ? shown : value}
        placeholder={capturing ? 'Pulsa la combinación…' : placeholder || 'Haz clic y pulsa las teclas'}
        onFocus={() => {
          clear();
          setCapturing(true);
        }}
        onBlur={() => {
          clear();
          setCapturing(false);
        }}
        onKeyDown={onKeyDown}
        onKeyUp={onKeyUp}
      />
      {value !== '' && (
        <button type="button" className="key-combo-clear" title="Limpiar" aria-label="Limpiar" onClick={() => onChange('')}>
          ✕
        </button>
      )}
    </div>
  );
}
