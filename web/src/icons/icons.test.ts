import { describe, expect, it } from 'vitest';
import { createRequire } from 'node:module';
import { EMOJI_ICON_MAP, emojiToIcon } from './emojiIcons';
import { isIconId, makeIconId, parseIconId } from './iconIds';
import { ICON_KEYWORDS } from './iconKeywords';
import iconNames from './iconNames.json';
import { iconExists, iconMarkup, ICON_SETS } from './iconSets';
import { loadedIconMarkup } from './iconShards';
import { DEFAULT_SEARCH_LIMIT, iconCatalogue, searchIcons } from './searchIcons';

describe('parseIconId', () => {
  it.each([
    ['if:lucide:mic', { set: 'lucide', name: 'mic' }],
    ['if:lucide:volume-2', { set: 'lucide', name: 'volume-2' }],
    ['if:brands:obsstudio', { set: 'brands', name: 'obsstudio' }],
    ['if:other:mic', null], // unknown set
    ['if:lucide:', null],
    ['if:lucide', null],
    ['lucide:mic', null], // no prefix
    ['IF:lucide:mic', null],
    ['if:lucide:Mic', null], // names are lower case
    ['if:lucide:mic:off', null],
    ['if:lucide:-mic', null],
    ['if:lucide:mic--off', null],
    ['if:lucide:__proto__', null],
    ['if:lucide:<img src=x onerror=alert(1)>', null],
    ['🎤', null],
    ['', null],
  ])('%j', (id, expected) => {
    expect(parseIconId(id)).toEqual(expected);
    expect(isIconId(id)).toBe(expected !== null);
  });

  it('makeIconId is its inverse', () => {
    expect(makeIconId('brands', 'discord')).toBe('if:brands:discord');
    expect(parseIconId(makeIconId('lucide', 'headphone-off'))).toEqual({ set: 'lucide', name: 'headphone-off' });
  });
});

describe('icon sets', () => {
  const require = createRequire(import.meta.url);
  const lucide = require('@iconify-json/lucide/icons.json') as {
    icons: Record<string, unknown>;
    aliases: Record<string, unknown>;
  };
  const simpleIcons = require('@iconify-json/simple-icons/icons.json') as { icons: Record<string, unknown> };

  it('every Lucide name the pages use exists in the pinned set and renders', () => {
    const missing = iconNames.lucideUsed.filter(
      (n) => !Object.hasOwn(lucide.icons, n) && !Object.hasOwn(lucide.aliases, n),
    );
    expect(missing).toEqual([]);
    expect(iconNames.lucideUsed.filter((n) => !iconExists(`if:lucide:${n}`))).toEqual([]);
  });

  it('the names used by the emoji map, the keywords and the tiles are all listed for bundling', () => {
    const listed = new Set(iconNames.lucideUsed);
    const used = [
      ...Object.values(EMOJI_ICON_MAP).map((id) => parseIconId(id)!.name),
      ...Object.keys(ICON_KEYWORDS),
      'mic',
      'mic-off',
      'headphones',
      'headphone-off',
      'plus',
    ];
    expect(used.filter((n) => !listed.has(n))).toEqual([]);
  });

  it('all 124 brand logos resolve from the pinned brand set', () => {
    expect(iconNames.brands).toHaveLength(124);
    expect(new Set(iconNames.brands).size).toBe(124);
    expect(iconNames.brands.filter((n) => !Object.hasOwn(simpleIcons.icons, n))).toEqual([]);
    expect(Object.keys(ICON_SETS.brands.icons).sort()).toEqual([...iconNames.brands].sort());
    expect(iconNames.brands.filter((n) => !iconExists(`if:brands:${n}`))).toEqual([]);
  });

  it.each([
    // An alias is drawn with its parent's body.
    ['if:lucide:trash-2', 'if:lucide:trash'],
    ['if:lucide:home', 'if:lucide:house'],
  ])('%s draws as %s', (alias, parent) => {
    expect(iconMarkup(alias)).not.toBeNull();
    expect(iconMarkup(alias)).toBe(iconMarkup(parent));
  });

  it('markup is a 1em graphic on the 24 x 24 grid', () => {
    const svg = iconMarkup('if:lucide:mic')!;
    expect(svg).toMatch(/^<svg [^>]*viewBox="0 0 24 24"/);
    expect(svg).toContain('width="1em"');
    expect(svg).toContain('height="1em"');
  });

  it.each(['if:lucide:no-such-icon', 'if:brands:mic', 'if:lucide:constructor', 'texto', ''])(
    '%j draws nothing',
    (id) => {
      expect(iconMarkup(id)).toBeNull();
    },
  );
});

