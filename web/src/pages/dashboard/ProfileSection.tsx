// The "Perfil" section of the settings dialog: the active profile's picture and name, every profile of the
// account (switch, create, delete), and the backup of the active profile to a file and back.
import { useState, type ChangeEvent } from 'react';
import { supabase } from '../../account/accountClient';
import { errorText, invoke } from '../../shell/bridge';
import type { Deck } from '../../deck/deckTypes';
import { SHELL_OPS } from '../../shell/shellOps';
import { ProfileAvatar } from './ProfileAvatar';
import {
  exportFileName,
  exportProfile,
  importProfile,
  importResultText,
  parseProfile,
  PROFILE_FILE_FILTER,
  profileJson,
} from '../../deck/profileBackup';
import './profiles.css';

export const AVATAR_BUCKET = 'deck-avatars';

export interface ProfileSectionProps {
  decks: Deck[];
  activeDeckId: string | null;
  renameDeck: (id: string, name: string) => Promise<void>;
  setDeckAvatar: (id: string, url: string | null) => Promise<void>;
  deleteDeck: (id: string) => Promise<void>;
  switchDeck: (id: string) => void;
  createDeck: () => Promise<string | null>;
}

async function exportActive(deck: Deck): Promise<string | null> {
  const profile = await exportProfile(supabase, deck.id, deck.name);
  const path = await invoke<string | null>(SHELL_OPS.dialogSave, {
    defaultPath: exportFileName(deck.name),
    filters: [PROFILE_FILE_FILTER],
  });
  if (typeof path !== 'string') return null;
  await invoke(SHELL_OPS.fsWriteTextFile, { path, contents: profileJson(profile) });
  return 'Perfil exportado.';
}

async function importChosen(): Promise<string | null> {
  const path = await invoke<unknown>(SHELL_OPS.dialogOpen, { multiple: false, filters: [PROFILE_FILE_FILTER] });
  if (typeof path !== 'string') return null;
  const text = await invoke<string>(SHELL_OPS.fsReadTextFile, { path });
  const profile = parseProfile(text);
  const { data } = await supabase.auth.getUser();
  if (!data?.user) throw 'Sin sesión.';
  return importResultText(await importProfile(supabase, data.user.id, profile));
}

export function ProfileSection(props: ProfileSectionProps) {
  const deck = props.decks.find((d) => d.id === props.activeDeckId);
  const [uploading, setUploading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  if (!deck) return null;

  const uploadPicture = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    setUploading(true);
    try {
      const { data } = await supabase.auth.getUser();
      if (!data?.user) return;
      const bytes = new Uint8Array(await file.arrayBuffer());
      const path = `${data.user.id}/${deck.id}.png`;
      const bucket = supabase.storage.from(AVATAR_BUCKET);
      const { error } = await bucket.upload(path, bytes, { contentType: file.type || 'image/png', upsert: true });
      // A failed upload leaves the old picture; the user sees that nothing changed.
      if (error) return;
      // A new address each time, so every open page loads the new picture instead of a cached one.
      await props.setDeckAvatar(deck.id, `${bucket.getPublicUrl(path).data.publicUrl}?t=${Date.now()}`);
    } catch {
      // As above: nothing changes.
    } finally {
      setUploading(false);
    }
  };

  const runBackup = async (work: () => Promise<string | null>, fallback: string) => {
    setBusy(true);
    try {
      const text = await work();
      if (text !== null) setResult(text);
    } catch (error) {
      setResult(errorText(error) || fallback);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="profile-section">
      <div className="profile-top">
        <ProfileAvatar url={deck.avatar_url} size={92} />
        <label className="profile-photo-button" aria-disabled={uploading}>
          {uploading ? 'Subiendo…' : 'Cambiar foto'}
          <input type="file" accept="image/png,image/jpeg,image/webp" hidden disabled={uploading} onChange={(e) => void uploadPicture(e)} />
        </label>
        <ProfileNameField key={deck.id + deck.name} name={deck.name} onSave={(name) => void props.renameDeck(deck.id, name)} />
      </div>

      <div className="settings-label">Tus perfiles</div>
      <div className="profile-list">
        {props.decks.map((d) => (
          <div key={d.id} className="profile-entry">
            <button type="button" className={`profile-entry-card${d.id === deck.id ? ' active' : ''}`} onClick={() => props.switchDeck(d.id)}>
              <ProfileAvatar url={d.avatar_url} size={56} />
              <span className="profile-entry-name">{d.name}</span>
            </button>
            {d.id !== deck.id && props.decks.length > 1 && (
              <button type="button" className="profile-delete" title="Borrar perfil" aria-label="Borrar perfil" onClick={() => void props.deleteDeck(d.id)}>
                ✕
              </button>
            )}
          </div>
        ))}
        <button type="button" className="profile-new" title="Nuevo perfil" aria-label="Nuevo perfil" onClick={() => void props.createDeck()}>
          +
        </button>
      </div>
      <div className="profile-explain">Cada perfil es un mando independiente con sus propias páginas y botones.</div>

      <div className="settings-label">Backup</div>
      <div className="backup-buttons">
        <button type="button" disabled={busy} onClick={() => void runBackup(() => exportActive(deck), 'No se pudo exportar el perfil.')}>
          {busy ? '…' : 'Exportar perfil'}
        </button>
        <button type="button" disabled={busy} onClick={() => void runBackup(importChosen, 'No se pudo importar el perfil.')}>
          {busy ? '…' : 'Importar perfil'}
        </button>
      </div>
      {result !== null && (
        <div className="backup-result" role="status">
          {result}
        </div>
      )}
    </div>
  );
}

function ProfileNameField({ name, onSave }: { name: string; onSave: (name: string) => void }) {
  const [value, setValue] = useState(name);
  return (
    <input
      type="text"
      className="profile-name-input"
      aria-label="Nombre del perfil"
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onBlur={() => {
        const trimmed = value.trim();
        if (trimmed !== '' && trimmed !== name) onSave(trimmed);
        else setValue(name);
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') e.currentTarget.blur();
      }}
    />
  );
}
