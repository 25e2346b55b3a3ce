// Ready-made pages the user can add in one go: a new page, or the buttons appended to a folder.
import type { GridSize, TemplateButton } from './useDeck';

export interface PageTemplate {
  id: 'discord' | 'obs' | 'system';
  label: string;
  icon: string;
  size: GridSize;
  buttons: TemplateButton[];
}

type Row = [label: string, emoji: string, actionType: string, actionData: Record<string, unknown>];

function buttonsOf(color: string, rows: Row[]): TemplateButton[] {
  return rows.map(([label, emoji, action_type, action_data]) => ({ label, emoji, color, action_type, action_data }));
}

// Every OBS button talks to the WebSocket server on its usual port.
const OBS_PORT = 4455;
const obs = (command: string, extra: Record<string, unknown> = {}) => ({ command, ...extra, port: OBS_PORT });

export const PAGE_TEMPLATES: readonly PageTemplate[] = [
  {
    id: 'discord',
    label: 'Discord',
    icon: '💬',
    size: { rows: 3, cols: 3 },
    buttons: buttonsOf('#5865f2', [
      ['Mutear/desmutear', '🎤', 'discord_action', { command: 'mute_toggle' }],
      ['Ensordecer', '🎧', 'discord_action', { command: 'deafen_toggle' }],
      ['Salir de la llamada', '📴', 'discord_action', { command: 'leave_call' }],
      ['Modo Streamer', '🛡️', 'shortcut', { keys: [], for: 'streamer_mode_toggle' }],
      ['Panel de sonido', '🎵', 'shortcut', { keys: [], for: 'sound_panel_open' }],
      ['Compartir pantalla', '🖥️', 'shortcut', { keys: [], for: 'screen_share_toggle' }],
      ['Abrir Discord', '💬', 'open_app', { target: '' }],
      ['Subir volumen', '🔊', 'media', { action: 'volume_up' }],
      ['Bajar volumen', '🔉', 'media', { action: 'volume_down' }],
    ]),
  },
  {
    id: 'obs',
    label: 'OBS',
    icon: '🎬',
    size: { rows: 4, cols: 4 },
    buttons: buttonsOf('#302e31', [
      ['Stream on/off', '📡', 'obs', obs('toggle_stream')],
      ['Grabar on/off', '⏺️', 'obs', obs('toggle_record')],
      ['Pausar grabación', '⏸️', 'obs', obs('toggle_record_pause')],
      ['Silenciar micro', '🎙️', 'obs', obs('toggle_mute_mic')],
      ['Silenciar escritorio', '🔊', 'obs', obs('toggle_mute_desktop')],
      ['Cámara virtual', '📷', 'obs', obs('toggle_virtualcam')],
      ['Replay buffer', '💾', 'obs', obs('toggle_replay_buffer')],
      ['Guardar repetición', '📥', 'obs', obs('save_replay')],
      ...[1, 2, 3, 4].map((n): Row => [`Escena ${n}`, '🎬', 'obs', obs('set_scene', { scene: `Escena ${n}` })]),
    ]),
  },
  {
    id: 'system',
    label: 'Sistema',
    icon: '🛠',
    size: { rows: 3, cols: 3 },
    buttons: buttonsOf('#1e293b', [
      ['Bloquear pantalla', '🔒', 'system', { command: 'lock' }],
      ['Suspender', '💤', 'system', { command: 'sleep' }],
      ['Reiniciar', '🔁', 'system', { command: 'restart' }],
      ['Apagar', '⏻', 'system', { command: 'shutdown' }],
      ['Vaciar papelera', '🗑', 'system', { command: 'empty_recycle_bin' }],
      ['Capturar pantalla', '📸', 'system', { command: 'screenshot_file' }],
      ['Capturar región', '✂️', 'system', { command: 'screenshot_select' }],
      ['Admin. de tareas', '📊', 'system', { command: 'open_task_manager' }],
      ['Alternar tema', '🌓', 'system', { command: 'toggle_theme' }],
    ]),
  },
];
