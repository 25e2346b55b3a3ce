// What a button can do, as the main window offers it, and how a button's stored action maps to and from
// the editor's fields.
//
// Interface for the button editor:
//   ACTION_CATALOG, CATALOG_GROUPS, entryByKey(key), entriesOfGroup(group)
//   catalogKeyOf(type, data)   the entry a stored button opens on
//   paramText(type, data)      the parameter field's text for a stored button (editorParamText: per entry)
//   buildActionData(type, text) the action data of the simple types
//   composeActionData(entry, fields) the action data a save stores (the folder case is the editor's own)
//   defaultActionOf(entry)     the action of an entry dropped from the catalogue
//   comboToKeys(text) / keysToCombo(keys) key combinations as the editor writes them
export type CatalogGroup = 'windows' | 'obs' | 'discord' | 'avanzado' | 'system';

export interface CatalogEntry {
  app: CatalogGroup;
  actionType: string;
  command?: string;
  for?: string;
  key: string;
  label: string;
  placeholder?: string;
  emoji: string;
}

export const CATALOG_GROUPS: { id: CatalogGroup; label: string }[] = [
  { id: 'windows', label: 'Windows' },
  { id: 'obs', label: 'OBS Studio' },
  { id: 'discord', label: 'Discord' },
  { id: 'avanzado', label: 'Avanzado' },
  { id: 'system', label: 'Sistema' },
];

export function groupLabel(group: CatalogGroup): string {
  return CATALOG_GROUPS.find((g) => g.id === group)?.label ?? group;
}

const icon = (name: string) => `if:lucide:${name}`;

function simple(app: CatalogGroup, actionType: string, label: string, iconName: string, placeholder?: string): CatalogEntry {
  return { app, actionType, key: actionType, label, emoji: icon(iconName), ...(placeholder !== undefined ? { placeholder } : {}) };
}

function withCommand(app: CatalogGroup, actionType: string, command: string, label: string, iconName: string, placeholder?: string): CatalogEntry {
  return {
    app,
    actionType,
    command,
    key: `${app}:${command}`,
    label,
    emoji: icon(iconName),
    ...(placeholder !== undefined ? { placeholder } : {}),
  };
}

const DISCORD_SHORTCUT_PLACEHOLDER = 'Pulsa el atajo que le hayas asignado en Discord';

function discordShortcut(forWhat: string, label: string, iconName: string): CatalogEntry {
  return {
    app: 'discord',
    actionType: 'shortcut',
    for: forWhat,
    key: `discord:${forWhat}`,
    label,
    placeholder: DISCORD_SHORTCUT_PLACEHOLDER,
    emoji: icon(iconName),
  };
}

export const MEDIA_PLACEHOLDER = 'play_pause | next | prev | volume_up | volume_down | mute';
export const SETTINGS_PANEL_PLACEHOLDER = 'display | sound | bluetooth | windowsupdate | batterysaver';

