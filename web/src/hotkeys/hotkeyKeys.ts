// Key combinations in the shell's global-shortcut format ("Control+Alt+Shift+Super+<key code>") and the
// Spanish key-cap names they are shown with.

export const HOTKEY_LABELS: Readonly<Record<string, string>> = {
  Control: 'Ctrl',
  Alt: 'Alt',
  Shift: 'Mayús',
  Super: 'Win',
  PageUp: 'RePag',
  PageDown: 'AvPag',
  Home: 'Inicio',
  End: 'Fin',
  Insert: 'Insert',
  Delete: 'Supr',
  Backspace: 'Retroceso',
  Enter: 'Intro',
  Space: 'Espacio',
  Tab: 'Tab',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  PrintScreen: 'ImpPt',
  Pause: 'Pausa',
  ScrollLock: 'BloqDespl',
  NumLock: 'BloqNum',
  NumpadAdd: 'Num +',
  NumpadSubtract: 'Num -',
  NumpadMultiply: 'Num *',
  NumpadDivide: 'Num /',
  NumpadDecimal: 'Num .',
  Escape: 'Esc',
  NumpadEnter: 'Num Intro',
  Minus: '-',
  Equal: '=',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
  BracketLeft: '[',
  BracketRight: ']',
  Semicolon: 'Ñ',
  Quote: '´',
  Backquote: 'º',
  IntlBackslash: '<',
  CapsLock: 'BloqMayús',
};

function partLabel(part: string): string {
  if (Object.hasOwn(HOTKEY_LABELS, part)) return HOTKEY_LABELS[part];
  const letter = /^Key([A-Z])$/.exec(part);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(part);
  if (digit) return digit[1];
  const pad = /^Numpad([0-9])$/.exec(part);
  if (pad) return `Num ${pad[1]}`;
  return part;
}

export function hotkeyLabel(combination: string): string {
  return combination.split('+').map(partLabel).join('+');
}

const MODIFIER_CODE = /^(Control|Alt|Shift|Meta|OS)(Left|Right)?$/;

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

function heldModifiers(e: KeyPress): string[] {
  const held: string[] = [];
  if (e.ctrlKey) held.push('Control');
  if (e.altKey) held.push('Alt');
  if (e.shiftKey) held.push('Shift');
  if (e.metaKey) held.push('Super');
  return held;
}

// Nothing for a lone modifier: the combination is complete only with its key.
export function captureHotkey(e: KeyPress): string | undefined {
  if (!e.code || MODIFIER_CODE.test(e.code)) return undefined;
  return [...heldModifiers(e), e.code].join('+');
}

export function isModifierCode(code: string): boolean {
  return MODIFIER_CODE.test(code);
}

// What the field shows while only modifiers are held, e.g. "Ctrl+Mayús+…".
export function heldModifiersLabel(e: KeyPress): string {
  const held = heldModifiers(e);
  return held.length === 0 ? '' : `${held.map(partLabel).join('+')}+…`;
}

const TYPING_KEYS = new Set([
  'Space',
  'Enter',
  'Backspace',
  'Tab',
  'Minus',
  'Equal',
  'Comma',
  'Period',
  'Slash',
  'Backslash',
  'BracketLeft',
  'BracketRight',
  'Semicolon',
  'Quote',
  'Backquote',
  'IntlBackslash',
]);

// Whether holding the combination as a global shortcut would keep that key from being typed anywhere.
export function isBareKey(combination: string): boolean {
  const parts = combination.split('+');
  if (parts.some((p) => p === 'Control' || p === 'Alt' || p === 'Super')) return false;
  const key = parts[parts.length - 1];
  return /^Key[A-Z]$/.test(key) || /^Digit[0-9]$/.test(key) || TYPING_KEYS.has(key);
}
