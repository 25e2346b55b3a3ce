// The profile import reads a file anyone may hand the user. Generated files (a seeded generator, so a
// failure names the seed that reproduces it) check what must hold for every file, not only the ones we
// thought of: reading fails only with the parser's or the format's message, and an import writes only
// what the importer owns, never a password, and points folders only at its own new pages.
import { describe, expect, it } from 'vitest';
import { importProfile, parseProfile, PROFILE_FORMAT_ERROR, profileJson, type ProfileExport } from './profileBackup';

// mulberry32: small, fast and the same on every machine.
function generator(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (below: number) => Math.floor(next() * below);
  const pick = <T>(items: readonly T[]): T => items[int(items.length)];
  return { next, int, pick };
}
type Gen = ReturnType<typeof generator>;

const KEYS = [
  'name', 'rows', 'cols', 'position', 'is_folder_page', 'buttons', 'label', 'icon', 'color', 'action_type',
  'action_data', 'image_mode', 'state_key', 'target_page_index', 'target_page_id', 'password', 'id', 'user_id',
  'page_id', 'deck_id', '__proto__', 'constructor', 'prototype', 'version', 'deck', 'pages', '',
] as const;
const TEXTS = ['', 'A', 'Perfil', 'ñ 😀', 'folder', 'obs', '0', '-1', '1e309', 'null', '\u0000', 'x'.repeat(300)];

// Any JSON value, leaning on the keys and shapes a profile has.
function jsonValue(g: Gen, depth: number): unknown {
  const kind = g.int(depth > 3 ? 6 : 9);
  switch (kind) {
    case 0:
      return null;
    case 1:
      return g.next() < 0.5;
    case 2:
      return g.pick([0, 1, -1, 2.5, 9999, 2 ** 31, -(2 ** 53), Number.MAX_SAFE_INTEGER, 1e308]);
    case 3:
      return g.int(8);
    case 4:
    case 5:
      return g.pick(TEXTS);
    case 6:
    case 7: {
      const object: Record<string, unknown> = {};
      for (let i = g.int(6); i > 0; i--) object[g.pick(KEYS)] = jsonValue(g, depth + 1);
      return object;
    }
    default:
      return Array.from({ length: g.int(5) }, () => jsonValue(g, depth + 1));
  }
}

function button(g: Gen, pages: number): unknown {
  if (g.next() < 0.1) return jsonValue(g, 2);
  const junk = g.next() < 0.2 ? jsonValue(g, 3) : null;
  const data = (junk !== null && typeof junk === 'object' && !Array.isArray(junk) ? junk : {}) as Record<string, unknown>;
  if (g.next() < 0.5) data.target_page_index = g.pick([g.int(pages + 2), -1, 0.5, '0', null, pages]);
  if (g.next() < 0.3) data.password = g.pick(TEXTS);
  if (g.next() < 0.2) data.target_page_id = 'ajena';
  return {
    label: g.pick(TEXTS),
    icon: g.pick(TEXTS),
    color: g.pick(TEXTS),
    action_type: g.pick(['folder', 'obs', 'none', 'shortcut', 7, null]),
    action_data: g.next() < 0.1 ? jsonValue(g, 3) : data,
    image_mode: g.pick(['cover', 'icon', null]),
    position: jsonValue(g, 3),
    state_key: g.pick([null, 'k', 3]),
    ...(g.next() < 0.2 ? { id: 'b-ajeno', user_id: 'otro', page_id: 'p-ajena' } : {}),
  };
}

// A file that reads as a profile: the deck's name and a list of pages, whatever the pages hold.
function profileFile(g: Gen): ProfileExport {
  const count = g.int(5);
  const pages = Array.from({ length: count }, () => {
    if (g.next() < 0.1) return jsonValue(g, 1);
    return {
      name: g.pick(TEXTS),
      rows: jsonValue(g, 3),
      cols: g.int(10),
      is_folder_page: g.pick([true, false, 'sí', 1, null]),
      position: g.int(count + 1),
      buttons: g.next() < 0.1 ? jsonValue(g, 2) : Array.from({ length: g.int(5) }, () => button(g, count)),
      ...(g.next() < 0.2 ? { id: 'p-ajena', user_id: 'otro', deck_id: 'd-ajeno' } : {}),
    };
  });
  return { version: 1, deck: { name: g.pick(TEXTS.filter((t) => t !== '')) }, pages } as unknown as ProfileExport;
}

