// The markup of one icon of a set (a whole bundled set, or a shard of one).
import { getIconData, iconToHTML, iconToSVG } from '@iconify/utils';

// The set type comes through the utilities, which own it, rather than from a package we do not pin.
export type IconSet = Parameters<typeof getIconData>[0];

// Markup is built only from a body found in the set, looked up by a parsed name; the id text itself never
// reaches the markup, so an icon field from the account cannot inject anything.
export function markupOf(set: IconSet, name: string): string | null {
  // The set's lookup walks plain objects: a name such as "constructor" would reach their prototype.
  if (!Object.hasOwn(set.icons, name) && !Object.hasOwn(set.aliases ?? {}, name)) return null;
  const data = getIconData(set, name);
  if (data === null) return null;
  const svg = iconToSVG(data, { width: '1em', height: '1em' });
  return iconToHTML(svg.body, { xmlns: 'http://www.w3.org/2000/svg', ...svg.attributes });
}
