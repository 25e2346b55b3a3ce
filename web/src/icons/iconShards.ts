// Icons for drawing, loaded a shard at a time (the sets cut by the name's first character at build time):
// a page's first load carries no icon data, and a page loads only the shards its icons are in.
import { parseIconId } from './iconIds';
import { markupOf, type IconSet } from './iconMarkup';

const SHARDS = import.meta.glob<IconSet>('./generated/shards/*.json', { import: 'default' });
const loaded = new Map<string, IconSet>();
const loading = new Map<string, Promise<void>>();

function shardPath(id: string): string | null {
  const ref = parseIconId(id);
  if (ref === null) return null;
  const path = `./generated/shards/${ref.set}-${ref.name[0]}.json`;
  return Object.hasOwn(SHARDS, path) ? path : null;
}

// The icon's markup; null when the id names no bundled icon; undefined while its shard is not loaded yet.
export function loadedIconMarkup(id: string): string | null | undefined {
  const path = shardPath(id);
  if (path === null) return null;
  const shard = loaded.get(path);
  return shard === undefined ? undefined : markupOf(shard, parseIconId(id)!.name);
}

function loadShard(path: string): Promise<void> {
  let pending = loading.get(path);
  if (pending === undefined) {
    pending = SHARDS[path]().then((shard) => void loaded.set(path, shard));
    loading.set(path, pending);
  }
  return pending;
}

// Resolves once loadedIconMarkup(id) has its answer.
export function loadIcon(id: string): Promise<void> {
  const path = shardPath(id);
  return path === null ? Promise.resolve() : loadShard(path);
}

export function loadAllIcons(): Promise<void> {
  return Promise.all(Object.keys(SHARDS).map(loadShard)).then(() => undefined);
}
