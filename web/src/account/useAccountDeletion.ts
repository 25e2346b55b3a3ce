// The state of an account-deletion dialog (main window and phone): the typed confirmation, the call to the
// account service's deletion function, and its error text.
import { useState, type MouseEvent } from 'react';
import { supabase } from './accountClient';
import { errorMessage } from './authErrorText';

export const CONFIRM_WORD = 'BORRAR';

async function deleteAccount(): Promise<void> {
  const { data, error } = await supabase.functions.invoke<{ ok?: boolean; error?: string | null }>('delete-account', {
    body: { confirm: CONFIRM_WORD },
  });
  if (error) throw error;
  if (data?.ok !== true) throw new Error(data?.error || 'No se pudo eliminar la cuenta');
}

// What either page's deletion dialog is given.
export interface AccountDeletionDialogProps {
  onClose: () => void;
  // Ends the session on this device once the account is gone.
  onDeleted: () => Promise<void> | void;
}

export interface AccountDeletion {
  typed: string;
  setTyped: (text: string) => void;
  busy: boolean;
  error: string | null;
  // The confirmation word is typed exactly and no deletion is under way.
  canConfirm: boolean;
  confirm: () => Promise<void>;
  // A press on the dim background outside the dialog closes it, unless a deletion is under way.
  onBackdropMouseDown: (e: MouseEvent) => void;
}

export function useAccountDeletion({ onClose, onDeleted }: AccountDeletionDialogProps): AccountDeletion {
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

  const onBackdropMouseDown = (e: MouseEvent) => {
    if (e.target === e.currentTarget && !busy) onClose();
  };

  return { typed, setTyped, busy, error, canConfirm: !busy && typed === CONFIRM_WORD, confirm, onBackdropMouseDown };
}
