// The key under which a button's run state is reported: the Discord toggles share fixed keys.
import type { DeckButton } from './deckTypes';

export function stateKeyOf(button: DeckButton): string {
  if (button.action_type === 'discord_action') {
    const command = button.action_data['command'];
    if (command === 'mute_toggle') return 'discord_mute';
    if (command === 'deafen_toggle') return 'discord_deaf';
  }
  return button.state_key ? button.state_key : button.id;
}
