// The action part of the button editor: the "App" and "Acción" selects and the chosen entry's settings.
//
// Use (remount per edited button, e.g. with key={button.id}):
//   const action = useActionEditor({ action_type, action_data });
//   <ActionPicker editor={action} />   the two selects
//   <ActionFields editor={action} />   the entry's fields
//   const { action_type, action_data } = await action.commit();   on save; stores the OBS password first
// action.entry is the chosen CatalogEntry (entry.key === 'folder' is the editor's own folder case),
// action.setEntry(key) chooses one (a catalogue drop, for instance), action.setFields({ args }) keeps the
// arguments of a resolved shortcut.
import { useEffect, useId, useMemo, useState } from 'react';
import { errorText } from '../../shell/bridge';
import {
  CATALOG_GROUPS,
  catalogKeyOf,
  composeActionData,
  entriesOfGroup,
  entryByKey,
  fieldsOfButton,
  type ActionFields as FieldValues,
  type CatalogEntry,
  type CatalogGroup,
} from './actionCatalog';
import { KeyComboInput } from './KeyComboInput';
import { MacroStepsEditor } from './MacroStepsEditor';
import { obsPasswordStored, setObsPassword } from './obsPassword';
import { WebhookFields } from './WebhookFields';
import { ListSelect } from '../../ui/ListSelect';
import './actions.css';

export interface StoredAction {
  action_type: string;
  action_data: Record<string, unknown>;
}

export interface ActionEditor {
  entry: CatalogEntry;
  fields: FieldValues;
  setEntry: (key: string) => void;
  setFields: (change: Partial<FieldValues>) => void;
  password: string;
  setPassword: (password: string) => void;
  passwordStored: boolean;
  clearStoredPassword: () => Promise<void>;
  commit: () => Promise<StoredAction>;
}

export function useActionEditor(initial: StoredAction | null): ActionEditor {
  const [entryKey, setEntryKey] = useState(() => (initial ? catalogKeyOf(initial.action_type, initial.action_data) : 'none'));
  const [fields, setFieldValues] = useState<FieldValues>(() => fieldsOfButton(initial?.action_type ?? 'none', initial?.action_data));
  // A button saved before passwords moved to this PC still carries one: show it (masked) so a save stores it.
  const [password, setPassword] = useState(() => (typeof initial?.action_data.password === 'string' ? initial.action_data.password : ''));
  const [passwordStored, setPasswordStored] = useState(false);

  useEffect(() => {
    let current = true;
    void obsPasswordStored().then((stored) => current && setPasswordStored(stored));
    return () => {
      current = false;
    };
  }, []);

  const entry = entryByKey(entryKey);

  return useMemo<ActionEditor>(
    () => ({
      entry,
      fields,
      setEntry: setEntryKey,
      setFields: (change) => setFieldValues((f) => ({ ...f, ...change })),
      password,
      setPassword,
      passwordStored,
      clearStoredPassword: async () => {
        try {
          await setObsPassword('');
          setPasswordStored(false);
        } catch (error) {
          console.error('No se pudo borrar la contraseña de OBS:', errorText(error));
        }
      },
      commit: async () => {
        if (entry.app === 'obs' && password !== '') {
          try {
            await setObsPassword(password);
            setPasswordStored(true);
            setPassword('');
          } catch (error) {
            // The button is still worth saving: the password can be typed again later.
            console.error('No se pudo guardar la contraseña de OBS:', errorText(error));
          }
        }
        if (entry.key === 'folder') return { action_type: 'folder', action_data: initial?.action_type === 'folder' ? initial.action_data : {} };
        return { action_type: entry.actionType, action_data: composeActionData(entry, fields) };
      },
    }),
    [entry, fields, password, passwordStored, initial],
  );
}

export function ActionPicker({ editor }: { editor: ActionEditor }) {
  const group = editor.entry.app;
  const actionLabel = useId();
  return (
    <>
      <label className="field">
        <span>App</span>
        <select
          value={group}
          onChange={(e) => {
            const first = entriesOfGroup(e.target.value as CatalogGroup)[0];
            if (first) editor.setEntry(first.key);
          }}
        >
          {CATALOG_GROUPS.map((g) => (
            <option key={g.id} value={g.id}>
              {g.label}
            </option>
          ))}
        </select>
      </label>
      <div className="field">
        <span id={actionLabel}>Acción</span>
        <ListSelect
          labelledBy={actionLabel}
          value={editor.entry.key}
          options={entriesOfGroup(group).map((entry) => ({ value: entry.key, label: entry.label }))}
          onChange={editor.setEntry}
        />
      </div>
    </>
  );
}

