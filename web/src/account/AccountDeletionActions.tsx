// The end of an account-deletion dialog, main window and phone alike: the error, if any, and the two buttons.
import type { AccountDeletion } from './useAccountDeletion';

export interface AccountDeletionActionsProps {
  deletion: AccountDeletion;
  onClose: () => void;
  // Each page draws its error line in its own style.
  errorClassName: string;
}

export function AccountDeletionActions({ deletion, onClose, errorClassName }: AccountDeletionActionsProps) {
  return (
    <>
      {deletion.error && (
        <p className={errorClassName} role="alert">
          {deletion.error}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" disabled={deletion.busy} onClick={onClose}>
          Cancelar
        </button>
        <button type="button" className="danger" disabled={!deletion.canConfirm} onClick={() => void deletion.confirm()}>
          {deletion.busy ? 'Eliminando…' : 'Eliminar definitivamente'}
        </button>
      </div>
    </>
  );
}
