import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { entryByKey, type MacroStep } from './actionCatalog';
import { ActionCatalog } from './ActionCatalog';
import { ActionFields, ActionPicker, discordShortcutHint, useActionEditor, type ActionEditor, type StoredAction } from './ActionFields';
import { KeyComboInput } from './KeyComboInput';
import { MacroStepsEditor } from './MacroStepsEditor';
import { migrateObsPasswords } from './obsPassword';

// A fake of the program's bridge: records calls, answers from `answers`.
type Answer = unknown | ((args: Record<string, unknown>) => unknown);
let calls: { cmd: string; args: Record<string, unknown> }[];
let answers: Record<string, Answer>;
beforeEach(() => {
  calls = [];
  answers = {};
  window.__quorvane = {
    inDesktopShell: true,
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const a = answers[cmd];
      return typeof a === 'function' ? (a as (x: Record<string, unknown>) => unknown)(args) : (a ?? null);
    },
    listen: async () => () => {},
    channel: () => null,
    closeChannel: () => {},
  };
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__quorvane;
});

describe('KeyComboInput', () => {
  function capture(presses: { code: string; key: string; ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean; metaKey?: boolean }[]) {
    const onChange = vi.fn();
    render(<KeyComboInput value="" onChange={onChange} placeholder="Haz clic y pulsa la combinación" />);
    const input = screen.getByRole('textbox');
    fireEvent.focus(input);
    expect(input.getAttribute('placeholder')).toBe('Pulsa la combinación…');
    for (const p of presses) fireEvent.keyDown(input, p);
    const shown = (input as HTMLInputElement).value;
    fireEvent.keyUp(input, presses[presses.length - 1]);
    return { onChange, shown, input };
  }

  it.each([
    ['Ctrl, Shift, K', [{ code: 'ControlLeft', key: 'Control', ctrlKey: true }, { code: 'ShiftLeft', key: 'Shift', ctrlKey: true, shiftKey: true }, { code: 'KeyK', key: 'K', ctrlKey: true, shiftKey: true }], 'ctrl+shift+k'],
    ['the space bar', [{ code: 'Space', key: ' ' }], 'space'],
    ['Shift and 1 on a Spanish layout', [{ code: 'ShiftLeft', key: 'Shift', shiftKey: true }, { code: 'Digit1', key: '!', shiftKey: true }], 'shift+!'],
    ['Ctrl and the keypad plus', [{ code: 'ControlLeft', key: 'Control', ctrlKey: true }, { code: 'NumpadAdd', key: '+', ctrlKey: true }], 'ctrl+numpadadd'],
    ['the plus key', [{ code: 'BracketRight', key: '+' }], 'plus'],
    ['keypad 7 and keypad enter', [{ code: 'Numpad7', key: 'Home' }, { code: 'NumpadEnter', key: 'Enter' }], 'numpad7+numpadenter'],
    ['Win, Alt and arrows, F5 twice', [{ code: 'MetaLeft', key: 'Meta', metaKey: true }, { code: 'AltLeft', key: 'Alt', metaKey: true, altKey: true }, { code: 'ArrowUp', key: 'ArrowUp', metaKey: true, altKey: true }, { code: 'F5', key: 'F5', metaKey: true, altKey: true }, { code: 'F5', key: 'F5', metaKey: true, altKey: true }], 'alt+win+up+f5'],
    ['Delete, Tab, Backspace', [{ code: 'Delete', key: 'Delete' }, { code: 'Tab', key: 'Tab' }, { code: 'Backspace', key: 'Backspace' }], 'delete+tab+backspace'],
  ])('%s', (_what, presses, combo) => {
    const { onChange, shown } = capture(presses);
    expect(shown).toBe(combo);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenCalledWith(combo);
  });

  it('reports nothing for modifiers alone, and Escape leaves without a change', () => {
    const onChange = vi.fn();
    render(<KeyComboInput value="ctrl+k" onChange={onChange} />);
    const input = screen.getByRole('textbox') as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.keyDown(input, { code: 'ControlLeft', key: 'Control', ctrlKey: true });
    expect(input.value).toBe('ctrl');
    fireEvent.keyUp(input, { code: 'ControlLeft', key: 'Control' });
    fireEvent.keyDown(input, { code: 'Escape', key: 'Escape' });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.blur(input);
    expect(input.value).toBe('ctrl+k');
    expect(input.getAttribute('placeholder')).toBe('Haz clic y pulsa las teclas');
    fireEvent.click(screen.getByTitle('Limpiar'));
    expect(onChange).toHaveBeenCalledWith('');
  });
});

