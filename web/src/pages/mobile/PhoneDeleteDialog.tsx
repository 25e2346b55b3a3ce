// Deleting the account from the phone: typed confirmation, then the account service's deletion function.
import { AccountDeletionActions } from '../../account/AccountDeletionActions';
import { CONFIRM_WORD, useAccountDeletion } from '../../account/useAccountDeletion';

export interface PhoneDeleteDialogProps {
  onClose: () => void;
  // Ends the session on this device once the account is gone.
  onDeleted: () => Promise<void> | void;
}

export function PhoneDeleteDialog({ onClose, onDeleted }: PhoneDeleteDialogProps) {
  const deletion = useAccountDeletion(onDeleted);
  const { typed, setTyped, busy, error } = deletion;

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
          <AccountDeletionActions deletion={deletion} onClose={onClose} />
        </div>
      </div>
    </div>
  );
}
