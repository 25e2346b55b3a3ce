import { describe, expect, it } from 'vitest';
import {
  ACTION_CATALOG,
  buildActionData,
  catalogKeyOf,
  CATALOG_GROUPS,
  comboToKeys,
  composeActionData,
  defaultActionOf,
  editorParamText,
  emptyFields,
  entryByKey,
  fieldsOfButton,
  keysToCombo,
  paramText,
  searchCatalog,
  type ActionFields,
} from './actionCatalog';

// What the page hands to `run_action` for a saved button: its type and its data as JSON carries them.
function runActionArgs(key: string, fields: Partial<ActionFields>) {
  const entry = entryByKey(key);
  expect(entry.key, `no entry ${key}`).toBe(key);
  const data = composeActionData(entry, { ...emptyFields(), ...fields });
  return { actionType: entry.actionType, actionData: JSON.parse(JSON.stringify(data)) };
}

const OBS = (command: string, scene = '', source = '') => ({ command, scene, source, port: 4455 });

// Every entry of the catalogue, with what its editor fields hold and what a press sends.
const SAVED: [key: string, fields: Partial<ActionFields>, actionType: string, actionData: Record<string, unknown>][] = [
  ['open_app', { param: ' Spotify.exe ' }, 'open_app', { target: 'Spotify.exe' }],
  ['open_url', { param: 'https://ejemplo.es/a' }, 'open_url', { target: 'https://ejemplo.es/a' }],
  ['open_file', { param: '/home/u/notas.txt' }, 'open_file', { target: '/home/u/notas.txt' }],
  ['open_folder', { param: '/home/u' }, 'open_folder', { target: '/home/u' }],
  ['run_script', { param: ' shutdown /s /t 0 ' }, 'run_script', { script: 'shutdown /s /t 0', shell: 'cmd' }],
  ['folder', {}, 'folder', {}],
  ['shortcut', { param: 'ctrl+shift+k' }, 'shortcut', { keys: ['ctrl', 'shift', 'k'] }],
  ['type_text', { param: '  hola mundo ' }, 'type_text', { text: '  hola mundo ' }],
  ['media', { param: 'play_pause' }, 'media', { action: 'play_pause' }],
  ['none', { param: 'ignorado' }, 'none', {}],
  ['obs:toggle_stream', {}, 'obs', OBS('toggle_stream')],
  ['obs:toggle_record', {}, 'obs', OBS('toggle_record')],
  ['obs:toggle_record_pause', {}, 'obs', OBS('toggle_record_pause')],
  ['obs:toggle_mute_mic', { source: ' Mic/Aux ' }, 'obs', OBS('toggle_mute_mic', '', 'Mic/Aux')],
  ['obs:toggle_mute_desktop', { source: 'Desktop Audio' }, 'obs', OBS('toggle_mute_desktop', '', 'Desktop Audio')],
  ['obs:set_scene', { scene: ' Intro ' }, 'obs', OBS('set_scene', 'Intro')],
  ['obs:toggle_virtualcam', {}, 'obs', OBS('toggle_virtualcam')],
  ['obs:toggle_replay_buffer', {}, 'obs', OBS('toggle_replay_buffer')],
  ['obs:save_replay', {}, 'obs', OBS('save_replay')],
  ['obs:trigger_transition', { scene: 'kept' }, 'obs', OBS('trigger_transition', 'kept')],
  ['discord:mute_toggle', {}, 'discord_action', { command: 'mute_toggle' }],
  ['discord:deafen_toggle', {}, 'discord_action', { command: 'deafen_toggle' }],
  ['discord:leave_call', {}, 'discord_action', { command: 'leave_call' }],
  ['discord:streamer_mode_toggle', { param: 'ctrl+shift+s' }, 'shortcut', { keys: ['ctrl', 'shift', 's'], for: 'streamer_mode_toggle' }],
  ['discord:sound_panel_open', { param: 'alt+numpadadd' }, 'shortcut', { keys: ['alt', 'numpad+'], for: 'sound_panel_open' }],
  ['discord:screen_share_toggle', { param: 'ctrl+plus' }, 'shortcut', { keys: ['ctrl', '+'], for: 'screen_share_toggle' }],
  ['n8n_webhook', { url: ' https://n8n.local/webhook/x ', method: 'GET', payload: '   ' }, 'n8n_webhook', { url: 'https://n8n.local/webhook/x', method: 'GET', payload: '' }],
  [
    'macro',
    { steps: [{ type: 'delay', ms: -5 }, { type: 'action', action_type: 'media', action_data: { action: 'next' } }] },
    'macro',
    { steps: [{ type: 'delay', ms: -5 }, { type: 'action', action_type: 'media', action_data: { action: 'next' } }] },
  ],
  ['volume_set', {}, 'volume_set', {}],
  ['system:lock', {}, 'system', { command: 'lock' }],
  ['system:sleep', {}, 'system', { command: 'sleep' }],
  ['system:hibernate', {}, 'system', { command: 'hibernate' }],
  ['system:restart', {}, 'system', { command: 'restart' }],
  ['system:shutdown', {}, 'system', { command: 'shutdown' }],
  ['system:cancel_shutdown', {}, 'system', { command: 'cancel_shutdown' }],
  ['system:log_off', {}, 'system', { command: 'log_off' }],
  ['system:empty_recycle_bin', {}, 'system', { command: 'empty_recycle_bin' }],
  ['system:screenshot_file', {}, 'system', { command: 'screenshot_file' }],
  ['system:screenshot_clipboard', {}, 'system', { command: 'screenshot_clipboard' }],
  ['system:screenshot_select', {}, 'system', { command: 'screenshot_select' }],
  ['system:clear_clipboard', {}, 'system', { command: 'clear_clipboard' }],
  ['system:brightness_up', {}, 'system', { command: 'brightness_up' }],
  ['system:brightness_down', {}, 'system', { command: 'brightness_down' }],
  ['system:brightness_set', { param: ' 70 ' }, 'system', { command: 'brightness_set', level: 70 }],
  ['system:flush_dns', {}, 'system', { command: 'flush_dns' }],
  ['system:open_task_manager', {}, 'system', { command: 'open_task_manager' }],
  ['system:open_settings_panel', { param: ' sound ' }, 'system', { command: 'open_settings_panel', panel: 'sound' }],
  ['system:toggle_theme', {}, 'system', { command: 'toggle_theme' }],
];

