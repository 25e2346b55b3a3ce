// One button drawn as a keycap: edge line, image or icon, label, hotkey badge and run indicator.
import type { HTMLAttributes, KeyboardEvent, Ref } from 'react';
import type { DeckButton, LedState, RunState } from '../deckTypes';
import { emojiToIcon } from '../../icons/emojiIcons';
import { IconGlyph } from '../../icons/IconGlyph';
import { isIconId } from '../../icons/iconIds';
import { effectiveTileColor } from './tileColor';
import { useBrandColor } from './useBrandColor';
import { customPropertyClass } from '../../ui/customPropertyClass';
import { styleText, useStyleAttribute, type StyleValues } from '../../ui/useStyleAttribute';
import './tiles.css';

export type TileHint = 'drop' | 'creating' | null;

export const ADD_TILE_TEXT = 'Añadir acción';
export const DROP_HINT_TEXT = 'Suelta para crear';
export const CREATING_TEXT = 'Creando…';

const MUTED_COLOR = '#ef4444';

export interface ButtonTileProps extends Omit<HTMLAttributes<HTMLDivElement>, 'onClick'> {
  // Nothing for the add cell.
  button: DeckButton | null;
  editMode: boolean;
  selected?: boolean;
  pressing?: boolean;
  ledState?: LedState;
  runState?: RunState;
  appearDelay?: number;
  dragging?: boolean;
  dropTarget?: boolean;
  hint?: TileHint;
  // The hotkey as shown on a key cap, or nothing when the button has none.
  hotkeyLabel?: string | null;
  position: number;
  onClick?: (button: DeckButton | null, position: number) => void;
  ref?: Ref<HTMLDivElement>;
}

type DiscordToggle = 'mute' | 'deafen' | null;

function discordToggleOf(button: DeckButton): DiscordToggle {
  if (button.action_type !== 'discord_action') return null;
  const command = button.action_data['command'];
  if (command === 'mute_toggle') return 'mute';
  if (command === 'deafen_toggle') return 'deafen';
  return null;
}

function classes(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}

function activateOnKey(e: KeyboardEvent<HTMLDivElement>, activate: () => void) {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    activate();
  }
}

export function ButtonTile(props: ButtonTileProps) {
  const {
    button,
    editMode,
    selected = false,
    pressing = false,
    ledState = 'idle',
    runState = 'off',
    appearDelay = 0,
    dragging = false,
    dropTarget = false,
    hint = null,
    hotkeyLabel = null,
    position,
    onClick,
    ref,
    className,
    style,
    ...rest
  } = props;
  const logo = button !== null && button.image_mode === 'icon' ? button.image_path : null;
  const brandColor = useBrandColor(logo);
  const toggle = button !== null ? discordToggleOf(button) : null;
  // The hub reports a Discord toggle as "off" while muted or deafened.
  const muted = toggle !== null && runState !== 'running';
  const colour = button === null ? null : muted ? MUTED_COLOR : effectiveTileColor(button.color, brandColor);
  const styled = useStyleAttribute<HTMLDivElement>(styleText({ animationDelay: `${appearDelay}ms`, ...(style as StyleValues | undefined) }), ref);

  if (button === null) return <AddTile {...{ editMode, hint, dropTarget, position, onClick, className, rest }} ref={styled} />;

  const showsRun = button.action_type === 'open_app' || toggle !== null;
  const runLook = toggle !== null ? (muted ? 'muted' : 'unmuted') : runState;
  const activate = () => onClick?.(button, position);

  return (
    <div
      {...rest}
      ref={styled}
      role="button"
      tabIndex={0}
      data-position={position}
      className={classes(
        'tile',
        editMode && !selected && !dragging && 'jiggle',
        selected && 'selected',
        pressing && 'pressing',
        ledState === 'executing' && 'tile-executing',
        ledState === 'success' && 'tile-success',
        ledState === 'error' && 'tile-error',
        muted && 'tile-discord-muted',
        colour === null && 'tile-neutral',
        dragging && 'dragging',
        dropTarget && 'drop-target',
        customPropertyClass({ '--tile-color': colour }),
        className,
      )}
      onClick={activate}
      onKeyDown={(e) => {
        // The drag library's keyboard listener arrives in the rest props and must keep working.
        rest.onKeyDown?.(e);
        if (!e.defaultPrevented) activateOnKey(e, activate);
      }}
    >
      <span className="tile-edge" aria-hidden="true" />
      {button.image_path && button.image_mode === 'cover' && (
        <img className="tile-cover" src={button.image_path} alt="" draggable={false} />
      )}
      <TileIcon button={button} toggle={toggle} muted={muted} />
      {button.label !== '' && <span className="tile-label">{button.label}</span>}
      {hotkeyLabel && <span className="tile-hotkey">{hotkeyLabel}</span>}
      {showsRun && <span className="tile-run" data-state={runLook} aria-hidden="true" />}
    </div>
  );
}

function TileIcon({ button, toggle, muted }: { button: DeckButton; toggle: DiscordToggle; muted: boolean }) {
  if (button.image_path && button.image_mode === 'icon') {
    return <img className="tile-image-icon" src={button.image_path} alt="" draggable={false} />;
  }
  if (toggle !== null) {
    const name = toggle === 'mute' ? (muted ? 'mic-off' : 'mic') : muted ? 'headphone-off' : 'headphones';
    return <IconGlyph id={`if:lucide:${name}`} className={classes('tile-icon', muted && 'tile-icon-muted')} />;
  }
  const icon = emojiToIcon(button.emoji);
  if (isIconId(icon)) return <IconGlyph id={icon} className="tile-icon" />;
  // Anything else from the account is shown as text, never as markup.
  return button.emoji !== '' ? <span className="tile-emoji">{button.emoji}</span> : null;
}

interface AddTileProps {
  editMode: boolean;
  hint: TileHint;
  dropTarget: boolean;
  position: number;
  onClick?: (button: DeckButton | null, position: number) => void;
  ref?: Ref<HTMLDivElement>;
  className?: string;
  rest: HTMLAttributes<HTMLDivElement>;
}

function AddTile({ editMode, hint, dropTarget, position, onClick, ref, className, rest }: AddTileProps) {
  const activate = () => onClick?.(null, position);
  const interactive = editMode && hint === null;
  let content = null;
  if (hint === 'creating') content = <span className="tile-hint">{CREATING_TEXT}</span>;
  else if (hint === 'drop') content = <span className="tile-hint">{DROP_HINT_TEXT}</span>;
  else if (editMode) {
    content = (
      <>
        <IconGlyph id="if:lucide:plus" className="tile-add-icon" />
        <span className="tile-hint">{ADD_TILE_TEXT}</span>
      </>
    );
  }
  return (
    <div
      {...rest}
      ref={ref}
      data-position={position}
      className={classes(
        'tile',
        'empty',
        (dropTarget || hint === 'drop') && 'drop-target',
        hint === 'creating' && 'tile-creating',
        className,
      )}
      {...(interactive
        ? { role: 'button', tabIndex: 0, onClick: activate, onKeyDown: (e: KeyboardEvent<HTMLDivElement>) => activateOnKey(e, activate) }
        : {})}
    >
      {content}
    </div>
  );
}