describe('MacroStepsEditor', () => {
  function mount(steps: MacroStep[]) {
    const onChange = vi.fn();
    render(<MacroStepsEditor steps={steps} onChange={onChange} />);
    const last = () => onChange.mock.calls[onChange.mock.calls.length - 1][0] as MacroStep[];
    return { onChange, last };
  }

  it('starts an empty macro with one action step and reports nothing until a change', () => {
    const { onChange, last } = mount([]);
    expect(screen.getAllByTestId('macro-step')).toHaveLength(1);
    expect(screen.getByText('Acción', { selector: '.macro-step-kind' })).toBeTruthy();
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.change(screen.getByPlaceholderText('Ruta o nombre del ejecutable (ej: Spotify.exe)'), { target: { value: 'C:\\Program Files\\x.exe ' } });
    expect(last()).toEqual([{ type: 'action', action_type: 'open_app', action_data: { target: 'C:\\Program Files\\x.exe' } }]);
    expect((screen.getByPlaceholderText('Ruta o nombre del ejecutable (ej: Spotify.exe)') as HTMLInputElement).value).toBe('C:\\Program Files\\x.exe ');
  });

  it('adds, edits, moves and deletes steps, reporting the whole list in order', () => {
    const { last } = mount([{ type: 'action', action_type: 'media', action_data: { action: 'next' } }]);
    fireEvent.click(screen.getByText('+ Webhook'));
    fireEvent.click(screen.getByText('+ Delay'));
    fireEvent.click(screen.getByText('+ Acción'));
    expect(last()).toEqual([
      { type: 'action', action_type: 'media', action_data: { action: 'next' } },
      { type: 'webhook', url: '', method: 'POST', payload: '' },
      { type: 'delay', ms: 1000 },
      { type: 'action', action_type: 'open_app', action_data: {} },
    ]);
    const rows = screen.getAllByTestId('macro-step');
    expect(rows.map((r) => r.querySelector('.macro-step-number')?.textContent)).toEqual(['1', '2', '3', '4']);
    expect((screen.getAllByTitle('Subir')[0] as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getAllByTitle('Bajar')[3] as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(screen.getByLabelText('Duración (ms)'), { target: { value: '-5' } });
    expect(last()[2]).toEqual({ type: 'delay', ms: -5 });
    fireEvent.change(screen.getByLabelText('Duración (ms)'), { target: { value: '' } });
    expect(last()[2]).toEqual({ type: 'delay', ms: 0 });
    fireEvent.change(screen.getByLabelText('URL del webhook'), { target: { value: ' https://x/webhook/1 ' } });
    fireEvent.change(screen.getByLabelText('Método'), { target: { value: 'GET' } });
    fireEvent.change(screen.getByLabelText('Payload (JSON, opcional)'), { target: { value: ' {"a":1} ' } });
    expect(last()[1]).toEqual({ type: 'webhook', url: ' https://x/webhook/1 ', method: 'GET', payload: ' {"a":1} ' });
    expect([...(screen.getByLabelText('Control') as HTMLSelectElement).options].map((o) => [o.value, o.textContent])).toEqual([
      ['play_pause', 'Play/Pausa'],
      ['next', 'Siguiente'],
      ['prev', 'Anterior'],
      ['volume_up', 'Subir vol.'],
      ['volume_down', 'Bajar vol.'],
      ['mute', 'Silenciar'],
    ]);
    expect(screen.getByLabelText('Payload (JSON, opcional)').getAttribute('placeholder')).toBe('{"hola":"mundo"}');
    fireEvent.change(screen.getByLabelText('Control'), { target: { value: 'mute' } });
    expect(last()[0]).toEqual({ type: 'action', action_type: 'media', action_data: { action: 'mute' } });

    fireEvent.click(screen.getAllByTitle('Bajar')[0]);
    expect(last().map((s) => s.type)).toEqual(['webhook', 'action', 'delay', 'action']);
    fireEvent.click(screen.getAllByTitle('Subir')[3]);
    expect(last().map((s) => s.type)).toEqual(['webhook', 'action', 'action', 'delay']);
    fireEvent.click(screen.getAllByTitle('Eliminar')[0]);
    expect(last().map((s) => s.type)).toEqual(['action', 'action', 'delay']);

    // Choosing another action resets the step's data; a shortcut step captures keys.
    const selects = screen.getAllByLabelText('Acción') as HTMLSelectElement[];
    fireEvent.change(selects[0], { target: { value: 'shortcut' } });
    expect(last()[0]).toEqual({ type: 'action', action_type: 'shortcut', action_data: {} });
    const combo = screen.getByPlaceholderText('Haz clic y pulsa la combinación');
    fireEvent.focus(combo);
    fireEvent.keyDown(combo, { code: 'NumpadAdd', key: '+', ctrlKey: true });
    fireEvent.keyUp(combo, { code: 'NumpadAdd', key: '+' });
    expect(last()[0]).toEqual({ type: 'action', action_type: 'shortcut', action_data: { keys: ['ctrl', 'numpad+'] } });
    expect([...selects[0].options].map((o) => o.textContent)).not.toContain('Sin acción');
  });

  it('shows stored steps with the entry of their type, or the first one', () => {
    mount([
      { type: 'action', action_type: 'shortcut', action_data: { keys: ['ctrl', 'numpad+'] } },
      { type: 'action', action_type: 'obs', action_data: {} },
    ]);
    const selects = screen.getAllByLabelText('Acción') as HTMLSelectElement[];
    expect(selects.map((s) => s.value)).toEqual(['shortcut', 'open_app']);
    expect((screen.getByPlaceholderText('Haz clic y pulsa la combinación') as HTMLInputElement).value).toBe('ctrl+numpadadd');
  });
});

function Harness({ initial, onEditor }: { initial: StoredAction | null; onEditor: (e: ActionEditor) => void }) {
  const editor = useActionEditor(initial);
  onEditor(editor);
  return (
    <>
      <ActionPicker editor={editor} />
      <ActionFields editor={editor} />
    </>
  );
}

async function openEditor(initial: StoredAction | null) {
  let editor: ActionEditor | null = null;
  render(<Harness initial={initial} onEditor={(e) => (editor = e)} />);
  await act(async () => {});
  return () => editor as unknown as ActionEditor;
}

describe('ActionFields', () => {
  it.each([
    [{ action_type: 'obs', action_data: {} }, 'OBS Studio', 'obs:toggle_stream'],
    [{ action_type: 'shortcut', action_data: { for: 'sound_panel_open', keys: ['f9'] } }, 'Discord', 'discord:sound_panel_open'],
    [{ action_type: 'shortcut', action_data: { keys: ['f9'] } }, 'Windows', 'shortcut'],
    [{ action_type: 'teleport', action_data: {} }, 'Windows', 'none'],
  ])('a stored %j opens in %s on %s', async (initial, group, key) => {
    await openEditor(initial);
    const [app, action] = screen.getAllByRole('combobox');
    expect((app as HTMLSelectElement).selectedOptions[0].textContent).toBe(group);
    expect(action.textContent).toBe(entryByKey(key).label);
  });

  it.each([
    ['folder', 'Al pulsar este botón (fuera del modo edición) se entra en una carpeta con sus propios botones, sin ejecutar nada en el PC. Añade botones dentro entrando en modo edición y pulsando la carpeta.'],
    ['volume_set', 'Al pulsar este botón (fuera del modo edición) se abre un deslizante para fijar el volumen del sistema — no hace falta configurar nada aquí.'],
    ['discord:leave_call', 'Cambia el estado real en Discord (no un atajo simulado). Discord debe estar abierto; la primera vez te pedirá autorizarlo con un clic.'],
    ['discord:streamer_mode_toggle', 'Discord no expone esta función por su API local — hay que simular el mismo atajo de teclado que le asignes dentro de Discord (Configuración → Atajos de teclado → Alternar modo Streamer). Asígnala ahí primero, luego haz clic abajo y pulsa esa misma combinación.'],
  ])('%s shows its hint', async (key, hint) => {
    const editor = await openEditor(null);
    act(() => editor().setEntry(key));
    expect(screen.getByText(hint)).toBeTruthy();
  });

  it.each([
    ['open_url', 'Parámetro', 'URL (ej: https://www.ejemplo.com)'],
    ['run_script', 'Parámetro', 'Comando (CMD por defecto, ej: shutdown /s /t 0)'],
    ['media', 'Parámetro', 'play_pause | next | prev | volume_up | volume_down | mute'],
    ['system:brightness_set', 'Nivel (0-100)', 'Nivel 0-100'],
    ['system:open_settings_panel', 'Panel', 'display | sound | bluetooth | windowsupdate | batterysaver'],
    ['obs:set_scene', 'Escena (igual que en OBS)', 'Ej. Intro'],
    ['obs:toggle_mute_mic', 'Fuente de audio (opcional)', 'Mic/Aux'],
    ['obs:toggle_mute_desktop', 'Fuente de audio (opcional)', 'Desktop Audio'],
    ['n8n_webhook', 'URL del webhook', 'https://…/webhook/…'],
    ['discord:sound_panel_open', 'Atajo (igual que en Discord)', 'Pulsa el atajo que le hayas asignado en Discord'],
  ])('%s shows the field %s with its placeholder', async (key, label, placeholder) => {
    const editor = await openEditor(null);
    act(() => editor().setEntry(key));
    expect(screen.getByLabelText(label).getAttribute('placeholder')).toBe(placeholder);
  });

  it('the App select moves to the first entry of the chosen group; macros show their steps', async () => {
    const editor = await openEditor(null);
    const [app] = screen.getAllByRole('combobox') as HTMLSelectElement[];
    fireEvent.change(app, { target: { value: 'system' } });
    expect(editor().entry.key).toBe('volume_set');
    fireEvent.change(app, { target: { value: 'avanzado' } });
    expect(editor().entry.key).toBe('n8n_webhook');
    act(() => editor().setEntry('macro'));
    expect(screen.getByText('Pasos de la macro')).toBeTruthy();
    expect(screen.getAllByTestId('macro-step')).toHaveLength(1);
  });
});

describe('the OBS password', () => {
  it('is stored on the PC before the save and never in the action data', async () => {
    answers.obs_password_status = false;
    const editor = await openEditor({ action_type: 'obs', action_data: { command: 'set_scene', scene: 'Intro', port: 4455 } });
    const field = screen.getByLabelText('Contraseña WebSocket de OBS') as HTMLInputElement;
    expect(field.type).toBe('password');
    expect(field.placeholder).toBe('(opcional)');
    expect(screen.getByText('Se guarda solo en este PC (Administrador de credenciales de Windows) y la usan todos tus botones de OBS. No se sube a la nube.')).toBeTruthy();
    expect(screen.queryByText('Borrar contraseña guardada')).toBeNull();
    fireEvent.change(field, { target: { value: 's3creto' } });
    let saved: StoredAction | null = null;
    await act(async () => {
      saved = await editor().commit();
    });
    expect(calls.map((c) => c.cmd)).toEqual(['obs_password_status', 'obs_set_password']);
    expect(calls[1].args).toEqual({ password: 's3creto' });
    expect(saved).toEqual({ action_type: 'obs', action_data: { command: 'set_scene', scene: 'Intro', source: '', port: 4455 } });
    expect(field.value).toBe('');
    expect(field.placeholder).toBe('•••• guardada en este PC');
    expect(screen.getByText('Borrar contraseña guardada')).toBeTruthy();
  });

  it('a legacy password fills the field; a failed store is logged and the save goes on', async () => {
    answers.obs_password_status = true;
    answers.obs_set_password = () => Promise.reject('almacén cerrado');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const editor = await openEditor({ action_type: 'obs', action_data: { command: 'toggle_record', password: 'viejo' } });
    expect((screen.getByLabelText('Contraseña WebSocket de OBS') as HTMLInputElement).value).toBe('viejo');
    let saved: StoredAction | null = null;
    await act(async () => {
      saved = await editor().commit();
    });
    expect(log).toHaveBeenCalledWith('No se pudo guardar la contraseña de OBS:', 'almacén cerrado');
    expect(saved).toEqual({ action_type: 'obs', action_data: { command: 'toggle_record', scene: '', source: '', port: 4455 } });
  });

  it('"Borrar contraseña guardada" deletes it with an empty password', async () => {
    answers.obs_password_status = true;
    await openEditor({ action_type: 'obs', action_data: { command: 'toggle_record' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Borrar contraseña guardada'));
    });
    expect(calls[calls.length - 1]).toEqual({ cmd: 'obs_set_password', args: { password: '' } });
    expect(screen.queryByText('Borrar contraseña guardada')).toBeNull();

    answers.obs_password_status = true;
    answers.obs_set_password = () => Promise.reject('denegado');
    cleanup();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openEditor({ action_type: 'obs', action_data: { command: 'toggle_record' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Borrar contraseña guardada'));
    });
    expect(log).toHaveBeenCalledWith('No se pudo borrar la contraseña de OBS:', 'denegado');
    expect(screen.getByText('Borrar contraseña guardada')).toBeTruthy();
  });

  it('the Discord shortcut hint names the entry', () => {
    expect(discordShortcutHint('Abrir panel de sonido')).toContain('Atajos de teclado → Abrir panel de sonido).');
  });
});

describe('migrateObsPasswords', () => {
  function fakeClient(failIds: string[] = []) {
    const updates: { id: string; data: unknown }[] = [];
    const client = {
      from: (table: string) => ({
        update: (row: { action_data: unknown }) => ({
          eq: async (_col: string, id: string) => {
            expect(table).toBe('buttons');
            if (failIds.includes(id)) return { error: { message: 'sin permiso' } };
            updates.push({ id, data: row.action_data });
            return { error: null };
          },
        }),
      }),
    };
    return { client: client as never, updates };
  }
  const ROWS = [
    { id: 'a', action_data: { command: 'toggle_stream' } },
    { id: 'b', action_data: { command: 'set_scene', password: '' } },
    { id: 'c', action_data: { command: 'toggle_record', password: 'primera' } },
    { id: 'd', action_data: { command: 'toggle_record', password: 'segunda' } },
    { id: 'e', action_data: null },
  ];

  it.each([
    ['none stored: the first non-empty one is stored, every row stripped', false, ['obs_password_status', 'obs_set_password'], { password: 'primera' }],
    ['one stored: it wins, rows stripped', true, ['obs_password_status'], undefined],
  ])('%s', async (_what, stored, cmds, setArgs) => {
    answers.obs_password_status = stored;
    const { client, updates } = fakeClient();
    await migrateObsPasswords(ROWS, client);
    expect(calls.map((c) => c.cmd)).toEqual(cmds);
    if (setArgs) expect(calls[1].args).toEqual(setArgs);
    expect(updates).toEqual([
      { id: 'b', data: { command: 'set_scene' } },
      { id: 'c', data: { command: 'toggle_record' } },
      { id: 'd', data: { command: 'toggle_record' } },
    ]);
  });

  it('touches no row when the store fails, and goes on past a failed row', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    answers.obs_password_status = false;
    answers.obs_set_password = () => Promise.reject('sin almacén');
    const first = fakeClient();
    await migrateObsPasswords(ROWS, first.client);
    expect(first.updates).toEqual([]);
    expect(log).toHaveBeenCalledWith('migrateObsPasswords: no se pudo guardar en el almacén de Windows:', 'sin almacén');

    answers.obs_password_status = true;
    const second = fakeClient(['c']);
    await migrateObsPasswords(ROWS, second.client);
    expect(second.updates.map((u) => u.id)).toEqual(['b', 'd']);
    expect(log).toHaveBeenCalledWith('migrateObsPasswords: botón c:', 'sin permiso');
  });

  it('asks nothing when no row has a password', async () => {
    await migrateObsPasswords([ROWS[0], ROWS[4]], fakeClient().client);
    expect(calls).toEqual([]);
  });
});

describe('ActionCatalog', () => {
  it('lists the groups, filters by the query and says when nothing matches', () => {
    render(<ActionCatalog />);
    expect(screen.getByText('Acciones')).toBeTruthy();
    expect(document.querySelectorAll('.action-catalog-row')).toHaveLength(48);
    const search = screen.getByPlaceholderText('Buscar acción…');
    fireEvent.change(search, { target: { value: 'captur' } });
    expect([...document.querySelectorAll('.action-catalog-row')].map((r) => r.getAttribute('data-key'))).toEqual([
      'system:screenshot_file',
      'system:screenshot_clipboard',
      'system:screenshot_select',
    ]);
    expect(screen.queryByText('Windows')).toBeNull();
    fireEvent.change(search, { target: { value: 'qqq' } });
    expect(screen.getByText('Sin resultados')).toBeTruthy();
  });
});