// What the user reads for every entry: its label and, where it has one, its placeholder.
const SHORTCUT_IN_DISCORD = 'Pulsa el atajo que le hayas asignado en Discord';
const TEXTS: [key: string, label: string, placeholder?: string][] = [
  ['open_app', 'Abrir aplicación', 'Ruta o nombre del ejecutable (ej: Spotify.exe)'],
  ['open_url', 'Abrir URL', 'URL (ej: https://www.ejemplo.com)'],
  ['open_file', 'Abrir archivo', 'Ruta del archivo'],
  ['open_folder', 'Abrir carpeta', 'Ruta de la carpeta'],
  ['run_script', 'Script / Comando', 'Comando (CMD por defecto, ej: shutdown /s /t 0)'],
  ['folder', 'Carpeta (navegación)'],
  ['shortcut', 'Atajo de teclado', 'Haz clic y pulsa la combinación'],
  ['type_text', 'Escribir texto', 'Texto a escribir'],
  ['media', 'Multimedia', 'play_pause | next | prev | volume_up | volume_down | mute'],
  ['none', 'Sin acción'],
  ['obs:toggle_stream', 'Iniciar/detener stream'],
  ['obs:toggle_record', 'Grabar on/off'],
  ['obs:toggle_record_pause', 'Pausar grabación'],
  ['obs:toggle_mute_mic', 'Silenciar micro'],
  ['obs:toggle_mute_desktop', 'Silenciar audio de escritorio'],
  ['obs:set_scene', 'Cambiar escena'],
  ['obs:toggle_virtualcam', 'Cámara virtual'],
  ['obs:toggle_replay_buffer', 'Replay buffer on/off'],
  ['obs:save_replay', 'Guardar repetición'],
  ['obs:trigger_transition', 'Disparar transición'],
  ['discord:mute_toggle', 'Mutear/desmutear micro'],
  ['discord:deafen_toggle', 'Ensordecer on/off'],
  ['discord:leave_call', 'Salir de la llamada de voz'],
  ['discord:streamer_mode_toggle', 'Alternar modo Streamer', SHORTCUT_IN_DISCORD],
  ['discord:sound_panel_open', 'Abrir panel de sonido', SHORTCUT_IN_DISCORD],
  ['discord:screen_share_toggle', 'Alternar compartir pantalla', SHORTCUT_IN_DISCORD],
  ['n8n_webhook', 'Webhook n8n'],
  ['macro', 'Macro'],
  ['volume_set', 'Volumen (deslizante)'],
  ['system:lock', 'Bloquear pantalla'],
  ['system:sleep', 'Suspender'],
  ['system:hibernate', 'Hibernar'],
  ['system:restart', 'Reiniciar'],
  ['system:shutdown', 'Apagar'],
  ['system:cancel_shutdown', 'Cancelar apagado/reinicio'],
  ['system:log_off', 'Cerrar sesión'],
  ['system:empty_recycle_bin', 'Vaciar papelera'],
  ['system:screenshot_file', 'Capturar pantalla (archivo)'],
  ['system:screenshot_clipboard', 'Capturar pantalla (portapapeles)'],
  ['system:screenshot_select', 'Capturar región (marcar con el ratón)'],
  ['system:clear_clipboard', 'Vaciar portapapeles'],
  ['system:brightness_up', 'Subir brillo'],
  ['system:brightness_down', 'Bajar brillo'],
  ['system:brightness_set', 'Fijar brillo', 'Nivel 0-100'],
  ['system:flush_dns', 'Vaciar caché DNS'],
  ['system:open_task_manager', 'Administrador de tareas'],
  ['system:open_settings_panel', 'Panel de Ajustes', 'display | sound | bluetooth | windowsupdate | batterysaver'],
  ['system:toggle_theme', 'Alternar tema claro/oscuro'],
];

