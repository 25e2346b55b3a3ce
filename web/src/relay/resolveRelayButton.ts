// Finds the button a phone pressed among the account's own rows: the pages this window has loaded first,
// then the account's button table (another profile, or pages still loading). Folders run nothing.
import type { SupabaseClient } from '@supabase/supabase-js';
import type { RelayButton } from './usePcRelay';
import type { DeckPage } from '../deck/deckTypes';

export interface RelayLookup {
  client: SupabaseClient;
  userId: string;
  pages: readonly DeckPage[];
  // Shows on this window's tile that a phone started it.
  markRelayed: (buttonId: string) => void;
}

export async function resolveRelayButton(buttonId: string, lookup: RelayLookup): Promise<RelayButton | null> {
  for (const page of lookup.pages) {
    const button = page.buttons.find((b) => b.id === buttonId);
    if (!button) continue;
    if (button.action_type === 'folder') return null;
    lookup.markRelayed(buttonId);
    return { action_type: button.action_type, action_data: button.action_data, state_key: button.state_key || button.id };
  }
  const { data, error } = await lookup.client
    .from('buttons')
    .select('action_type, action_data, state_key')
    .eq('id', buttonId)
    .eq('user_id', lookup.userId)
    .limit(1)
    .maybeSingle();
  if (error) {
    console.error('No se pudo resolver el botón del relay:', error.message);
    return null;
  }
  if (!data || data.action_type === 'folder') return null;
  lookup.markRelayed(buttonId);
  const actionData = data.action_data;
  return {
    action_type: typeof data.action_type === 'string' ? data.action_type : 'none',
    action_data: typeof actionData === 'object' && actionData !== null && !Array.isArray(actionData) ? actionData : {},
    state_key: typeof data.state_key === 'string' && data.state_key ? data.state_key : buttonId,
  };
}
