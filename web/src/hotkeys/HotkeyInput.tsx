// The editor's field for a button's global shortcut: focus it and press the combination.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { captureHotkey, heldModifiersLabel, hotkeyLabel, isBareKey, isModifierCode } from './hotkeyKeys';
import { findButtonByHotkey, setCapturing, useHotkeyStore } from './hotkeyStore';
import './hotkeyInput.css';

export interface HotkeyInputProps {
  value: string;
  onChange: (combination: string) => void;
  // The button being edited, and how other buttons are named, for the notes under the field.
  buttonId?: string | null;
  labelOf?: (buttonId: string) => string | undefined;
}

export function HotkeyInput({ value, onChange, buttonId = null, labelOf }: HotkeyInputProps) {
  const store = useHotkeyStore();
  const field = useRef<HTMLInputElement>(null);
  const [capturing, setFieldCapturing] = useState(false);
  const [held, setHeld] = useState('');
  const fieldId = useId();

  const stop = () => {
    setFieldCapturing(false);
    setHeld('');
    setCapturing(false);
  };
  // A field that goes away while capturing gives the shortcuts back.
  useEffect(() => () => setCapturing(false), []);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    e.stopPropagation();
    if (e.code === 'Escape') {
      field.current?.blur();
      return;
    }
    if (isModifierCode(e.code)) {
      setHeld(heldModifiersLabel(e));
      return;
    }
    const combination = captureHotkey(e);
    if (!combination) return;
    onChange(combination);
    field.current?.blur();
  };
  const onKeyUp = (e: KeyboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    e.stopPropagation();
    if (isModifierCode(e.code)) setHeld(heldModifiersLabel(e));
  };

  const holder = value ? findButtonByHotkey(value) : undefined;
  const heldElsewhere = holder !== undefined && holder !== buttonId;
  const failure = buttonId && value && store.map[buttonId] === value ? store.failures[buttonId] : undefined;
  const label = value ? hotkeyLabel(value) : '';

  return (
    <div className="hotkey-input">
      <label className="field-label" htmlFor={fieldId}>
        Tecla del teclado
      </label>
      <div className="hotkey-input-row">
        <input
          id={fieldId}
          ref={field}
          type="text"
          readOnly
          className={capturing ? 'hotkey-field capturing' : 'hotkey-field'}
          value={capturing && held ? held : label}
          placeholder={capturing ? 'Pulsa la tecla o combinación… (Esc cancela)' : 'Ninguna — haz clic para asignar'}
          onFocus={() => {
            setFieldCapturing(true);
            setCapturing(true);
          }}
          onBlur={stop}
          onKeyDown={onKeyDown}
          onKeyUp={onKeyUp}
        />
        {value && !capturing && (
          <button type="button" className="hotkey-clear" title="Quitar la tecla" aria-label="Quitar la tecla" onClick={() => onChange('')}>
            ✕
          </button>
        )}
      </div>
      <div className="hotkey-hint">
        Al pulsarla, este PC ejecuta el botón aunque estés en otro programa. Se guarda solo en este PC.
      </div>
      {value && isBareKey(value) && (
        <div className="hotkey-warning">
          {`Ojo: mientras esté asignada, «${label}» no se podrá escribir en ningún programa. Mejor combínala con Ctrl o Alt.`}
        </div>
      )}
      {heldElsewhere && (
        <div className="hotkey-warning">
          {`Ahora está en «${labelOf?.(holder) || 'otro botón'}»: al guardar pasará a este botón.`}
        </div>
      )}
      {failure && <div className="hotkey-failure">{failure}</div>}
    </div>
  );
}
