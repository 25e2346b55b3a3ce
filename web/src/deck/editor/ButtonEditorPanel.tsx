// The edit sidebar's form for one button: name, icon or image, edge colour, action, hotkey, and a drop
// zone that turns a dropped program, shortcut or link into the button's action.
import { useMemo, useRef, useState, type DragEvent, type ReactNode } from 'react';
import { errorText, invoke } from '../../shell/bridge';
import type { DeckButton } from '../deckTypes';
import { emojiToIcon } from '../../icons/emojiIcons';
import { IconGlyph } from '../../icons/IconGlyph';
import { isIconId } from '../../icons/iconIds';
import { effectiveTileColor } from '../grid/tileColor';
import { uploadButtonImage } from '../uploadButtonImage';
import { useBrandColor } from '../grid/useBrandColor';
import { useEscapeKey } from '../../ui/useEscapeKey';
import { readDrop, PICK_PROGRAM_TEXT, type DroppedItem } from '../drops/readDrop';
import { base64Bytes, DropFailure, NO_TARGET_TEXT, resolveItem, isWebTarget, type AppEntry } from '../drops/resolveDrop';
import { entryByKey } from '../actions/actionCatalog';
import { ActionFields, ActionPicker, useActionEditor, type ActionEditor, type StoredAction } from '../actions/ActionFields';
import { isNewButton } from './deckEditing';
import { EDGE_PALETTE } from './editorChoices';
import { customPropertyClass } from '../../ui/customPropertyClass';
import { IconPicker } from './IconPicker';
import { SHELL_OPS } from '../../shell/shellOps';

export const MAX_NAME_LENGTH = 24;
const DEFAULT_NAME = 'Botón';
const DROP_ZONE_ENTRIES = new Set(['open_app', 'open_url', 'none']);
const NO_HOTKEY_TYPES = new Set(['folder', 'volume_set', 'none']);

export const PICK_PROGRAM_DIALOG = {
  title: 'Elige un programa, acceso directo o archivo',
  multiple: false,
  directory: false,
  filters: [
    // Desktop entries and shell scripts are this system's programs and shortcuts.
    { name: 'Programas y accesos directos', extensions: ['exe', 'lnk', 'url', 'bat', 'cmd', 'desktop', 'sh'] },
    { name: 'Todos los archivos', extensions: ['*'] },
  ],
};

export interface HotkeyFieldProps {
  value: string;
  onChange: (value: string) => void;
}

export interface ButtonEditorPanelProps {
  button: DeckButton | null;
  open: boolean;
  // The hotkey is the PC's own; `null` when it is unchanged.
  onSave: (button: DeckButton, hotkey: string) => Promise<void>;
  onDelete: (id: string) => void;
  onClose: () => void;
  onCreateFolderPage: (name: string) => Promise<string | null>;
  labelOf?: (id: string) => string | null;
  // The hotkey field and the stored hotkey of a button come from the page's hotkey store, when it has one.
  hotkeyOf?: (buttonId: string) => string;
  renderHotkeyField?: (props: HotkeyFieldProps) => ReactNode;
}

export function ButtonEditorPanel(props: ButtonEditorPanelProps) {
  if (!props.open || props.button === null) return null;
  // Each button gets a fresh form: its fields load once per id.
  return <EditorForm key={props.button.id} {...props} button={props.button} />;
}

