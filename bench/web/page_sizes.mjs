// Sizes of the built pages: for each page, the HTML, every script, style sheet and preload it names and the
// modules those scripts import outright (what loads before the page can draw; what a page asks for later is
// not counted), the fonts counted once, apart, since a browser fetches only the subsets the text needs; raw
// and gzip-compressed. Usage: node bench/web/page_sizes.mjs [dist folder]   (default: web/dist)
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';

const dist = resolve(process.argv[2] ?? join(import.meta.dirname, '../../web/dist'));
const PAGES = ['dashboard.html', 'tray-menu.html', 'index.html'];

function sizes(path) {
  const bytes = readFileSync(join(dist, path));
  return { raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
}

// The modules a built module imports outright, as paths beside it.
function staticImports(path) {
  const code = readFileSync(join(dist, path), 'utf8');
  const folder = path.slice(0, path.lastIndexOf('/') + 1);
  return [...code.matchAll(/(?:^|[;}\s])(?:import|export)\s*(?:[\w$*{}\s,]+from\s*)?["']\.\/([^"']+\.js)["']/g)].map((m) => folder + m[1]);
}

const kB = (n) => (n / 1024).toFixed(1).padStart(8);
const rows = [];
for (const page of PAGES) {
  const html = readFileSync(join(dist, page), 'utf8');
  const refs = new Set([...html.matchAll(/(?:src|href)="\.\/([^"]+)"/g)].map((m) => m[1]));
  for (const ref of refs) if (ref.endsWith('.js')) for (const imported of staticImports(ref)) refs.add(imported);
  const files = [page, ...refs];
  const total = files.map(sizes).reduce((a, b) => ({ raw: a.raw + b.raw, gzip: a.gzip + b.gzip }), { raw: 0, gzip: 0 });
  rows.push([page, files.length, total]);
}
const fonts = readdirSync(join(dist, 'assets'))
  .filter((f) => f.endsWith('.woff2'))
  .map((f) => sizes(join('assets', f)))
  .reduce((a, b) => ({ raw: a.raw + b.raw, gzip: a.gzip + b.gzip, n: a.n + 1 }), { raw: 0, gzip: 0, n: 0 });

console.log(`built pages in ${dist}`);
console.log('page               files   raw kB  gzip kB');
for (const [page, n, t] of rows) console.log(`${page.padEnd(18)} ${String(n).padStart(5)} ${kB(t.raw)} ${kB(t.gzip)}`);
console.log(`${'fonts (woff2)'.padEnd(18)} ${String(fonts.n).padStart(5)} ${kB(fonts.raw)} ${kB(fonts.gzip)}`);
