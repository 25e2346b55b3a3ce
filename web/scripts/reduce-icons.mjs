// Writes src/icons/generated/iconSets.json: the pinned Lucide set (every visible icon and alias, plus
// the hidden ones the pages name) and the brand logos the pages list, with nothing but what drawing needs.
// The icon picker searches that whole file. Drawing an icon needs only its own entry: the same sets are
// also cut into shards by the name's first character (src/icons/generated/shards/<set>-<c>.json, an
// alias carrying its parents), so a page loads the few shards its icons are in.
// Run before type-checking, testing and building; the bundles never carry the full icon packages.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';

const require = createRequire(import.meta.url);
const web = join(import.meta.dirname, '..');
const namesFile = join(web, 'src/icons/iconNames.json');
const outFile = join(web, 'src/icons/generated/iconSets.json');
const shardDir = join(web, 'src/icons/generated/shards');

const ICON_FIELDS = ['body', 'width', 'height', 'left', 'top', 'rotate', 'hFlip', 'vFlip'];
const ALIAS_FIELDS = ['parent', ...ICON_FIELDS.filter((f) => f !== 'body')];

function pick(source, fields) {
  const out = {};
  for (const f of fields) if (source[f] !== undefined) out[f] = source[f];
  return out;
}

function fail(message) {
  console.error(`reduce-icons: ${message}`);
  process.exit(1);
}

export function reduceLucide(full, used) {
  const keep = new Set(used);
  const icons = {};
  for (const [name, icon] of Object.entries(full.icons)) {
    if (icon.hidden && !keep.has(name)) continue;
    icons[name] = pick(icon, ICON_FIELDS);
  }
  const aliases = {};
  // An alias may point at another alias: resolve in rounds until nothing new lands.
  let added = true;
  while (added) {
    added = false;
    for (const [name, alias] of Object.entries(full.aliases ?? {})) {
      if (aliases[name] || (!icons[alias.parent] && !aliases[alias.parent])) continue;
      aliases[name] = pick(alias, ALIAS_FIELDS);
      added = true;
    }
  }
  const missing = used.filter((n) => !icons[n] && !aliases[n]);
  if (missing.length) fail(`icono de Lucide inexistente: ${missing.join(', ')}`);
  return { prefix: 'lucide', icons, aliases, width: full.width ?? 24, height: full.height ?? 24 };
}

export function reduceBrands(full, names) {
  const icons = {};
  const missing = [];
  for (const name of names) {
    const icon = full.icons[name] ?? (full.aliases?.[name] && full.icons[full.aliases[name].parent]);
    if (!icon) missing.push(name);
    else icons[name] = pick(icon, ICON_FIELDS);
  }
  if (missing.length) fail(`logotipo de marca inexistente: ${missing.join(', ')}`);
  return { prefix: 'brands', icons, width: 24, height: 24 };
}

let names = { lucideUsed: [], brands: [] };
if (existsSync(namesFile)) names = JSON.parse(readFileSync(namesFile, 'utf8'));
else console.warn('reduce-icons: src/icons/iconNames.json todavía no existe; solo el juego de Lucide');
const lucide = require('@iconify-json/lucide/icons.json');
const simple = require('@iconify-json/simple-icons/icons.json');
const sets = {
  lucide: reduceLucide(lucide, names.lucideUsed ?? []),
  brands: reduceBrands(simple, names.brands ?? []),
};
// A set cut by the first character of its names; each alias comes with the chain of entries it resolves through.
export function shardSet(set) {
  const shards = {};
  const shardOf = (name) => {
    const key = name[0];
    shards[key] ??= { prefix: set.prefix, icons: {}, aliases: {}, width: set.width, height: set.height };
    return shards[key];
  };
  for (const [name, icon] of Object.entries(set.icons)) shardOf(name).icons[name] = icon;
  for (const name of Object.keys(set.aliases ?? {})) {
    const shard = shardOf(name);
    for (let at = name; set.aliases?.[at]; at = set.aliases[at].parent) {
      shard.aliases[at] = set.aliases[at];
      const parent = set.aliases[at].parent;
      if (set.icons[parent]) shard.icons[parent] = set.icons[parent];
    }
  }
  return shards;
}

mkdirSync(dirname(outFile), { recursive: true });
const text = JSON.stringify(sets);
writeFileSync(outFile, text);
rmSync(shardDir, { recursive: true, force: true });
mkdirSync(shardDir, { recursive: true });
for (const [setName, set] of Object.entries(sets))
  for (const [key, shard] of Object.entries(shardSet(set))) writeFileSync(join(shardDir, `${setName}-${key}.json`), JSON.stringify(shard));
console.log(
  `reduce-icons: ${Object.keys(sets.lucide.icons).length} Lucide icons, ` +
    `${Object.keys(sets.lucide.aliases).length} aliases, ${Object.keys(sets.brands.icons).length} brand logos ` +
    `(${Math.round(text.length / 1024)} kB)`,
);
