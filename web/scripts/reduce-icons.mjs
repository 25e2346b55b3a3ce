// Writes src/icons/generated/iconSets.json: the pinned Lucide set (every visible icon and alias, plus
// the hidden ones the pages name) and the brand logos the pages list, with nothing but what drawing needs.
// Run before type-checking, testing and building; the bundles never carry the full icon packages.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';

const require = createRequire(import.meta.url);
const web = join(import.meta.dirname, '..');
const namesFile = join(web, 'src/icons/iconNames.json');
const outFile = join(web, 'src/icons/generated/iconSets.json');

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
mkdirSync(dirname(outFile), { recursive: true });
const text = JSON.stringify(sets);
writeFileSync(outFile, text);
console.log(
  `reduce-icons: ${Object.keys(sets.lucide.icons).length} Lucide icons, ` +
    `${Object.keys(sets.lucide.aliases).length} aliases, ${Object.keys(sets.brands.icons).length} brand logos ` +
    `(${Math.round(text.length / 1024)} kB)`,
);
