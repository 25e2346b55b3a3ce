import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BRAND_COLOR_KEY_PREFIX, clearBrandColorMemory } from './brandColor';
import { ButtonTile, type ButtonTileProps } from './ButtonTile';
import type { DeckButton } from '../deckTypes';
import { IconGlyph } from '../../icons/IconGlyph';
import { testButton } from '../testButtons';

afterEach(cleanup);
beforeEach(() => {
  localStorage.clear();
  clearBrandColorMemory();
});

function tile(button: DeckButton | null, props: Partial<ButtonTileProps> = {}) {
  const { container } = render(<ButtonTile button={button} editMode={false} position={0} {...props} />);
  return container.firstElementChild as HTMLElement;
}

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

describe('text from the account is never markup', () => {
  it.each([
    ['icon text', { emoji: HOSTILE }],
    ['label', { label: HOSTILE }],
    ['icon-like id', { emoji: `if:lucide:${HOSTILE}` }],
    ['emoji with markup after an icon id', { emoji: `if:lucide:mic"><img src=x>` }],
  ])('%s renders literally', (_what, fields) => {
    const el = tile(testButton({ label: '', ...fields }));
    expect(el.querySelector('img')).toBeNull();
    expect(el.querySelector('svg')).toBeNull();
    expect(el.textContent).toContain('<img src=x');
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it('IconGlyph draws bundled icons and nothing for any other text', () => {
    const { container } = render(
      <>
        <IconGlyph id="if:lucide:mic" className="a" />
        <IconGlyph id="if:brands:discord" className="b" />
        <IconGlyph id={HOSTILE} className="c" />
        <IconGlyph id="if:lucide:no-such-icon" className="d" />
      </>,
    );
    expect(container.querySelector('span.a > svg')).not.toBeNull();
    expect(container.querySelector('span.b > svg')).not.toBeNull();
    expect(container.querySelector('.c')).toBeNull();
    expect(container.querySelector('.d')).toBeNull();
  });
});

describe('tile looks', () => {
  const mute = { action_type: 'discord_action', action_data: { command: 'mute_toggle' } };
  const deafen = { action_type: 'discord_action', action_data: { command: 'deafen_toggle' } };
  it.each<[string, Partial<DeckButton>, Partial<ButtonTileProps>, string[], string | null]>([
    ['no colour', { color: '' }, {}, ['tile', 'tile-neutral'], null],
    ['default colour is no colour', { color: '#1e293b' }, {}, ['tile-neutral'], null],
    ['default colour in capitals is no colour', { color: '#1E293B' }, {}, ['tile-neutral'], null],
    ['own colour', { color: '#3b82f6' }, {}, [], null],
    ['executing', {}, { ledState: 'executing' }, ['tile-executing'], null],
    ['success', {}, { ledState: 'success' }, ['tile-success'], null],
    ['error', {}, { ledState: 'error' }, ['tile-error'], null],
    ['edit mode jiggles', {}, { editMode: true }, ['jiggle'], null],
    ['selected does not jiggle', {}, { editMode: true, selected: true }, ['selected'], null],
    ['dragged does not jiggle', {}, { editMode: true, dragging: true }, ['dragging'], null],
    ['pressing', {}, { pressing: true }, ['pressing'], null],
    ['drop target', {}, { dropTarget: true }, ['drop-target'], null],
    ['program off', { action_type: 'open_app' }, {}, [], 'off'],
    ['program launching', { action_type: 'open_app' }, { runState: 'launching' }, [], 'launching'],
    ['program running', { action_type: 'open_app' }, { runState: 'running' }, [], 'running'],
    // The hub reports "off" while muted or deafened.
    ['mute toggle muted', mute, { runState: 'off' }, ['tile-discord-muted'], 'muted'],
    ['mute toggle live', mute, { runState: 'running' }, [], 'unmuted'],
    ['deafen toggle deafened', deafen, { runState: 'launching' }, ['tile-discord-muted'], 'muted'],
    ['other Discord command has no indicator', { action_type: 'discord_action', action_data: { command: 'leave_call' } }, {}, [], null],
  ])('%s', (_name, fields, props, expectedClasses, run) => {
    // Coloured unless the row says otherwise, so that only the row's own classes appear.
    const el = tile(testButton({ color: '#3b82f6', ...fields }), props);
    for (const c of expectedClasses) expect(el.classList).toContain(c);
    const all = ['jiggle', 'selected', 'pressing', 'tile-executing', 'tile-success', 'tile-error', 'tile-discord-muted', 'tile-neutral', 'dragging', 'drop-target'];
    for (const c of all.filter((c) => !expectedClasses.includes(c))) expect(el.classList).not.toContain(c);
    expect(el.querySelector('.tile-run')?.getAttribute('data-state') ?? null).toBe(run);
  });

  it.each([
    ['muted mic', 'mute_toggle', 'off', 'if:lucide:mic-off', true],
    ['live mic', 'mute_toggle', 'running', 'if:lucide:mic', false],
    ['deafened', 'deafen_toggle', 'off', 'if:lucide:headphone-off', true],
    ['hearing', 'deafen_toggle', 'running', 'if:lucide:headphones', false],
  ] as const)('Discord toggle, %s', (_name, command, runState, icon, muted) => {
    const el = tile(testButton({ action_type: 'discord_action', action_data: { command }, emoji: '⭐' }), { runState });
    const { container } = render(<IconGlyph id={icon} />);
    expect(el.querySelector('.tile-icon')?.innerHTML).toBe(container.firstElementChild?.innerHTML);
    expect(el.querySelector('.tile-icon')?.classList.contains('tile-icon-muted')).toBe(muted);
    expect(getComputedStyle(el).getPropertyValue('--tile-color')).toBe(muted ? '#ef4444' : '');
  });

  it.each([
    ['emoji in the map becomes its icon', { emoji: '🎙️' }, 'svg', null],
    ['icon id', { emoji: 'if:brands:discord' }, 'svg', null],
    ['other emoji stays text', { emoji: '💬' }, null, '💬'],
    ['unknown icon id draws nothing', { emoji: 'if:lucide:no-such-icon' }, null, null],
    ['icon-mode image replaces the icon', { emoji: '🎙️', image_path: 'https://img.test/logo.png', image_mode: 'icon' as const }, 'img.tile-image-icon', null],
    ['cover image fills the tile and keeps the icon', { emoji: '🎙️', image_path: 'https://img.test/bg.png' }, 'img.tile-cover', null],
  ])('%s', (_name, fields, selector, text) => {
    const el = tile(testButton({ label: '', ...fields }));
    if (selector) expect(el.querySelector(selector)).not.toBeNull();
    expect(el.querySelector('.tile-emoji')?.textContent ?? null).toBe(text);
  });

  it('a default-coloured button with a logo takes the logo colour for its edge line', () => {
    localStorage.setItem(`${BRAND_COLOR_KEY_PREFIX}https://img.test/logo.png`, '#1db954');
    const el = tile(testButton({ color: '#1E293B', image_path: 'https://img.test/logo.png', image_mode: 'icon' }));
    expect(getComputedStyle(el).getPropertyValue('--tile-color')).toBe('#1db954');
    expect(el.classList).not.toContain('tile-neutral');
  });

  it('a logo known to have no colour leaves the tile neutral without loading the image again', () => {
    localStorage.setItem(`${BRAND_COLOR_KEY_PREFIX}https://img.test/grey.png`, 'none');
    const loads = vi.spyOn(window, 'Image');
    const el = tile(testButton({ image_path: 'https://img.test/grey.png', image_mode: 'icon' }));
    expect(el.classList).toContain('tile-neutral');
    expect(loads).not.toHaveBeenCalled();
    loads.mockRestore();
  });

  it('shows the label and the hotkey badge', () => {
    tile(testButton({ label: 'Grabar' }), { hotkeyLabel: 'Ctrl+Mayús+K' });
    expect(screen.getByText('Grabar')).toHaveProperty('className', 'tile-label');
    expect(screen.getByText('Ctrl+Mayús+K')).toHaveProperty('className', 'tile-hotkey');
  });
});

describe('clicks', () => {
  it('a button reports itself and its position', () => {
    const onClick = vi.fn();
    const button = testButton({ label: 'Grabar', position: 4 });
    tile(button, { position: 4, onClick });
    fireEvent.click(screen.getByRole('button', { name: /Grabar/ }));
    fireEvent.keyDown(screen.getByRole('button', { name: /Grabar/ }), { key: 'Enter' });
    expect(onClick.mock.calls).toEqual([
      [button, 4],
      [button, 4],
    ]);
  });

  it.each([
    ['edit mode', { editMode: true }, 'Añadir acción', true],
    ['drop hint', { editMode: true, hint: 'drop' as const }, 'Suelta para crear', false],
    ['creating', { editMode: true, hint: 'creating' as const }, 'Creando…', false],
    ['outside edit mode', {}, '', false],
  ])('the add cell in %s', (_name, props, text, clickable) => {
    const onClick = vi.fn();
    const el = tile(null, { position: 8, onClick, ...props });
    expect(el.classList).toContain('empty');
    expect(el.textContent).toBe(text);
    expect(el.getAttribute('role')).toBe(clickable ? 'button' : null);
    fireEvent.click(el);
    expect(onClick.mock.calls).toEqual(clickable ? [[null, 8]] : []);
  });
});