describe('icon shards', () => {
  it('draw every icon and alias of the whole sets exactly as the sets do, and nothing else', () => {
    const ids = [
      ...Object.keys(ICON_SETS.lucide.icons).map((n) => `if:lucide:${n}`),
      ...Object.keys(ICON_SETS.lucide.aliases ?? {}).map((n) => `if:lucide:${n}`),
      ...Object.keys(ICON_SETS.brands.icons).map((n) => `if:brands:${n}`),
    ];
    expect(ids.filter((id) => loadedIconMarkup(id) !== iconMarkup(id))).toEqual([]);
    for (const id of ['if:lucide:no-such-icon', 'if:brands:mic', 'if:lucide:constructor', 'if:lucide:9zz', 'texto', ''])
      expect(loadedIconMarkup(id)).toBeNull();
  });
});

describe('emojiToIcon', () => {
  it('maps 40 emoji to Lucide icons that exist', () => {
    expect(Object.keys(EMOJI_ICON_MAP)).toHaveLength(40);
    expect(Object.values(EMOJI_ICON_MAP).filter((id) => !iconExists(id))).toEqual([]);
  });

  it.each([
    ['🎤', 'if:lucide:mic'],
    ['🎙️', 'if:lucide:mic'], // with the presentation selector
    ['🎙', 'if:lucide:mic'],
    ['  ⏺️ ', 'if:lucide:circle-dot'], // trimmed
    ['⏻', 'if:lucide:power'],
    ['🗑️', 'if:lucide:trash-2'],
    ['✂️', 'if:lucide:scissors'],
    ['⚙️', 'if:lucide:settings'],
    ['📸', 'if:lucide:camera'],
    ['💬', '💬'], // not in the map: unchanged
    ['  💬 ', '  💬 '], // unchanged means untouched, spaces included
    ['if:lucide:star', 'if:lucide:star'],
    ['constructor', 'constructor'], // not a key even though every object has one
    ['', ''],
  ])('%j → %j', (text, expected) => {
    expect(emojiToIcon(text)).toBe(expected);
  });
});

describe('searchIcons', () => {
  it('the catalogue lists Lucide icons, then Lucide aliases, then brands', () => {
    const cat = iconCatalogue();
    const sets = cat.map((e) => e.set);
    expect(sets.indexOf('brands')).toBe(cat.length - 124);
    expect(cat.find((e) => e.id === 'if:lucide:arrow-right-left')).toMatchObject({ name: 'arrow right left' });
    const firstAlias = Object.keys(ICON_SETS.lucide.icons).length;
    expect(cat[firstAlias].id).toBe(`if:lucide:${Object.keys(ICON_SETS.lucide.aliases ?? {})[0]}`);
  });

  it.each([
    // Spanish keywords find the icon they describe.
    ['microfono', 'lucide', 'if:lucide:mic'],
    ['MUTEAR', 'lucide', 'if:lucide:mic-off'],
    ['  volumen ', 'lucide', 'if:lucide:volume'],
    ['sin sonido', 'lucide', 'if:lucide:volume-x'],
    ['borrar', 'lucide', 'if:lucide:trash-2'], // an alias in the pinned release keeps its words
    ['cumpleaños', 'lucide', 'if:lucide:cake'],
    ['carpeta', 'lucide', 'if:lucide:folder'],
    // Names match with spaces and ids with hyphens.
    ['arrow right', 'lucide', 'if:lucide:arrow-right'],
    ['volume-x', 'lucide', 'if:lucide:volume-x'],
    ['discord', 'brands', 'if:brands:discord'],
    ['obs', 'brands', 'if:brands:obsstudio'],
  ])('%j in %s finds %s', (query, set, id) => {
    expect(searchIcons(query, set as 'lucide' | 'brands', 1000).map((e) => e.id)).toContain(id);
  });

  it('keeps catalogue order and the limit', () => {
    const all = iconCatalogue();
    expect(searchIcons('')).toEqual(all.slice(0, DEFAULT_SEARCH_LIMIT));
    expect(searchIcons('', 'brands', 3).map((e) => e.id)).toEqual(
      all.filter((e) => e.set === 'brands').slice(0, 3).map((e) => e.id),
    );
    const mics = searchIcons('mic', undefined, 1000);
    expect(mics.map((e) => all.indexOf(e))).toEqual(mics.map((e) => all.indexOf(e)).sort((a, b) => a - b));
    expect(searchIcons('a', undefined, 150)).toHaveLength(150);
    expect(searchIcons('mic', undefined, 0)).toEqual([]);
  });

  it.each([
    ['spotify', 'lucide'], // brands only in their own set
    ['microfono', 'brands'], // keywords belong to Lucide icons only
    ['zzzz', undefined],
  ])('%j in %s finds nothing', (query, set) => {
    expect(searchIcons(query, set as 'lucide' | 'brands' | undefined)).toEqual([]);
  });
});
