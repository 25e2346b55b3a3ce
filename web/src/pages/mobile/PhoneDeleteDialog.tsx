// Deleting the account from the phone: typed confirmation, then the account service's deletion function.
import { AccountDeletionActions } from '../../account/AccountDeletionActions';
import { CONFIRM_WORD, useAccountDeletion, type AccountDeletionDialogProps } from '../../account/useAccountDeletion';

export function PhoneDeleteDialog(props: AccountDeletionDialogProps) {
  const deletion = useAccountDeletion(props);
  const { typed, setTyped, busy } = deletion;

  return (
    <div className="dialog-backdrop" onMouseDown={deletion.onBackdropMouseDown}>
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
          <AccountDeletionActions deletion={deletion} onClose={props.onClose} errorClassName="phone-error" />
        </div>
      </div>
    </div>
  );
}
