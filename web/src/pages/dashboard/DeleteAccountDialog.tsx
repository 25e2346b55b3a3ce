import { AccountDeletionActions } from '../../account/AccountDeletionActions';
import { CONFIRM_WORD, useAccountDeletion } from '../../account/useAccountDeletion';
import './account.css';

export interface DeleteAccountDialogProps {
  onClose: () => void;
  // Ends the session on this device once the account is gone.
  onDeleted: () => Promise<void> | void;
}

export function DeleteAccountDialog({ onClose, onDeleted }: DeleteAccountDialogProps) {
  const deletion = useAccountDeletion(onDeleted);
  const { typed, setTyped, busy, error } = deletion;

  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div className="dialog-card" role="dialog" aria-modal="true" aria-label="Eliminar cuenta">
        <div className="dialog-header">
          <h2>Eliminar cuenta</h2>
        </div>
        <div className="dialog-body">
          <p>Se borrarán para siempre tus botones, páginas e imágenes.</p>
          <label className="delete-confirm">
            <span>
              Escribe <strong>{CONFIRM_WORD}</strong> para confirmar
            </span>
            <input
              autoFocus
              autoComplete="off"
              spellCheck={false}
              value={typed}
              disabled={busy}
              onChange={(e) => setTyped(e.target.value)}
            />
          </label>
          {error && (
            <p className="account-error" role="alert">
              {error}
            </p>
          )}
          <AccountDeletionActions deletion={deletion} onClose={onClose} />
        </div>
      </div>
    </div>
  );
}
