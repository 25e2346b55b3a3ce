// The bundled icon sets (reduced at build time from the pinned packages) and the markup of one icon.
import { getIconData, iconToHTML, iconToSVG } from '@iconify/utils';
import generated from './generated/iconSets.json';
import { parseIconId, type IconSetName } from './iconIds';

// The set type comes through the utilities, which own it, rather than from a package we do not pin.
type IconSet = Parameters<typeof getIconData>[0];

export const ICON_SETS = generated as unknown as Record<IconSetName, IconSet>;

function iconData(id: string) {
  const ref = parseIconId(id);
  if (ref === null) return null;
  const set = ICON_SETS[ref.set];
  // The set's lookup walks plain objects: a name such as "constructor" would reach their prototype.
  if (!Object.hasOwn(set.icons, ref.name) && !Object.hasOwn(set.aliases ?? {}, ref.name)) return null;
  return getIconData(set, ref.name);
}

// Markup is built only from a body found in the bundled sets, looked up by a parsed name; the id text
// itself never reaches the markup, so an icon field from the account cannot inject anything.
export function iconMarkup(id: string): string | null {
  const data = iconData(id);
  if (data === null) return null;
  const svg = iconToSVG(data, { width: '1em', height: '1em' });
  return iconToHTML(svg.body, { xmlns: 'http://www.w3.org/2000/svg', ...svg.attributes });
}

export function iconExists(id: string): boolean {
  return iconData(id) !== null;
}
