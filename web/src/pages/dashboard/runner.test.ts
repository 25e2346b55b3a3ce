import { describe, expect, it } from 'vitest';
import type { DeckButton, DeckPage } from '../../deck/deckTypes';
import { foregroundStep, isOwnProgram, parseSmartProfiles, type SmartProfileConfig } from '../../smartProfiles/smartProfiles';
import { monitorTargets, pressStateKey } from './useDesktopRunner';

const CONFIG: SmartProfileConfig = {
  enabled: true,
  defaultPageId: 'A',
  rules: [
    { process: 'Chrome.exe', pageId: 'B' },
    { process: 'gimp', pageId: 'gone' },
    { process: 'code', pageId: 'B' },
  ],
};
const TOP = ['A', 'B'];

describe('foregroundStep', () => {
  it.each([
    { name: 'our own window, Windows spelling with spaces', payload: 'Velmoran.exe ', active: 'B', step: { kind: 'ignore' } },
    { name: 'our own window, this desktop’s spelling', payload: 'velmoran', active: 'B', step: { kind: 'ignore' } },
    { name: 'an empty name', payload: '   ', active: 'B', step: { kind: 'ignore' } },
    { name: 'not a text', payload: 42, active: 'B', step: { kind: 'ignore' } },
    { name: 'a mapped program', payload: 'chrome.exe', active: 'A', step: { kind: 'show', pageId: 'B' } },
    { name: 'a mapped program without ".exe"', payload: ' CHROME', active: 'A', step: { kind: 'show', pageId: 'B' } },
    { name: 'a mapped program already shown', payload: 'code', active: 'B', step: { kind: 'show', pageId: null } },
    { name: 'a rule to a page that is gone', payload: 'gimp', active: 'B', step: { kind: 'later', pageId: 'A' } },
    { name: 'a program without a rule', payload: 'notepad.exe', active: 'B', step: { kind: 'later', pageId: 'A' } },
    { name: 'a program without a rule on the default page', payload: 'notepad.exe', active: 'A', step: { kind: 'later', pageId: null } },
  ])('$name', ({ payload, active, step }) => {
    expect(foregroundStep(payload, CONFIG, TOP, active)).toStrictEqual(step);
  });

  it('has no default page to go back to when none is set or it is not a top-level page', () => {
    expect(foregroundStep('notepad', { ...CONFIG, defaultPageId: null }, TOP, 'B')).toStrictEqual({ kind: 'later', pageId: null });
    expect(foregroundStep('notepad', { ...CONFIG, defaultPageId: 'folder' }, TOP, 'B')).toStrictEqual({ kind: 'later', pageId: null });
  });

  it.each(['velmoran.exe', 'VELMORAN', ' velmoran.EXE '])('%s is this program', (name) => {
    expect(isOwnProgram(name)).toBe(true);
  });
});

describe('parseSmartProfiles', () => {
  const DEFAULT = { enabled: false, defaultPageId: null, rules: [] };
  it.each([
    { name: 'nothing stored', text: null, config: DEFAULT },
    { name: 'unreadable text', text: '{nope', config: DEFAULT },
    { name: 'a list', text: '[1]', config: DEFAULT },
    {
      name: 'loose values',
      text: JSON.stringify({ enabled: 'yes', defaultPageId: 7, rules: [{ process: ' ', pageId: 'A' }, { process: 'x', pageId: 3 }, 'y', { process: 'obs', pageId: 'B', extra: 1 }] }),
      config: { enabled: false, defaultPageId: null, rules: [{ process: 'obs', pageId: 'B' }] },
    },
    { name: 'a full configuration', text: JSON.stringify(CONFIG), config: CONFIG },
  ])('$name', ({ text, config }) => {
    expect(parseSmartProfiles(text)).toStrictEqual(config);
  });
});

function button(id: string, position: number, action_type: string, state_key: string | null = null): DeckButton {
  return {
    id,
    page_id: 'p',
    label: `L${id}`,
    emoji: '',
    color: '#1e293b',
    action_type,
    action_data: { path: `/bin/${id}` },
    position,
    image_path: null,
    image_mode: 'cover',
    state_key,
  };
}

function page(id: string, buttons: DeckButton[], is_folder_page = false): DeckPage {
  return { id, deck_id: 'd', name: id, cols: 3, rows: 3, is_folder_page, buttons };
}

describe('monitorTargets', () => {
  it('lists the program buttons of every page, folders included, in page and button order', () => {
    const pages = [
      page('p1', [button('b', 1, 'open_app'), button('m', 0, 'media'), button('a', 0, 'open_app', 'gimp')]),
      page('f', [button('c', 0, 'open_app', '')], true),
    ];
    expect(monitorTargets(pages)).toStrictEqual([
      { key: 'gimp', label: 'La', action_data: { path: '/bin/a' } },
      { key: 'b', label: 'Lb', action_data: { path: '/bin/b' } },
      { key: 'c', label: 'Lc', action_data: { path: '/bin/c' } },
    ]);
  });
});

describe('pressStateKey', () => {
  it.each([
    { name: 'a program with a key', button: button('a', 0, 'open_app', 'gimp'), key: 'gimp' },
    { name: 'a program without a key', button: button('a', 0, 'open_app'), key: 'a' },
    { name: 'a program with an empty key', button: button('a', 0, 'open_app', ''), key: 'a' },
    { name: 'a media button', button: button('m', 0, 'media', 'k'), key: null },
  ])('$name', ({ button: b, key }) => {
    expect(pressStateKey(b)).toBe(key);
  });
});
