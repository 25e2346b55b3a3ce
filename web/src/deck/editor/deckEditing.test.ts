import { describe, expect, it } from 'vitest';
import type { DeckButton, DeckPage } from '../deckTypes';
import {
  activeTopPage,
  blankButton,
  catalogProposal,
  deletePageQuestion,
  droppedButton,
  linkedFolderPages,
  moveTile,
  shownPageOf,
} from './deckEditing';
import { EDGE_PALETTE, PICKER_EMOJI, pageIconOf } from './editorChoices';
import { PAGE_TEMPLATES } from '../pageTemplates';
import { templateQuestion } from './TemplatesDialog';

function button(id: string, position: number, over: Partial<DeckButton> = {}): DeckButton {
  return { ...blankButton('p1', position, 0), id, label: id, ...over };
}

function page(id: string, buttons: DeckButton[] = [], over: Partial<DeckPage> = {}): DeckPage {
  return { id, deck_id: 'd', name: id.toUpperCase(), cols: 3, rows: 3, is_folder_page: false, buttons, ...over };
}

describe('which page shows', () => {
  const top = [page('a'), page('b')];
  it.each([
    { name: 'nothing chosen: the first page', active: null, expected: 'a' },
    { name: 'a chosen page', active: 'b', expected: 'b' },
    { name: 'a page that went away: the first page', active: 'gone', expected: 'a' },
  ])('$name', ({ active, expected }) => {
    expect(activeTopPage(top, active)?.id).toBe(expected);
  });

  const folderA = page('fa', [], { is_folder_page: true, name: 'Carpeta: A' });
  const folderB = page('fb', [], { is_folder_page: true, name: 'Carpeta: B' });
  const all = [...top, folderA, folderB];
  it.each([
    { name: 'outside folders', stack: [], shown: 'a', inFolder: false, back: null },
    { name: 'one folder deep, back to the active page', stack: ['fa'], shown: 'fa', inFolder: true, back: 'A' },
    { name: 'two folders deep, back to the first folder', stack: ['fa', 'fb'], shown: 'fb', inFolder: true, back: 'Carpeta: A' },
    { name: 'a folder that was deleted', stack: ['gone'], shown: null, inFolder: true, back: 'A' },
  ])('$name', ({ stack, shown, inFolder, back }) => {
    const result = shownPageOf(all, top[0], stack);
    expect({ shown: result.page?.id ?? null, inFolder: result.inFolder, back: result.backName }).toEqual({ shown, inFolder, back });
  });

  it('offers only the folder pages a folder button leads to', () => {
    const withLink = page('a', [button('f', 0, { action_type: 'folder', action_data: { target_page_id: 'fb' } })]);
    expect(linkedFolderPages([withLink, folderA, folderB]).map((p) => p.id)).toEqual(['fb']);
  });
});

describe('proposed buttons', () => {
  it('a click on the add cell', () => {
    expect(blankButton('p1', 4, 1700)).toEqual({
      id: 'new-1700', page_id: 'p1', label: 'Nuevo', emoji: '⭐', color: '#1e293b', action_type: 'none', action_data: {},
      position: 4, image_path: null, image_mode: 'cover', state_key: null,
    });
  });

  const shown = page('p1', [button('b0', 0, { color: '#ef4444', action_type: 'open_app', action_data: { target: 'x' } })]);
  it.each([
    {
      name: 'an entry with a command onto the add cell',
      entry: { actionType: 'system', command: 'lock', label: 'Bloquear pantalla', emoji: 'if:lucide:lock' },
      position: 1,
      expected: { id: 'new-5', color: '#1e293b', action_type: 'system', action_data: { command: 'lock' }, label: 'Bloquear pantalla', emoji: 'if:lucide:lock', position: 1 },
    },
    {
      name: 'a Discord shortcut carries its "for"',
      entry: { actionType: 'shortcut', for: 'sound_panel_open', label: 'Abrir panel de sonido', emoji: 'if:lucide:music' },
      position: 1,
      expected: { action_data: { for: 'sound_panel_open' } },
    },
    {
      name: 'an entry without command or icon',
      entry: { actionType: 'open_url', label: 'Abrir URL', emoji: '' },
      position: 3,
      expected: { id: 'new-5', action_data: {}, emoji: '⭐', position: 3 },
    },
    {
      name: 'onto a tile: that tile\'s id and colour',
      entry: { actionType: 'media', label: 'Multimedia', emoji: 'if:lucide:play' },
      position: 0,
      expected: { id: 'b0', color: '#ef4444', action_type: 'media', action_data: {}, label: 'Multimedia', page_id: 'p1' },
    },
  ])('a catalogue drop: $name', ({ entry, position, expected }) => {
    expect(catalogProposal(entry, shown, position, 5)).toMatchObject(expected);
  });

  it.each([
    { name: 'a program with its icon', proposal: { label: 'Firefox', action_type: 'open_app', action_data: { target: 'f' }, image_path: 'https://i' }, expected: { emoji: 'if:lucide:rocket', image_mode: 'icon' } },
    { name: 'a link without icon', proposal: { label: 'Web', action_type: 'open_url', action_data: { target: 'https://w' }, image_path: null }, expected: { emoji: 'if:lucide:link', image_mode: 'cover' } },
  ])('a file or link drop: $name', ({ proposal, expected }) => {
    expect(droppedButton(proposal, 'p1', 7, 9)).toMatchObject({ ...expected, id: 'new-9', page_id: 'p1', position: 7, color: '#1e293b', label: proposal.label, image_path: proposal.image_path });
  });
});

