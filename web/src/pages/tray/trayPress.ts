// What a tap on a tile of the tray mini-menu does: nothing, open a folder, or run the button's action.
import type { DeckButton } from '../../deck/deckTypes';

export type TrayTap =
  | { kind: 'none' }
  | { kind: 'folder'; pageId: string }
  | { kind: 'run'; args: { actionType: string; actionData: Record<string, unknown>; stateKey: string | null; buttonId: string } };

export function trayTap(button: DeckButton | null): TrayTap {
  if (!button || button.action_type === 'none') return { kind: 'none' };
  if (button.action_type === 'folder') {
    const target = button.action_data['target_page_id'];
    return typeof target === 'string' ? { kind: 'folder', pageId: target } : { kind: 'none' };
  }
  // Only programs keep a run state of their own; it is reported under the state key, or the id without one.
  const stateKey = button.action_type === 'open_app' ? button.state_key || button.id : null;
  return {
    kind: 'run',
    args: { actionType: button.action_type, actionData: button.action_data, stateKey, buttonId: button.id },
  };
}
