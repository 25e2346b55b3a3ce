import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { HotkeyInput } from './HotkeyInput';
import { hotkeyState, setCapturing, setFailures, setHotkey } from './hotkeyStore';

function Field({ start = '', buttonId = 'me' }: { start?: string; buttonId?: string }) {
  const [value, setValue] = useState(start);
  return (
    <>
      <HotkeyInput value={value} onChange={setValue} buttonId={buttonId} labelOf={(id) => (id === 'other' ? 'Grabar' : '')} />
      <output data-testid="value">{value}</output>
    </>
  );
}

const field = () => screen.getByLabelText('Tecla del teclado') as HTMLInputElement;
const value = () => screen.getByTestId('value').textContent;

describe('HotkeyInput', () => {
  beforeEach(() => {
    for (const id of Object.keys(hotkeyState().map)) setHotkey(id, null);
    setFailures({});
    setCapturing(false);
  });
  afterEach(cleanup);

  it('captures a combination while focused, and lets the shortcuts go meanwhile', () => {
    render(<Field />);
    expect(field().placeholder).toBe('Ninguna — haz clic para asignar');
    screen.getByText('Al pulsarla, este PC ejecuta el botón aunque estés en otro programa. Se guarda solo en este PC.');
    act(() => field().focus());
    expect(hotkeyState().capturing).toBe(true);
    expect(field().placeholder).toBe('Pulsa la tecla o combinación… (Esc cancela)');
    fireEvent.keyDown(field(), { code: 'ControlLeft', ctrlKey: true });
    fireEvent.keyDown(field(), { code: 'ShiftLeft', ctrlKey: true, shiftKey: true });
    expect(field().value).toBe('Ctrl+Mayús+…');
    fireEvent.keyDown(field(), { code: 'KeyK', ctrlKey: true, shiftKey: true });
    expect(value()).toBe('Control+Shift+KeyK');
    expect(field().value).toBe('Ctrl+Mayús+K');
    expect(hotkeyState().capturing).toBe(false);
  });

  it('leaves the value alone on Escape, and the ✕ removes it', () => {
    render(<Field start="Alt+F5" />);
    act(() => field().focus());
    fireEvent.keyDown(field(), { code: 'Escape' });
    expect(value()).toBe('Alt+F5');
    expect(hotkeyState().capturing).toBe(false);
    fireEvent.click(screen.getByTitle('Quitar la tecla'));
    expect(value()).toBe('');
    expect(screen.queryByTitle('Quitar la tecla')).toBeNull();
  });

  it.each([
    {
      name: 'a bare key warns that it cannot be typed',
      start: 'KeyQ',
      setup: () => {},
      text: 'Ojo: mientras esté asignada, «Q» no se podrá escribir en ningún programa. Mejor combínala con Ctrl o Alt.',
    },
    {
      name: 'a combination of another button says it will move',
      start: 'Control+KeyG',
      setup: () => setHotkey('other', 'Control+KeyG'),
      text: 'Ahora está en «Grabar»: al guardar pasará a este botón.',
    },
    {
      name: 'a combination of an unnamed button',
      start: 'Control+KeyH',
      setup: () => setHotkey('nameless', 'Control+KeyH'),
      text: 'Ahora está en «otro botón»: al guardar pasará a este botón.',
    },
    {
      name: 'a stored combination that failed shows why',
      start: 'Control+KeyK',
      setup: () => {
        setHotkey('me', 'Control+KeyK');
        setFailures({ me: 'No se ha podido activar Ctrl+K: otro programa la está usando.' });
      },
      text: 'No se ha podido activar Ctrl+K: otro programa la está usando.',
    },
  ])('$name', ({ start, setup, text }) => {
    setup();
    render(<Field start={start} />);
    screen.getByText(text);
  });

  it('gives the shortcuts back when the field goes away while capturing', () => {
    const view = render(<Field />);
    act(() => field().focus());
    expect(hotkeyState().capturing).toBe(true);
    view.unmount();
    expect(hotkeyState().capturing).toBe(false);
  });
});