// Text that is nearly a profile: a good file cut, with characters changed, inserted or dropped.
function damagedText(g: Gen): string {
  let text = g.next() < 0.2 ? JSON.stringify(jsonValue(g, 0)) : profileJson(profileFile(g));
  for (let edits = g.int(4); edits > 0; edits--) {
    const at = g.int(text.length + 1);
    const piece = g.pick(['{', '}', '[', ']', '"', ',', ':', '\\', 'null', '"deck"', '"pages"', '\u2028', '\ud800']);
    const choice = g.int(4);
    if (choice === 0) text = text.slice(0, at);
    else if (choice === 1) text = text.slice(0, at) + piece + text.slice(at);
    else if (choice === 2) text = text.slice(0, at) + text.slice(at + 1 + g.int(8));
    else text = text.slice(0, at) + piece + text.slice(at + 1);
  }
  return text;
}

function recordingClient() {
  const inserts: { table: string; row: Record<string, unknown> }[] = [];
  const client = {
    from(table: string) {
      return {
        async insert(row: Record<string, unknown>) {
          inserts.push({ table, row });
          return { error: null };
        },
      };
    },
  };
  return { client: client as never, inserts };
}

const RUNS = 2000;

describe('profile import on generated files', () => {
  it('reading either gives a deck name and a list of pages or fails with the parser or format message', () => {
    for (let seed = 1; seed <= RUNS; seed++) {
      const text = damagedText(generator(seed));
      let profile: ProfileExport;
      try {
        profile = parseProfile(text);
      } catch (error) {
        if (error instanceof SyntaxError) continue;
        expect(error, `seed ${seed}: ${text}`).toBe(PROFILE_FORMAT_ERROR);
        continue;
      }
      expect(typeof profile.deck.name === 'string' && profile.deck.name !== '', `seed ${seed}`).toBe(true);
      expect(Array.isArray(profile.pages), `seed ${seed}`).toBe(true);
    }
  });

  it('a written profile reads back the same', () => {
    for (let seed = 1; seed <= RUNS; seed++) {
      const file = profileFile(generator(seed));
      expect(parseProfile(profileJson(file)), `seed ${seed}`).toEqual(JSON.parse(JSON.stringify(file)));
    }
  });

  it('an import writes only rows of the importer, without passwords, folders only to its own new pages', async () => {
    for (let seed = 1; seed <= RUNS; seed++) {
      const file = parseProfile(profileJson(profileFile(generator(seed))));
      const { client, inserts } = recordingClient();
      const outcome = await importProfile(client, 'u2', file);
      const where = `seed ${seed}`;
      expect(outcome.error, where).toBeNull();

      const [deck, ...rest] = inserts;
      expect(deck.table, where).toBe('decks');
      const pages = rest.filter((i) => i.table === 'pages').map((i) => i.row);
      const buttons = rest.filter((i) => i.table === 'buttons').map((i) => i.row);
      expect([pages.length, buttons.length], where).toEqual([outcome.importedPages, outcome.importedButtons]);
      expect(pages.length, where).toBe(file.pages.length);
      const pageIds = new Set(pages.map((p) => p.id));
      expect(pageIds.size, where).toBe(pages.length);
      for (const { row } of inserts) expect(row.user_id, where).toBe('u2');
      for (const page of pages) expect(page.deck_id, where).toBe(deck.row.id);
      for (const row of buttons) {
        expect(pageIds.has(row.page_id), where).toBe(true);
        const data = row.action_data as Record<string, unknown>;
        expect(data !== null && typeof data === 'object' && !Array.isArray(data), where).toBe(true);
        expect(Object.hasOwn(data, 'password'), where).toBe(false);
        expect(Object.hasOwn(data, 'target_page_index'), where).toBe(false);
        if (Object.hasOwn(data, 'target_page_id')) expect(pageIds.has(data.target_page_id), where).toBe(true);
      }
      expect(({} as Record<string, unknown>).name, where).toBeUndefined(); // nothing reached Object.prototype
    }
  });
});