describe('moveTile', () => {
  const shown = page('p1', [button('a', 0), button('b', 1), button('c', 2)]);
  const positions = (p: DeckPage) => Object.fromEntries(p.buttons.map((b) => [b.id, b.position]));
  it.each([
    { name: 'onto another tile: the two swap', id: 'a', target: 2, drawn: { a: 2, b: 1, c: 0 }, saves: [['a', 2], ['c', 0]] },
    { name: 'onto the add cell: to the end', id: 'a', target: 3, drawn: { a: 3, b: 1, c: 2 }, saves: [['a', 3]] },
  ])('$name', ({ id, target, drawn, saves }) => {
    const move = moveTile(shown, id, target);
    expect(move && positions(move.page)).toEqual(drawn);
    expect(move?.saves.map((b) => [b.id, b.position])).toEqual(saves);
    expect(positions(shown)).toEqual({ a: 0, b: 1, c: 2 });
  });
  it.each([
    { name: 'onto its own place', id: 'b', target: 1 },
    { name: 'an unknown tile', id: 'z', target: 0 },
  ])('does nothing $name', ({ id, target }) => {
    expect(moveTile(shown, id, target)).toBeNull();
  });
});

describe('fixed choices and texts', () => {
  it('templates: sizes, colours, counts and the OBS port', () => {
    expect(PAGE_TEMPLATES.map((t) => [t.label, t.icon, t.size.cols, t.size.rows, t.buttons.length, t.buttons[0].color])).toEqual([
      ['Discord', '💬', 3, 3, 9, '#5865f2'],
      ['OBS', '🎬', 4, 4, 12, '#302e31'],
      ['Sistema', '🛠', 3, 3, 9, '#1e293b'],
    ]);
    const obs = PAGE_TEMPLATES[1].buttons;
    expect(obs.every((b) => b.action_type === 'obs' && b.action_data.port === 4455)).toBe(true);
    expect(obs.slice(8).map((b) => b.action_data)).toEqual([1, 2, 3, 4].map((n) => ({ command: 'set_scene', scene: `Escena ${n}`, port: 4455 })));
    expect(PAGE_TEMPLATES[0].buttons.map((b) => b.action_data)).toContainEqual({ keys: [], for: 'screen_share_toggle' });
  });

  it.each([
    { text: templateQuestion(PAGE_TEMPLATES[1]), expected: '¿Dónde quieres poner los 12 botones de "OBS"?' },
    { text: deletePageQuestion('Juegos'), expected: '¿Borrar "Juegos" y todos sus botones? Esta acción no se puede deshacer.' },
  ])('$expected', ({ text, expected }) => {
    expect(text).toBe(expected);
  });

  it('palette, emoji and page icons', () => {
    expect([EDGE_PALETTE.length, EDGE_PALETTE[0], EDGE_PALETTE[15]]).toEqual([16, '#10b981', '#1e293b']);
    expect([PICKER_EMOJI.length, PICKER_EMOJI[0], PICKER_EMOJI[39]]).toEqual([40, '⭐', '📤']);
    expect([0, 5, 6, 8].map(pageIconOf)).toEqual(['if:lucide:layout-grid', 'if:lucide:app-window', 'if:lucide:layout-grid', 'if:lucide:table-2']);
  });
});