export const ACTION_CATALOG: readonly CatalogEntry[] = [
  simple('windows', 'open_app', 'Abrir aplicación', 'app-window', 'Ruta o nombre del ejecutable (ej: Spotify.exe)'),
  simple('windows', 'open_url', 'Abrir URL', 'globe', 'URL (ej: https://www.ejemplo.com)'),
  simple('windows', 'open_file', 'Abrir archivo', 'file', 'Ruta del archivo'),
  simple('windows', 'open_folder', 'Abrir carpeta', 'folder-open', 'Ruta de la carpeta'),
  simple('windows', 'run_script', 'Script / Comando', 'terminal', 'Comando (CMD por defecto, ej: shutdown /s /t 0)'),
  simple('windows', 'folder', 'Carpeta (navegación)', 'folder'),
  simple('windows', 'shortcut', 'Atajo de teclado', 'keyboard', 'Haz clic y pulsa la combinación'),
  simple('windows', 'type_text', 'Escribir texto', 'text-cursor-input', 'Texto a escribir'),
  simple('windows', 'media', 'Multimedia', 'play', MEDIA_PLACEHOLDER),
  simple('windows', 'none', 'Sin acción', 'circle-off'),
  withCommand('obs', 'obs', 'toggle_stream', 'Iniciar/detener stream', 'radio-tower'),
  withCommand('obs', 'obs', 'toggle_record', 'Grabar on/off', 'circle-dot'),
  withCommand('obs', 'obs', 'toggle_record_pause', 'Pausar grabación', 'pause'),
  withCommand('obs', 'obs', 'toggle_mute_mic', 'Silenciar micro', 'mic'),
  withCommand('obs', 'obs', 'toggle_mute_desktop', 'Silenciar audio de escritorio', 'volume-2'),
  withCommand('obs', 'obs', 'set_scene', 'Cambiar escena', 'clapperboard'),
  withCommand('obs', 'obs', 'toggle_virtualcam', 'Cámara virtual', 'camera'),
  withCommand('obs', 'obs', 'toggle_replay_buffer', 'Replay buffer on/off', 'save'),
  withCommand('obs', 'obs', 'save_replay', 'Guardar repetición', 'download'),
  withCommand('obs', 'obs', 'trigger_transition', 'Disparar transición', 'arrow-right-left'),
  withCommand('discord', 'discord_action', 'mute_toggle', 'Mutear/desmutear micro', 'mic'),
  withCommand('discord', 'discord_action', 'deafen_toggle', 'Ensordecer on/off', 'headphones'),
  withCommand('discord', 'discord_action', 'leave_call', 'Salir de la llamada de voz', 'phone-off'),
  discordShortcut('streamer_mode_toggle', 'Alternar modo Streamer', 'shield'),
  discordShortcut('sound_panel_open', 'Abrir panel de sonido', 'music'),
  discordShortcut('screen_share_toggle', 'Alternar compartir pantalla', 'screen-share'),
  simple('avanzado', 'n8n_webhook', 'Webhook n8n', 'webhook'),
  simple('avanzado', 'macro', 'Macro', 'puzzle'),
  simple('system', 'volume_set', 'Volumen (deslizante)', 'volume-2'),
  withCommand('system', 'system', 'lock', 'Bloquear pantalla', 'lock'),
  withCommand('system', 'system', 'sleep', 'Suspender', 'moon'),
  withCommand('system', 'system', 'hibernate', 'Hibernar', 'moon-star'),
  withCommand('system', 'system', 'restart', 'Reiniciar', 'rotate-cw'),
  withCommand('system', 'system', 'shutdown', 'Apagar', 'power'),
  withCommand('system', 'system', 'cancel_shutdown', 'Cancelar apagado/reinicio', 'octagon-x'),
  withCommand('system', 'system', 'log_off', 'Cerrar sesión', 'log-out'),
  withCommand('system', 'system', 'empty_recycle_bin', 'Vaciar papelera', 'trash-2'),
  withCommand('system', 'system', 'screenshot_file', 'Capturar pantalla (archivo)', 'camera'),
  withCommand('system', 'system', 'screenshot_clipboard', 'Capturar pantalla (portapapeles)', 'image'),
  withCommand('system', 'system', 'screenshot_select', 'Capturar región (marcar con el ratón)', 'scissors'),
  withCommand('system', 'system', 'clear_clipboard', 'Vaciar portapapeles', 'eraser'),
  withCommand('system', 'system', 'brightness_up', 'Subir brillo', 'sun'),
  withCommand('system', 'system', 'brightness_down', 'Bajar brillo', 'sun-dim'),
  withCommand('system', 'system', 'brightness_set', 'Fijar brillo', 'lightbulb', 'Nivel 0-100'),
  withCommand('system', 'system', 'flush_dns', 'Vaciar caché DNS', 'globe'),
  withCommand('system', 'system', 'open_task_manager', 'Administrador de tareas', 'activity'),
  withCommand('system', 'system', 'open_settings_panel', 'Panel de Ajustes', 'settings', SETTINGS_PANEL_PLACEHOLDER),
  withCommand('system', 'system', 'toggle_theme', 'Alternar tema claro/oscuro', 'sun-moon'),
];

