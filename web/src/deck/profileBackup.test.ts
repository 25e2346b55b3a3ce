import { describe, expect, it } from 'vitest';
import {
  exportFileName,
  exportProfile,
  importProfile,
  importResultText,
  parseProfile,
  PROFILE_FORMAT_ERROR,
  profileJson,
  type ProfileExport,
} from './profileBackup';

describe('exportFileName', () => {
  it.each([
    ['Mi perfil: OBS/Stream', 'Mi_perfil_OBS_Stream.json'],
    ['Perfil 1', 'Perfil_1.json'],
    ['juegos-v2.final_ok', 'juegos-v2.final_ok.json'],
    ['Música 🎵 directo', 'M_sica_directo.json'],
    ['', '.json'],
  ])('%j proposes %j', (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });
});

describe('parseProfile', () => {
  it.each([
    ['{"pages":[]}'],
    ['{"deck":{"name":""},"pages":[]}'],
    ['{"deck":{"name":5},"pages":[]}'],
    ['{"deck":{"name":"A"},"pages":{}}'],
    ['{"deck":"A","pages":[]}'],
    ['[]'],
    ['"perfil"'],
    ['null'],
  ])('%s is not a profile', (text) => {
    expect(() => parseProfile(text)).toThrow(PROFILE_FORMAT_ERROR);
  });

  it('passes on the parser message for text that is not JSON, and ignores the version', () => {
    expect(() => parseProfile('{"deck":')).toThrow(SyntaxError);
    expect(parseProfile('{"version":7,"deck":{"name":"A"},"pages":[]}').deck.name).toBe('A');
  });
});

describe('importResultText', () => {
  it.each([
    [{ importedPages: 2, importedButtons: 14, error: null }, 'Perfil importado: 2 páginas, 14 botones.'],
    [
      { importedPages: 1, importedButtons: 3, error: 'Perfil importado parcialmente: invalid input syntax for type integer' },
      'Perfil importado parcialmente: invalid input syntax for type integer (1 páginas, 3 botones importados)',
    ],
  ])('%j reads %j', (outcome, text) => {
    expect(importResultText(outcome)).toBe(text);
  });
});

// A client that answers reads from fixed rows and records inserts, failing the insert that `failAt` names.
function fakeClient(rows: Record<string, Record<string, unknown>[]>, failAt?: { table: string; nth: number }) {
  const inserts: { table: string; row: Record<string, unknown> }[] = [];
  const client = {
    from(table: string) {
      const query = {
        filters: [] as ((r: Record<string, unknown>) => boolean)[],
        select() {
          return query;
        },
        eq(col: string, v: unknown) {
          query.filters.push((r) => r[col] === v);
          return query;
        },
        in(col: string, vs: unknown[]) {
          query.filters.push((r) => vs.includes(r[col]));
          return query;
        },
        async order() {
          const data = (rows[table] ?? []).filter((r) => query.filters.every((f) => f(r)));
          return { data: [...data].sort((a, b) => Number(a.position) - Number(b.position)), error: null };
        },
        async insert(row: Record<string, unknown>) {
          const nth = inserts.filter((i) => i.table === table).length;
          if (failAt && failAt.table === table && failAt.nth === nth) return { error: { message: 'fallo simulado' } };
          inserts.push({ table, row });
          return { error: null };
        },
      };
      return query;
    },
  };
  return { client: client as never, inserts };
}

const ROWS = {
  pages: [
    { id: 'p-main', user_id: 'u', deck_id: 'd', name: 'Principal', rows: 3, cols: 3, position: 1, is_folder_page: false },
    { id: 'p-folder', user_id: 'u', deck_id: 'd', name: 'Carpeta: Stream', rows: 4, cols: 4, position: 0, is_folder_page: true },
    { id: 'p-other', user_id: 'u', deck_id: 'x', name: 'Otro perfil', rows: 3, cols: 3, position: 0, is_folder_page: null },
  ],
  buttons: [
    { id: 'b1', user_id: 'u', page_id: 'p-main', label: 'Stream', icon: '📁', color: '#111', action_type: 'folder', action_data: { target_page_id: 'p-folder' }, image_path: 'https://x/y.png', image_mode: 'icon', position: 1, state_key: null },
    { id: 'b2', user_id: 'u', page_id: 'p-main', label: 'Nada', icon: '', color: '#222', action_type: 'none', action_data: null, image_path: null, image_mode: 'cover', position: 0, state_key: 'k' },
    { id: 'b3', user_id: 'u', page_id: 'p-folder', label: 'Escena', icon: 'if:lucide:clapperboard', color: '#333', action_type: 'obs', action_data: { command: 'set_scene', scene: 'A', password: 'secreto' }, image_path: null, image_mode: 'cover', position: 0, state_key: null },
    { id: 'b4', user_id: 'u', page_id: 'p-folder', label: 'Rota', icon: '', color: '#444', action_type: 'folder', action_data: { target_page_id: 'borrada' }, image_path: null, image_mode: 'cover', position: 1, state_key: null },
  ],
};