const FOLDER_HINT =
  'Al pulsar este botón (fuera del modo edición) se entra en una carpeta con sus propios botones, sin ejecutar nada en el PC. Añade botones dentro entrando en modo edición y pulsando la carpeta.';
const VOLUME_HINT =
  'Al pulsar este botón (fuera del modo edición) se abre un deslizante para fijar el volumen del sistema — no hace falta configurar nada aquí.';
const OBS_PASSWORD_HINT =
  'Se guarda solo en este PC (Administrador de credenciales de Windows) y la usan todos tus botones de OBS. No se sube a la nube.';
const DISCORD_API_HINT =
  'Cambia el estado real en Discord (no un atajo simulado). Discord debe estar abierto; la primera vez te pedirá autorizarlo con un clic.';

export function discordShortcutHint(label: string): string {
  return `Discord no expone esta función por su API local — hay que simular el mismo atajo de teclado que le asignes dentro de Discord (Configuración → Atajos de teclado → ${label}). Asígnala ahí primero, luego haz clic abajo y pulsa esa misma combinación.`;
}

export function ActionFields({ editor }: { editor: ActionEditor }) {
  const { entry, fields, setFields } = editor;
  const param = (label: string) => (
    <label className="field">
      <span>{label}</span>
      <input type="text" value={fields.param} placeholder={entry.placeholder} onChange={(e) => setFields({ param: e.target.value })} />
    </label>
  );

  if (entry.app === 'windows') {
    if (entry.key === 'none') return null;
    if (entry.key === 'folder') return <p className="field-hint">{FOLDER_HINT}</p>;
    if (entry.key === 'shortcut') {
      return (
        <label className="field">
          <span>Parámetro</span>
          <KeyComboInput value={fields.param} onChange={(param) => setFields({ param })} placeholder={entry.placeholder} />
        </label>
      );
    }
    return param('Parámetro');
  }
  if (entry.key === 'volume_set') return <p className="field-hint">{VOLUME_HINT}</p>;
  if (entry.app === 'obs') return <ObsFields editor={editor} />;
  if (entry.app === 'discord' && entry.command !== undefined) return <p className="field-hint">{DISCORD_API_HINT}</p>;
  if (entry.app === 'discord') {
    return (
      <>
        <p className="field-hint">{discordShortcutHint(entry.label)}</p>
        <label className="field">
          <span>Atajo (igual que en Discord)</span>
          <KeyComboInput value={fields.param} onChange={(p) => setFields({ param: p })} placeholder={entry.placeholder} />
        </label>
      </>
    );
  }
  if (entry.key === 'system:brightness_set') return param('Nivel (0-100)');
  if (entry.key === 'system:open_settings_panel') return param('Panel');
  if (entry.key === 'n8n_webhook') return <WebhookFields url={fields.url} method={fields.method} payload={fields.payload} onChange={setFields} />;
  if (entry.key === 'macro') {
    return (
      <div className="field">
        <span>Pasos de la macro</span>
        <MacroStepsEditor steps={fields.steps} onChange={(steps) => setFields({ steps })} />
      </div>
    );
  }
  return null;
}

function ObsFields({ editor }: { editor: ActionEditor }) {
  const { entry, fields, setFields } = editor;
  const sourcePlaceholder = entry.command === 'toggle_mute_mic' ? 'Mic/Aux' : 'Desktop Audio';
  return (
    <>
      {entry.command === 'set_scene' && (
        <label className="field">
          <span>Escena (igual que en OBS)</span>
          <input type="text" value={fields.scene} placeholder="Ej. Intro" onChange={(e) => setFields({ scene: e.target.value })} />
        </label>
      )}
      {(entry.command === 'toggle_mute_mic' || entry.command === 'toggle_mute_desktop') && (
        <label className="field">
          <span>Fuente de audio (opcional)</span>
          <input type="text" value={fields.source} placeholder={sourcePlaceholder} onChange={(e) => setFields({ source: e.target.value })} />
        </label>
      )}
      <label className="field">
        <span>Contraseña WebSocket de OBS</span>
        <input
          type="password"
          autoComplete="off"
          value={editor.password}
          placeholder={editor.passwordStored ? '•••• guardada en este PC' : '(opcional)'}
          onChange={(e) => editor.setPassword(e.target.value)}
        />
      </label>
      <p className="field-hint">{OBS_PASSWORD_HINT}</p>
      {editor.passwordStored && (
        <button type="button" className="link-button" onClick={() => void editor.clearStoredPassword()}>
          Borrar contraseña guardada
        </button>
      )}
    </>
  );
}
