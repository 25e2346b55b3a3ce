// The bundled icon sets, whole (reduced at build time from the pinned packages): what the icon picker
// searches. Pages draw their icons from shards instead (iconShards.ts); only the picker loads this.
import generated from './generated/iconSets.json';
import { parseIconId, type IconSetName } from './iconIds';
import { markupOf, type IconSet } from './iconMarkup';

export const ICON_SETS = generated as unknown as Record<IconSetName, IconSet>;

export function iconMarkup(id: string): string | null {
  const ref = parseIconId(id);
  return ref === null ? null : markupOf(ICON_SETS[ref.set], ref.name);
}

export function iconExists(id: string): boolean {
  return iconMarkup(id) !== null;
}