describe('ACTION_CATALOG', () => {
  it('has 48 entries with unique keys, in five groups kept together in their order', () => {
    expect(ACTION_CATALOG).toHaveLength(48);
    expect(new Set(ACTION_CATALOG.map((e) => e.key)).size).toBe(48);
    const groupsInOrder = ACTION_CATALOG.map((e) => e.app).filter((g, i, all) => i === 0 || all[i - 1] !== g);
    expect(groupsInOrder).toEqual(CATALOG_GROUPS.map((g) => g.id));
    expect(CATALOG_GROUPS.map((g) => g.label)).toEqual(['Windows', 'OBS Studio', 'Discord', 'Avanzado', 'Sistema']);
    for (const e of ACTION_CATALOG) {
      expect(e.emoji).toMatch(/^if:lucide:[a-z0-9-]+$/);
      if (e.command !== undefined) expect(e.key).toBe(`${e.app}:${e.command}`);
    }
  });

  it('the tables of this file cover every entry in catalogue order', () => {
    expect(SAVED.map(([key]) => key)).toEqual(ACTION_CATALOG.map((e) => e.key));
    expect(TEXTS.map(([key]) => key)).toEqual(ACTION_CATALOG.map((e) => e.key));
  });

  it.each(TEXTS)('%s reads %j with placeholder %j', (key, label, placeholder) => {
    const entry = entryByKey(key);
    expect(entry.label).toBe(label);
    expect(entry.placeholder).toBe(placeholder);
  });
});

describe('a saved button of each entry', () => {
  it.each(SAVED)('%s sends its type and data to run_action', (key, fields, actionType, actionData) => {
    expect(runActionArgs(key, fields)).toEqual({ actionType, actionData });
  });

  it.each(SAVED.filter(([key]) => key !== 'none'))('%s opens again on its entry and saves unchanged', (key, fields, actionType) => {
    const { actionData } = runActionArgs(key, fields);
    expect(catalogKeyOf(actionType, actionData)).toBe(key);
    const reopened = composeActionData(entryByKey(key), fieldsOfButton(actionType, actionData));
    expect(reopened).toEqual(actionData);
  });
});

describe('defaultActionOf', () => {
  it.each([
    ['obs:set_scene', 'obs', { command: 'set_scene', scene: '', source: '', port: 4455 }],
    ['discord:sound_panel_open', 'shortcut', { keys: [], for: 'sound_panel_open' }],
    ['system:brightness_set', 'system', { command: 'brightness_set' }],
    ['n8n_webhook', 'n8n_webhook', { url: '', method: 'POST', payload: '' }],
    ['macro', 'macro', { steps: [] }],
    ['open_app', 'open_app', { target: '' }],
  ])('%s starts as %s %j', (key, actionType, actionData) => {
    expect(defaultActionOf(entryByKey(key))).toEqual({ action_type: actionType, action_data: actionData });
  });
});

describe('catalogKeyOf', () => {
  it.each([
    ['obs', {}, 'obs:toggle_stream'],
    ['obs', { command: 'desconocido' }, 'obs:toggle_stream'],
    ['obs', { command: 42 }, 'obs:toggle_stream'],
    ['discord_action', {}, 'discord:mute_toggle'],
    ['system', { command: 7 }, 'system:lock'],
    ['shortcut', { for: 'sound_panel_open', keys: ['f1'] }, 'discord:sound_panel_open'],
    ['shortcut', { for: 'no_such_thing', keys: ['f1'] }, 'shortcut'],
    ['shortcut', { keys: ['f1'] }, 'shortcut'],
    ['shortcut', { for: '' }, 'shortcut'],
    ['launch_rocket', {}, 'none'],
    ['', {}, 'none'],
  ])('%s %j opens on %s', (type, data, key) => {
    expect(catalogKeyOf(type, data)).toBe(key);
  });
});

