// The two buttons of an account-deletion dialog, main window and phone alike.
import type { AccountDeletion } from './useAccountDeletion';

export function AccountDeletionActions({ deletion, onClose }: { deletion: AccountDeletion; onClose: () => void }) {
  return (
    <div className="dialog-actions">
      <button type="button" disabled={deletion.busy} onClick={onClose}>
        Cancelar
      </button>
      <button type="button" className="danger" disabled={!deletion.canConfirm} onClick={() => void deletion.confirm()}>
        {deletion.busy ? 'Eliminando…' : 'Eliminar definitivamente'}
      </button>
    </div>
  );
}
