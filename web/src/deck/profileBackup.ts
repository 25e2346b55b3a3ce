// Backup of one profile to a JSON file and its import as a new profile.
//
// The file carries no ids, owners, image addresses or OBS passwords. A folder button names its page by
// the page's index in the file (`target_page_index`), and the import points it at the new copy of that page.
import type { SupabaseClient } from '@supabase/supabase-js';
import { newUuid } from './newUuid';

export const PROFILE_FORMAT_ERROR = 'El archivo no tiene el formato esperado de un perfil exportado.';
export const PROFILE_FILE_FILTER = { name: 'Perfil Quorvane', extensions: ['json'] };
export const IMPORTED_SUFFIX = ' (importado)';
export const IMPORTED_POSITION = 9999;

export interface ExportedButton {
  label: string;
  icon: string;
  color: string;
  action_type: string;
  action_data: Record<string, unknown>;
  image_mode: string;
  position: number;
  state_key: string | null;
}

export interface ExportedPage {
  name: string;
  rows: number;
  cols: number;
  is_folder_page: boolean;
  position: number;
  buttons: ExportedButton[];
}

export interface ProfileExport {
  version: 1;
  deck: { name: string };
  pages: ExportedPage[];
}

export interface ImportOutcome {
  importedPages: number;
  importedButtons: number;
  error: string | null;
}

type Row = Record<string, unknown>;

function isObject(value: unknown): value is Row {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function exportFileName(profileName: string): string {
  return `${profileName.replace(/[^A-Za-z0-9_.-]+/g, '_')}.json`;
}

export function profileJson(profile: ProfileExport): string {
  return JSON.stringify(profile, null, 2);
}

// The action data as a file carries it: no password, and a folder's page by its index in the file.
function exportedActionData(row: Row, pageIndex: Map<string, number>): Record<string, unknown> {
  const { password: _password, ...data } = isObject(row.action_data) ? row.action_data : {};
  if (row.action_type === 'folder' && 'target_page_id' in data) {
    const { target_page_id: target, ...rest } = data;
    const index = typeof target === 'string' ? pageIndex.get(target) : undefined;
    return index === undefined ? rest : { ...rest, target_page_index: index };
  }
  return data;
}

export async function exportProfile(client: SupabaseClient, deckId: string, deckName: string): Promise<ProfileExport> {
  const pagesRead = await client.from('pages').select('*').eq('deck_id', deckId).order('position', { ascending: true });
  if (pagesRead.error) throw pagesRead.error.message;
  const pageRows: Row[] = pagesRead.data ?? [];
  let buttonRows: Row[] = [];
  if (pageRows.length > 0) {
    const buttonsRead = await client
      .from('buttons')
      .select('*')
      .in(
        'page_id',
        pageRows.map((p) => p.id as string),
      )
      .order('position', { ascending: true });
    if (buttonsRead.error) throw buttonsRead.error.message;
    buttonRows = buttonsRead.data ?? [];
  }
  const pageIndex = new Map(pageRows.map((p, i) => [p.id as string, i]));
  return {
    version: 1,
    deck: { name: deckName },
    pages: pageRows.map((p) => ({
      name: p.name as string,
      rows: p.rows as number,
      cols: p.cols as number,
      is_folder_page: p.is_folder_page === true,
      position: p.position as number,
      buttons: buttonRows
        .filter((b) => b.page_id === p.id)
        .map((b) => ({
          label: b.label as string,
          icon: b.icon as string,
          color: b.color as string,
          action_type: b.action_type as string,
          action_data: exportedActionData(b, pageIndex),
          image_mode: b.image_mode as string,
          position: b.position as number,
          state_key: (b.state_key as string | null) ?? null,
        })),
    })),
  };
}

// Throws the parser's message for text that is not JSON, and the format message for JSON that is no profile.
export function parseProfile(text: string): ProfileExport {
  const value: unknown = JSON.parse(text);
  if (!isObject(value) || !Array.isArray(value.pages) || !isObject(value.deck)) throw PROFILE_FORMAT_ERROR;
  const name = value.deck.name;
  if (typeof name !== 'string' || name === '') throw PROFILE_FORMAT_ERROR;
  return value as unknown as ProfileExport;
}

// The action data an imported button is stored with: the folder's page by its new id, and never a password
// (that lives only in the PC's credential store). A page id written in the file names no page of the new
// profile (a file never carries ids), so only the page index counts.
function importedActionData(file: unknown, pageIds: string[]): Record<string, unknown> {
  if (!isObject(file)) return {};
  const { password: _password, target_page_id: _foreign, ...data } = file;
  if ('target_page_index' in data) {
    const { target_page_index: index, ...rest } = data;
    const target = typeof index === 'number' && Number.isInteger(index) ? pageIds[index] : undefined;
    return target === undefined ? rest : { ...rest, target_page_id: target };
  }
  return data;
}

export async function importProfile(client: SupabaseClient, userId: string, profile: ProfileExport): Promise<ImportOutcome> {
  const deckId = newUuid();
  const deck = await client
    .from('decks')
    .insert({ id: deckId, user_id: userId, name: profile.deck.name + IMPORTED_SUFFIX, position: IMPORTED_POSITION });
  if (deck.error) return { importedPages: 0, importedButtons: 0, error: deck.error.message };

  const pages: unknown[] = profile.pages;
  // Every page's id is known before any button is written, so a folder can point at a page further on.
  const pageIds = pages.map(() => newUuid());
  let importedPages = 0;
  let importedButtons = 0;
  const partial = (message: string): ImportOutcome => ({
    importedPages,
    importedButtons,
    error: `Perfil importado parcialmente: ${message}`,
  });
  for (const [index, entry] of pages.entries()) {
    const page: Row = isObject(entry) ? entry : {};
    const { error } = await client.from('pages').insert({
      id: pageIds[index],
      user_id: userId,
      deck_id: deckId,
      name: page.name,
      rows: page.rows,
      cols: page.cols,
      position: page.position,
      is_folder_page: page.is_folder_page === true,
    });
    if (error) return partial(error.message);
    importedPages += 1;
    const buttons: unknown[] = Array.isArray(page.buttons) ? page.buttons : [];
    for (const item of buttons) {
      const button: Row = isObject(item) ? item : {};
      const { error: buttonError } = await client.from('buttons').insert({
        id: newUuid(),
        user_id: userId,
        page_id: pageIds[index],
        label: button.label,
        icon: button.icon,
        color: button.color,
        action_type: button.action_type,
        action_data: importedActionData(button.action_data, pageIds),
        image_mode: button.image_mode,
        position: button.position,
        state_key: button.state_key,
      });
      if (buttonError) return partial(buttonError.message);
      importedButtons += 1;
    }
  }
  return { importedPages, importedButtons, error: null };
}

export function importResultText(outcome: ImportOutcome): string {
  const counts = `${outcome.importedPages} páginas, ${outcome.importedButtons} botones`;
  return outcome.error === null ? `Perfil importado: ${counts}.` : `${outcome.error} (${counts} importados)`;
}