describe('parameter text', () => {
  it.each([
    ['open_app', { target: 'x.exe', args: '-a' }, 'x.exe'],
    ['run_script', { script: 'dir' }, 'dir'],
    ['shortcut', { keys: ['ctrl', 'numpad+'] }, 'ctrl+numpadadd'],
    ['shortcut', { keys: ['ctrl', 'shift', '+'] }, 'ctrl+shift+plus'],
    ['shortcut', { keys: 'ctrl+k' }, 'ctrl+k'],
    ['shortcut', { keys: ['ctrl', 5, 'k'] }, 'ctrl+k'],
    ['type_text', { text: ' a ' }, ' a '],
    ['media', { action: 'mute' }, 'mute'],
    ['open_url', { target: 12 }, ''],
    ['obs', { command: 'set_scene' }, ''],
  ])('%s %j shows %j', (type, data, text) => {
    expect(paramText(type, data)).toBe(text);
  });

  it.each([
    [{ command: 'brightness_set', level: 70 }, '70'],
    [{ command: 'open_settings_panel', panel: 'sound' }, 'sound'],
    [{ command: 'lock' }, ''],
  ])('system %j shows %j', (data, text) => {
    expect(editorParamText('system', data)).toBe(text);
  });
});

describe('key combinations', () => {
  it.each([
    ['ctrl+shift+k', ['ctrl', 'shift', 'k']],
    [' Ctrl + K ', ['ctrl', 'k']],
    ['ctrl++k', ['ctrl', 'k']],
    ['numpadadd', ['numpad+']],
    ['ctrl+numpadadd+numpad-', ['ctrl', 'numpad+', 'numpad-']],
    ['shift+plus', ['shift', '+']],
    ['', []],
  ])('%j splits into %j', (text, keys) => {
    expect(comboToKeys(text)).toEqual(keys);
    expect(buildActionData('shortcut', text)).toEqual({ keys });
  });

  it.each([[['ctrl', 'numpad+']], [['shift', '+']], [['win', 'numpad*', 'f5']]])('%j survives a round trip through the editor', (keys) => {
    expect(comboToKeys(keysToCombo(keys))).toEqual(keys);
  });
});

describe('buildActionData', () => {
  it.each([
    ['open_app', ' a ', { target: 'a' }],
    ['run_script', ' b ', { script: 'b', shell: 'cmd' }],
    ['type_text', ' c ', { text: ' c ' }],
    ['media', ' next ', { action: 'next' }],
    ['obs', 'x', {}],
    ['volume_set', 'x', {}],
  ])('%s %j gives %j', (type, text, data) => {
    expect(buildActionData(type, text)).toEqual(data);
  });

  it('open_app keeps non-empty arguments, trimmed', () => {
    expect(runActionArgs('open_app', { param: 'steam', args: ' -silent ' }).actionData).toEqual({ target: 'steam', args: '-silent' });
    expect(runActionArgs('open_app', { param: 'steam', args: '  ' }).actionData).toEqual({ target: 'steam' });
  });

  it('brightness without a level stores only the command; never a password for OBS', () => {
    expect(runActionArgs('system:brightness_set', { param: '  ' }).actionData).toEqual({ command: 'brightness_set' });
    expect(runActionArgs('system:open_settings_panel', {}).actionData).toEqual({ command: 'open_settings_panel' });
    const reopened = fieldsOfButton('obs', { command: 'set_scene', scene: 'A', password: 'secreto' });
    expect(composeActionData(entryByKey('obs:set_scene'), reopened)).not.toHaveProperty('password');
  });
});

describe('searchCatalog', () => {
  const keys = (q: string) => searchCatalog(q).flatMap((g) => g.entries.map((e) => e.key));
  it.each([
    ['', 48],
    ['  BRILLO ', 3],
    ['obs studio', 10],
    ['system:lock', 1],
    ['zzz', 0],
  ])('%j finds %i entries', (q, count) => {
    expect(keys(q)).toHaveLength(count);
  });

  it('hides groups left empty', () => {
    expect(searchCatalog('discord').map((g) => g.label)).toEqual(['Discord']);
  });
});
