// Deleting the account from the phone: typed confirmation, then the account service's deletion function.
import { useState } from 'react';
import { errorMessage } from '../../account/authErrorText';
import { supabase } from '../../account/accountClient';

export const CONFIRM_WORD = 'BORRAR';

export interface PhoneDeleteDialogProps {
  onClose: () => void;
  // Ends the session on this device once the account is gone.
  onDeleted: () => Promise<void> | void;
}

async function deleteAccount(): Promise<void> {
  const { data, error } = await supabase.functions.invoke<{ ok?: boolean; error?: string | null }>('delete-account', {
    body: { confirm: CONFIRM_WORD },
  });
  if (error) throw error;
  if (data?.ok !== true) throw new Error(data?.error || 'No se pudo eliminar la cuenta');
}

export function PhoneDeleteDialog({ onClose, onDeleted }: PhoneDeleteDialogProps) {
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await deleteAccount();
      await onDeleted();
    } catch (e) {
      setError(`No se pudo eliminar la cuenta: ${errorMessage(e)}`);
      setBusy(false);
    }
  };

  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div className="dialog-card phone-dialog" role="dialog" aria-modal="true" aria-label="Eliminar cuenta">
        <div className="dialog-body">
          <h2>Eliminar cuenta</h2>
          <p>Se borrarán para siempre tus botones, páginas e imágenes.</p>
          <label className="phone-field">
            <span>
              Escribe <strong>{CONFIRM_WORD}</strong> para confirmar
            </span>
            <input autoComplete="off" spellCheck={false} value={typed} disabled={busy} onChange={(e) => setTyped(e.target.value)} />
          </label>
          {error && (
            <p className="phone-error" role="alert">
              {error}
            </p>
          )}
          <div className="dialog-actions">
            <button type="button" disabled={busy} onClick={onClose}>
              Cancelar
            </button>
            <button type="button" className="danger" disabled={busy || typed !== CONFIRM_WORD} onClick={() => void confirm()}>
              {busy ? 'Eliminando…' : 'Eliminar definitivamente'}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