describe('export and import', () => {
  it('exports pages and buttons in order, without ids, owners, images or passwords; folders by page index', async () => {
    const { client } = fakeClient(ROWS);
    const file = await exportProfile(client, 'd', 'Mi perfil');
    expect(file).toEqual({
      version: 1,
      deck: { name: 'Mi perfil' },
      pages: [
        {
          name: 'Carpeta: Stream',
          rows: 4,
          cols: 4,
          is_folder_page: true,
          position: 0,
          buttons: [
            { label: 'Escena', icon: 'if:lucide:clapperboard', color: '#333', action_type: 'obs', action_data: { command: 'set_scene', scene: 'A' }, image_mode: 'cover', position: 0, state_key: null },
            { label: 'Rota', icon: '', color: '#444', action_type: 'folder', action_data: {}, image_mode: 'cover', position: 1, state_key: null },
          ],
        },
        {
          name: 'Principal',
          rows: 3,
          cols: 3,
          is_folder_page: false,
          position: 1,
          buttons: [
            { label: 'Nada', icon: '', color: '#222', action_type: 'none', action_data: {}, image_mode: 'cover', position: 0, state_key: 'k' },
            { label: 'Stream', icon: '📁', color: '#111', action_type: 'folder', action_data: { target_page_index: 0 }, image_mode: 'icon', position: 1, state_key: null },
          ],
        },
      ],
    });
    expect(profileJson(file).split('\n')[1]).toBe('  "version": 1,');
  });

  it('a profile without pages exports an empty list', async () => {
    const { client } = fakeClient({ pages: [], buttons: ROWS.buttons });
    expect((await exportProfile(client, 'd', 'Vacío')).pages).toEqual([]);
  });

  it('imports as a new profile at 9999 and points folders at the new pages', async () => {
    const file = await exportProfile(fakeClient(ROWS).client, 'd', 'Mi perfil');
    const { client, inserts } = fakeClient({});
    expect(await importProfile(client, 'u2', file)).toEqual({ importedPages: 2, importedButtons: 4, error: null });
    const [deck, ...rest] = inserts;
    expect(deck.row).toMatchObject({ user_id: 'u2', name: 'Mi perfil (importado)', position: 9999 });
    const pages = rest.filter((i) => i.table === 'pages').map((i) => i.row);
    expect(pages.map((p) => [p.name, p.deck_id, p.is_folder_page])).toEqual([
      ['Carpeta: Stream', deck.row.id, true],
      ['Principal', deck.row.id, false],
    ]);
    const folder = rest.find((i) => i.row.label === 'Stream')?.row;
    expect(folder?.action_data).toEqual({ target_page_id: pages[0].id });
    expect(folder?.page_id).toBe(pages[1].id);
    expect(rest.find((i) => i.row.label === 'Rota')?.row.action_data).toEqual({});
  });

  it('never takes ids, owners or passwords from the file', async () => {
    const hostile = {
      version: 1,
      deck: { name: 'X', id: 'd-ajeno', user_id: 'otro' },
      pages: [
        {
          id: 'p-ajena', user_id: 'otro', deck_id: 'd-ajeno', name: 'P', rows: 3, cols: 3, position: 0, is_folder_page: 'sí',
          buttons: [
            { id: 'b', user_id: 'otro', page_id: 'p-ajena', label: 'L', action_type: 'obs', action_data: { command: 'toggle_stream', password: 'x' }, position: 0 },
            { label: 'F', action_type: 'folder', action_data: { target_page_id: 'p-ajena' }, position: 1 },
          ],
        },
      ],
    } as unknown as ProfileExport;
    const { client, inserts } = fakeClient({});
    await importProfile(client, 'u2', hostile);
    for (const { row } of inserts) {
      expect(row.user_id).toBe('u2');
      expect(Object.values(row)).not.toContain('otro');
      expect(Object.values(row)).not.toContain('p-ajena');
      expect(Object.values(row)).not.toContain('d-ajeno');
    }
    expect(inserts[1].row.is_folder_page).toBe(false);
    expect(inserts[2].row.action_data).toEqual({ command: 'toggle_stream' });
    expect(inserts[3].row.action_data).toEqual({});
  });

  it.each([
    [{ table: 'decks', nth: 0 }, { importedPages: 0, importedButtons: 0, error: 'fallo simulado' }],
    [{ table: 'pages', nth: 1 }, { importedPages: 1, importedButtons: 2, error: 'Perfil importado parcialmente: fallo simulado' }],
    [{ table: 'buttons', nth: 3 }, { importedPages: 2, importedButtons: 3, error: 'Perfil importado parcialmente: fallo simulado' }],
  ])('the first failed insert (%j) stops the import with the counts so far', async (failAt, outcome) => {
    const file = await exportProfile(fakeClient(ROWS).client, 'd', 'Mi perfil');
    const { client, inserts } = fakeClient({}, failAt);
    expect(await importProfile(client, 'u2', file)).toEqual(outcome);
    expect(inserts.length).toBe(outcome.importedPages + outcome.importedButtons + (failAt.table === 'decks' ? 0 : 1));
  });
});
