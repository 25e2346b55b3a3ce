// Icon search for the icon picker: every bundled Lucide icon, then Lucide's alias names, then the brand logos.
import { ICON_KEYWORDS } from './iconKeywords';
import { makeIconId, type IconSetName } from './iconIds';
import { ICON_SETS } from './iconSets';

export interface IconCatalogEntry {
  id: string;
  name: string;
  set: IconSetName;
  keywords: readonly string[];
}

export const DEFAULT_SEARCH_LIMIT = 120;

let catalogue: IconCatalogEntry[] | null = null;

function entry(set: IconSetName, name: string): IconCatalogEntry {
  // Keywords go by name, aliases included: newer Lucide releases turned some of the searched names
  // (trash-2, home, unlock) into aliases of renamed icons, and their Spanish words must still find them.
  const keywords = set === 'lucide' && Object.hasOwn(ICON_KEYWORDS, name) ? ICON_KEYWORDS[name] : [];
  return { id: makeIconId(set, name), name: name.replaceAll('-', ' '), set, keywords };
}

export function iconCatalogue(): readonly IconCatalogEntry[] {
  if (catalogue === null) {
    const { lucide, brands } = ICON_SETS;
    catalogue = [
      ...Object.keys(lucide.icons).map((name) => entry('lucide', name)),
      ...Object.keys(lucide.aliases ?? {}).map((name) => entry('lucide', name)),
      ...Object.keys(brands.icons).map((name) => entry('brands', name)),
    ];
  }
  return catalogue;
}

export function searchIcons(query: string, set?: IconSetName, limit = DEFAULT_SEARCH_LIMIT): IconCatalogEntry[] {
  const q = query.toLowerCase().trim();
  const found: IconCatalogEntry[] = [];
  for (const e of iconCatalogue()) {
    if (found.length >= limit) break;
    if (set !== undefined && e.set !== set) continue;
    if (q === '' || e.name.includes(q) || e.id.includes(q) || e.keywords.some((k) => k.includes(q))) found.push(e);
  }
  return found;
}
