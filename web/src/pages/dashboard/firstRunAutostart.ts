import { errorText } from '../../shell/bridge';
import { SHELL_OPS } from '../../shell/shellOps';

export const AUTOSTART_INITIALIZED_KEY = 'quorvane:autostart-initialized';

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
type Store = Pick<Storage, 'getItem' | 'setItem'>;

// On the very first start, start at log-in is switched on once. The mark is stored only after success, so a
// failed attempt is retried at the next start; once stored, the user's own choice in the settings stands.
export async function firstRunAutostart(invoke: Invoke, store: Store): Promise<void> {
  if (store.getItem(AUTOSTART_INITIALIZED_KEY) !== null) return;
  try {
    const enabled = await invoke<boolean>(SHELL_OPS.autostartIsEnabled);
    if (enabled !== true) await invoke<null>(SHELL_OPS.autostartEnable);
    store.setItem(AUTOSTART_INITIALIZED_KEY, '1');
  } catch (error) {
    console.error('No se pudo activar el autoarranque inicial:', errorText(error));
  }
}
