import { AccountDeletionActions } from '../../account/AccountDeletionActions';
import { CONFIRM_WORD, useAccountDeletion, type AccountDeletionDialogProps } from '../../account/useAccountDeletion';
import './account.css';

export function DeleteAccountDialog(props: AccountDeletionDialogProps) {
  const deletion = useAccountDeletion(props);
  const { typed, setTyped, busy } = deletion;

  return (
    <div className="dialog-backdrop" onMouseDown={deletion.onBackdropMouseDown}>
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
          <AccountDeletionActions deletion={deletion} onClose={props.onClose} errorClassName="account-error" />
        </div>
      </div>
    </div>
  );
}
