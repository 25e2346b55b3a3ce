// Icon ids stored in a button's icon field: "if:" + set + ":" + name; any other text there is an emoji.

export type IconSetName = 'lucide' | 'brands';

export const ICON_SET_NAMES: readonly IconSetName[] = ['lucide', 'brands'];

export interface IconRef {
  set: IconSetName;
  name: string;
}

// Icon names in both sets are lower-case words joined by single hyphens; anything else cannot name an icon.
const ICON_NAME = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

export function parseIconId(id: string): IconRef | null {
  if (!id.startsWith('if:')) return null;
  const rest = id.slice(3);
  const colon = rest.indexOf(':');
  if (colon < 0) return null;
  const set = rest.slice(0, colon);
  const name = rest.slice(colon + 1);
  if (!(ICON_SET_NAMES as readonly string[]).includes(set) || !ICON_NAME.test(name)) return null;
  return { set: set as IconSetName, name };
}

export function makeIconId(set: IconSetName, name: string): string {
  return `if:${set}:${name}`;
}

export function isIconId(text: string): boolean {
  return parseIconId(text) !== null;
}