function EditorForm(props: ButtonEditorPanelProps & { button: DeckButton }) {
  const { button } = props;
  const [name, setName] = useState(button.label);
  const [icon, setIcon] = useState(button.emoji);
  const [color, setColor] = useState(button.color);
  const [image, setImage] = useState<string | null>(button.image_path);
  const [hotkey, setHotkey] = useState(() => props.hotkeyOf?.(button.id) ?? '');
  const [pickerOpen, setPickerOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [dropError, setDropError] = useState<string | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const imageInput = useRef<HTMLInputElement>(null);
  const initial = useMemo<StoredAction>(() => ({ action_type: button.action_type, action_data: button.action_data }), [button]);
  const base = useActionEditor(initial);
  useEscapeKey(props.onClose, !pickerOpen);
  // The last name this form gave the button itself (a new button's starting name, an action's, a drop's).
  const givenName = useRef(isNewButton(button) ? button.label : null);
  const giveName = (next: string) => {
    givenName.current = next.slice(0, MAX_NAME_LENGTH);
    setName(givenName.current);
  };
  // A name the user typed is theirs: only an empty name, or one the form or the current action gave, follows
  // the action.
  const nameIsGiven = name.trim() === '' || name === givenName.current || name === base.entry.label.slice(0, MAX_NAME_LENGTH);

  // Choosing an action starts its parameter afresh and names the button after it, unless the user named it.
  const action: ActionEditor = {
    ...base,
    setEntry: (key) => {
      base.setEntry(key);
      base.setFields({ param: '' });
      if (key === 'none') return;
      const next = entryByKey(key);
      if (nameIsGiven) giveName(next.label);
      if (next.emoji) {
        setIcon(next.emoji);
        setImage(null);
      }
    },
  };
  const entry = base.entry;

  const logo = useBrandColor(image);
  const edge = effectiveTileColor(color, image ? logo : null);

  const applyResolved = async (resolved: AppEntry, suggested: string | null) => {
    if (resolved.target === '') {
      setDropError(NO_TARGET_TEXT);
      return;
    }
    base.setEntry(isWebTarget(resolved.target) ? 'open_url' : 'open_app');
    base.setFields({ param: resolved.target, args: resolved.args });
    const newName = suggested || resolved.name;
    if (newName) giveName(newName);
    if (resolved.icon_base64) {
      setImage(await uploadButtonImage(base64Bytes(resolved.icon_base64), 'image/png'));
    }
  };

  const resolveAndApply = async (item: DroppedItem) => {
    setBusy(true);
    try {
      const { entry: resolved, suggested } = await resolveItem(item);
      await applyResolved(resolved, suggested);
    } catch (error) {
      if (!(error instanceof DropFailure)) {
        console.error(item.kind === 'shortcut' ? 'resolve_shortcut_bytes:' : 'resolve_shortcut:', errorText(error));
      }
      setDropError(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    setDragOver(false);
    setDropError(null);
    const item = readDrop(e.dataTransfer);
    if (item !== null) void resolveAndApply(item);
  };

  const pickProgram = async () => {
    setDropError(null);
    let path: unknown;
    try {
      path = await invoke(SHELL_OPS.dialogOpen, PICK_PROGRAM_DIALOG);
    } catch (error) {
      setDropError(errorText(error));
      return;
    }
    if (typeof path === 'string' && path !== '') await resolveAndApply({ kind: 'path', path });
  };

  const uploadImage = async (file: File) => {
    setBusy(true);
    try {
      const url = await uploadButtonImage(new Uint8Array(await file.arrayBuffer()), file.type || 'image/png');
      setImage(url);
    } catch (error) {
      console.error('subida de imagen:', errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const save = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const stored = await base.commit();
      const label = name.trim() || DEFAULT_NAME;
      let actionData = stored.action_data;
      let savedHotkey = hotkey;
      if (entry.key === 'folder') {
        const current = button.action_type === 'folder' ? button.action_data.target_page_id : undefined;
        const target = typeof current === 'string' ? current : await props.onCreateFolderPage(name.trim() || 'Carpeta');
        if (target === null) return;
        actionData = { target_page_id: target };
        savedHotkey = '';
      }
      await props.onSave(
        {
          ...button,
          label,
          emoji: icon,
          color,
          action_type: entry.actionType,
          action_data: actionData,
          image_path: image,
          image_mode: image ? 'icon' : button.image_mode,
        },
        savedHotkey,
      );
    } finally {
      setBusy(false);
    }
  };

  const isNew = isNewButton(button);
  const showDropZone = entry.app === 'windows' && DROP_ZONE_ENTRIES.has(entry.key);
  const param = base.fields.param;

  return (
    <div
      className="button-editor"
      role="region"
      aria-label={isNew ? 'Nuevo botón' : 'Editar botón'}
      onDragOver={(e) => {
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
        setDragOver(true);
      }}
      onDragLeave={(e) => {
        const to = e.relatedTarget;
        if (!(to instanceof Node) || !e.currentTarget.contains(to)) setDragOver(false);
      }}
      onDrop={onDrop}
    >
      <div className="button-editor-header">
        <h3>{isNew ? 'Nuevo botón' : 'Editar botón'}</h3>
        <button type="button" className="icon-button" aria-label="Cerrar" onClick={props.onClose}>
          ✕
        </button>
      </div>

      <div className="button-editor-preview">
        <div className={`keycap-preview ${customPropertyClass({ '--edge': edge })}`}>
          {image ? <img src={image} alt="" width={44} height={44} /> : <IconOrEmoji value={icon} />}
          <span>{name.trim() || DEFAULT_NAME}</span>
        </div>
      </div>

      <label className="field">
        <span>Nombre</span>
        <input
          type="text"
          value={name}
          maxLength={MAX_NAME_LENGTH}
          placeholder="Nombre del botón"
          onChange={(e) => setName(e.target.value.slice(0, MAX_NAME_LENGTH))}
          onKeyDown={(e) => e.key === 'Enter' && void save()}
        />
      </label>

      <div className="field">
        <span>Icono</span>
        <div className="icon-row">
          <button type="button" className="icon-current" onClick={() => setPickerOpen((o) => !o)}>
            {image ? <img src={image} alt="" width={22} height={22} /> : <IconOrEmoji value={icon} />}
            Cambiar icono
          </button>
          <button type="button" disabled={busy} onClick={() => imageInput.current?.click()}>
            Subir imagen…
          </button>
          <input
            ref={imageInput}
            type="file"
            accept="image/*"
            hidden
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = '';
              if (file) void uploadImage(file);
            }}
          />
        </div>
        {pickerOpen && (
          <IconPicker
            value={icon}
            onPick={(v) => {
              setIcon(v);
              setImage(null);
            }}
            onClose={() => setPickerOpen(false)}
          />
        )}
      </div>

      <div className="field">
        <span>Color del filo</span>
        <div className="swatches">
          {EDGE_PALETTE.map((c) => (
            <button
              key={c}
              type="button"
              aria-label={c}
              title={c}
              className={`${c.toLowerCase() === color.toLowerCase() ? 'current ' : ''}${customPropertyClass({ '--swatch': c })}`}
              onClick={() => setColor(c)}
            />
          ))}
        </div>
      </div>

      <ActionPicker editor={action} />
      <ActionFields editor={action} />

      {showDropZone && (
        <div className="field">
          <span>Arrastra aquí</span>
          <div className={`drop-zone${dragOver ? ' over' : ''}`}>
            {busy ? (
              'Procesando…'
            ) : (
              <>
                <span className="drop-zone-icon">🖱️</span>
                <strong>Suelta una app, un juego o un enlace</strong>
                <small>Acceso directo del escritorio, o enlace desde el navegador — detecta nombre, icono y acción</small>
              </>
            )}
          </div>
          <button type="button" disabled={busy} onClick={() => void pickProgram()}>
            {PICK_PROGRAM_TEXT}
          </button>
          {dropError && <p className="field-error">{dropError}</p>}
          {image && param !== '' && (
            <div className="drop-result">
              <img src={image} alt="icono" width={22} height={22} />
              <span>{param}</span>
              <button
                type="button"
                title="Limpiar"
                aria-label="Limpiar"
                onClick={() => {
                  setImage(null);
                  base.setFields({ param: '', args: '' });
                }}
              >
                ✕
              </button>
            </div>
          )}
        </div>
      )}

      {!NO_HOTKEY_TYPES.has(entry.actionType) && props.renderHotkeyField?.({ value: hotkey, onChange: setHotkey })}

      <div className="button-editor-actions">
        <button type="button" className="primary" disabled={busy} onClick={() => void save()}>
          {busy ? 'Procesando…' : isNew ? 'Crear' : 'Guardar'}
        </button>
        {!isNew && (
          <button type="button" className="danger" title="Eliminar botón" aria-label="Eliminar botón" onClick={() => props.onDelete(button.id)}>
            🗑
          </button>
        )}
      </div>
    </div>
  );
}

function IconOrEmoji({ value }: { value: string }) {
  const id = emojiToIcon(value);
  return isIconId(id) ? <IconGlyph id={id} className="preview-icon" /> : <span className="preview-emoji">{value}</span>;
}