export const MEDIA_CHOICES: { value: string; label: string }[] = [
  { value: 'play_pause', label: 'Play/Pausa' },
  { value: 'next', label: 'Siguiente' },
  { value: 'prev', label: 'Anterior' },
  { value: 'volume_up', label: 'Subir vol.' },
  { value: 'volume_down', label: 'Bajar vol.' },
  { value: 'mute', label: 'Silenciar' },
];

export const OBS_PORT = 4455;

const BY_KEY = new Map(ACTION_CATALOG.map((e) => [e.key, e]));
const NONE_ENTRY = BY_KEY.get('none') as CatalogEntry;

export function entryByKey(key: string): CatalogEntry {
  return BY_KEY.get(key) ?? NONE_ENTRY;
}

export function entriesOfGroup(group: CatalogGroup): CatalogEntry[] {
  return ACTION_CATALOG.filter((e) => e.app === group);
}

// The action an entry starts with when it is dropped from the catalogue: its type and empty fields.
export function defaultActionOf(entry: CatalogEntry): { action_type: string; action_data: Record<string, unknown> } {
  return { action_type: entry.actionType, action_data: composeActionData(entry, emptyFields()) };
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

const COMMAND_DEFAULTS: Record<string, string> = {
  obs: 'obs:toggle_stream',
  discord_action: 'discord:mute_toggle',
  system: 'system:lock',
};

export function catalogKeyOf(actionType: string, data: Record<string, unknown> | null | undefined): string {
  const d = data ?? {};
  const fallback = COMMAND_DEFAULTS[actionType];
  if (fallback !== undefined) {
    const command = textOf(d.command);
    const entry = ACTION_CATALOG.find((e) => e.actionType === actionType && e.command !== undefined && e.command === command);
    return entry?.key ?? fallback;
  }
  if (actionType === 'shortcut') {
    const forWhat = textOf(d.for);
    if (forWhat !== '') {
      const entry = ACTION_CATALOG.find((e) => e.actionType === 'shortcut' && e.for === forWhat);
      if (entry) return entry.key;
    }
  }
  return BY_KEY.has(actionType) ? actionType : 'none';
}

// Key names that hold the combination separator "+" are written in the editor with a token of their own
// and turned back when the list of keys is built, so that every key survives the split.
const PLUS_TOKENS: [token: string, key: string][] = [
  ['numpadadd', 'numpad+'],
  ['plus', '+'],
];

function keyToToken(key: string): string {
  return PLUS_TOKENS.find(([, k]) => k === key)?.[0] ?? key;
}

function tokenToKey(token: string): string {
  return PLUS_TOKENS.find(([t]) => t === token)?.[1] ?? token;
}

export function keysToCombo(keys: readonly string[]): string {
  return keys.map((k) => keyToToken(k.toLowerCase())).join('+');
}

export function comboToKeys(text: string): string[] {
  return text
    .split('+')
    .map((part) => part.trim().toLowerCase())
    .filter((part) => part !== '')
    .map(tokenToKey);
}

export function paramText(actionType: string, data: Record<string, unknown> | null | undefined): string {
  const d = data ?? {};
  switch (actionType) {
    case 'open_app':
    case 'open_url':
    case 'open_file':
    case 'open_folder':
      return textOf(d.target);
    case 'run_script':
      return textOf(d.script);
    case 'shortcut':
      return Array.isArray(d.keys) ? keysToCombo(d.keys.filter((k): k is string => typeof k === 'string')) : textOf(d.keys);
    case 'type_text':
      return textOf(d.text);
    case 'media':
      return textOf(d.action);
    default:
      return '';
  }
}

// The parameter field's text as the editor shows it for an entry: system commands show their level or panel.
export function editorParamText(actionType: string, data: Record<string, unknown> | null | undefined): string {
  if (actionType !== 'system') return paramText(actionType, data);
  const d = data ?? {};
  if (typeof d.level === 'number' || typeof d.level === 'string') return String(d.level);
  return textOf(d.panel);
}

export function buildActionData(actionType: string, text: string): Record<string, unknown> {
  const trimmed = text.trim();
  switch (actionType) {
    case 'open_app':
    case 'open_url':
    case 'open_file':
    case 'open_folder':
      return { target: trimmed };
    case 'run_script':
      return { script: trimmed, shell: 'cmd' };
    case 'shortcut':
      return { keys: comboToKeys(trimmed) };
    case 'type_text':
      return { text };
    case 'media':
      return { action: trimmed };
    default:
      return {};
  }
}

export type WebhookMethod = 'POST' | 'GET';

export type MacroStep =
  | { type: 'action'; action_type: string; action_data: Record<string, unknown> }
  | { type: 'webhook'; url: string; method: string; payload: string }
  | { type: 'delay'; ms: number };

// Everything the editor's action fields hold besides the chosen entry.
export interface ActionFields {
  param: string;
  scene: string;
  source: string;
  url: string;
  method: WebhookMethod;
  payload: string;
  steps: MacroStep[];
  // Program arguments of "open_app": no field of their own; kept from the stored button or a resolved drop.
  args: string;
}

export function emptyFields(): ActionFields {
  return { param: '', scene: '', source: '', url: '', method: 'POST', payload: '', steps: [], args: '' };
}

// The fields of a stored button, as the editor opens them.
export function fieldsOfButton(actionType: string, data: Record<string, unknown> | null | undefined): ActionFields {
  const d = data ?? {};
  return {
    param: editorParamText(actionType, d),
    scene: textOf(d.scene),
    source: textOf(d.source),
    url: textOf(d.url),
    method: d.method === 'GET' ? 'GET' : 'POST',
    payload: textOf(d.payload),
    steps: Array.isArray(d.steps) ? (d.steps as MacroStep[]) : [],
    args: textOf(d.args),
  };
}

// The action data a save stores for an entry (folders excepted: the editor links those to their page).
export function composeActionData(entry: CatalogEntry, fields: ActionFields): Record<string, unknown> {
  if (entry.app === 'obs' && entry.command !== undefined) {
    // Never a password: the OBS password lives only in this PC's credential store.
    return { command: entry.command, scene: fields.scene.trim(), source: fields.source.trim(), port: OBS_PORT };
  }
  if (entry.app === 'discord' && entry.command !== undefined) return { command: entry.command };
  if (entry.app === 'discord' && entry.for !== undefined) return { ...buildActionData('shortcut', fields.param), for: entry.for };
  if (entry.actionType === 'n8n_webhook') return { url: fields.url.trim(), method: fields.method, payload: fields.payload.trim() };
  if (entry.actionType === 'macro') return { steps: fields.steps };
  if (entry.actionType === 'system' && entry.command !== undefined) {
    const data: Record<string, unknown> = { command: entry.command };
    const param = fields.param.trim();
    if (param !== '' && entry.command === 'brightness_set') data.level = Number(param);
    if (param !== '' && entry.command === 'open_settings_panel') data.panel = param;
    return data;
  }
  const data = buildActionData(entry.actionType, fields.param);
  if (entry.actionType === 'open_app' && fields.args.trim() !== '') data.args = fields.args.trim();
  return data;
}

// The catalogue list's search: label, key or group label containing the trimmed query, ignoring case.
export function searchCatalog(query: string): { group: CatalogGroup; label: string; entries: CatalogEntry[] }[] {
  const q = query.trim().toLowerCase();
  return CATALOG_GROUPS.map(({ id, label }) => ({
    group: id,
    label,
    entries: ACTION_CATALOG.filter(
      (e) => e.app === id && (q === '' || e.label.toLowerCase().includes(q) || e.key.toLowerCase().includes(q) || label.toLowerCase().includes(q)),
    ),
  })).filter((g) => g.entries.length > 0);
}
