import { describe, expect, it } from 'vitest';
import type { DeckButton } from '../../deck/deckTypes';
import { trayTap } from './trayPress';

function button(action_type: string, action_data: Record<string, unknown> = {}, state_key: string | null = null): DeckButton {
  return {
    id: 'b1',
    page_id: 'p1',
    label: 'x',
    emoji: '',
    color: '#000',
    action_type,
    action_data,
    position: 0,
    image_path: null,
    image_mode: 'icon',
    state_key,
  };
}

const run = (actionType: string, actionData: Record<string, unknown>, stateKey: string | null) => ({
  kind: 'run',
  args: { actionType, actionData, stateKey, buttonId: 'b1' },
});

describe('trayTap', () => {
  it.each([
    ['an empty cell', null, { kind: 'none' }],
    ['action none', button('none'), { kind: 'none' }],
    ['a folder with a target', button('folder', { target_page_id: 'p9' }), { kind: 'folder', pageId: 'p9' }],
    ['a folder without a target', button('folder', {}), { kind: 'none' }],
    ['a folder whose target is not a text', button('folder', { target_page_id: 9 }), { kind: 'none' }],
    ['open_app with its state key', button('open_app', { path: '/usr/bin/x' }, 'k7'), run('open_app', { path: '/usr/bin/x' }, 'k7')],
    ['open_app without state key', button('open_app', { path: 'x' }), run('open_app', { path: 'x' }, 'b1')],
    ['open_app with an empty state key', button('open_app', { path: 'x' }, ''), run('open_app', { path: 'x' }, 'b1')],
    ['media, whatever its state key', button('media', { command: 'play_pause' }, 'k7'), run('media', { command: 'play_pause' }, null)],
    ['typing text', button('type_text', { text: 'hola' }), run('type_text', { text: 'hola' }, null)],
  ])('%s', (_title, b, expected) => {
    expect(trayTap(b)).toEqual(expected);
  });
});
