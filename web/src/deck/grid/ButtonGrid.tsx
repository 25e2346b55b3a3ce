// A page of buttons as an automatic grid of tiles, with the add cell, drag sources and drop targets.
import { useDraggable, useDroppable } from '@dnd-kit/core';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type DragEvent, type ReactNode } from 'react';
import { AutoGrid, type AutoGridCell } from './AutoGrid';
import { ButtonTile, type TileHint } from './ButtonTile';
import type { DeckButton, DeckPage, RunState } from '../deckTypes';
import { computeGridLayout, MAIN_GRID_BOUNDS, type GridBounds } from './gridLayout';
import { stateKeyOf } from '../stateKeyOf';
import { useTileLook, type TileLooks } from './tileLooks';
import { useElementSize } from '../../ui/useElementSize';

export const APPEAR_STEP_MS = 22;
const DRAG_LAYER = 20;
const DRAG_OPACITY = 0.35;

// Kinds of outside data that can become a button: files, links and dragged text.
const DROPPABLE_TYPES = ['Files', 'text/uri-list', 'text/plain', 'text/x-moz-url'];

export function dropCellId(position: number): string {
  return `cell-${position}`;
}

export function sortedButtons(page: DeckPage): DeckButton[] {
  return [...page.buttons].sort((a, b) => a.position - b.position);
}

// The add cell always takes the place after the last button, whatever gaps the positions have.
export function nextFreePosition(sorted: readonly DeckButton[]): number {
  return sorted.length === 0 ? 0 : sorted[sorted.length - 1].position + 1;
}

export interface ButtonGridProps<Dropped = unknown> {
  page: DeckPage;
  editMode: boolean;
  selectedId?: string | null;
  // The pressed tile and the run indicators: each tile follows its own.
  looks?: TileLooks;
  runStates?: Readonly<Record<string, RunState>>;
  onTileClick?: (button: DeckButton | null, position: number) => void;
  onTileSizeChange?: (tile: number) => void;
  onExternalDrop?: (position: number, item: Dropped) => void;
  // Classifies outside drag data into an item that can become a button, or nothing.
  readDrop?: (data: DataTransfer) => Dropped | null | undefined;
  creatingPosition?: number | null;
  bounds?: GridBounds;
  compact?: boolean;
  // Hotkeys of this PC as shown on key caps, by button id.
  hotkeyLabels?: Readonly<Record<string, string>>;
  // Volume buttons outside edit mode are faders; the page that owns the volume control draws them.
  renderVolumeTile?: (button: DeckButton, appearDelay: number) => ReactNode;
}

export function ButtonGrid<Dropped = unknown>(props: ButtonGridProps<Dropped>) {
  const {
    page,
    editMode,
    selectedId = null,
    looks,
    runStates = {},
    onTileClick,
    onTileSizeChange,
    onExternalDrop,
    readDrop,
    creatingPosition = null,
    bounds = MAIN_GRID_BOUNDS,
    compact = false,
    hotkeyLabels = {},
    renderVolumeTile,
  } = props;
  const [area, setArea] = useState<HTMLDivElement | null>(null);
  const { width, height } = useElementSize(area);
  const [dragHover, setDragHover] = useState(false);

  const sorted = useMemo(() => sortedButtons(page), [page]);
  const nextPosition = nextFreePosition(sorted);
  const creating = creatingPosition !== null;
  const hint: TileHint = creating ? 'creating' : dragHover ? 'drop' : null;
  const showAdd = editMode || dragHover || creating;
  const layout = computeGridLayout(sorted.length + (showAdd ? 1 : 0), width, height, bounds);

  // Callers pass fresh callbacks on every render; only a new side is news to them, and the tiles keep one
  // click handler for good, so that a render of the grid redraws only the tiles whose own props changed.
  const reportSize = useRef(onTileSizeChange);
  const click = useRef(onTileClick);
  useLayoutEffect(() => {
    reportSize.current = onTileSizeChange;
    click.current = onTileClick;
  });
  const onClick = useCallback((button: DeckButton | null, position: number) => click.current?.(button, position), []);
  const measured = width > 0;
  useEffect(() => {
    if (measured) reportSize.current?.(layout.tile);
  }, [layout.tile, measured]);

  const acceptsExternal = onExternalDrop !== undefined && readDrop !== undefined;
  const carriesDroppable = (e: DragEvent) => DROPPABLE_TYPES.some((t) => e.dataTransfer.types.includes(t));

  const onDragOver = useCallback(
    (e: DragEvent<HTMLDivElement>) => {
      if (!acceptsExternal || !carriesDroppable(e)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = creating ? 'none' : 'copy';
      if (!creating) setDragHover(true);
    },
    [acceptsExternal, creating],
  );
  const onDragLeave = useCallback((e: DragEvent<HTMLDivElement>) => {
    const to = e.relatedTarget;
    if (!(to instanceof Node) || !e.currentTarget.contains(to)) setDragHover(false);
  }, []);
  const onDrop = useCallback(
    (e: DragEvent<HTMLDivElement>) => {
      if (!acceptsExternal || !carriesDroppable(e)) return;
      e.preventDefault();
      setDragHover(false);
      if (creating) return;
      const item = readDrop(e.dataTransfer);
      if (item !== null && item !== undefined) onExternalDrop(nextPosition, item);
    },
    [acceptsExternal, creating, readDrop, onExternalDrop, nextPosition],
  );

  const cells: AutoGridCell[] = sorted.map((button, order) => {
    const appearDelay = order * APPEAR_STEP_MS;
    const node =
      button.action_type === 'volume_set' && !editMode && renderVolumeTile ? (
        renderVolumeTile(button, appearDelay)
      ) : (
        <GridTile
          button={button}
          position={button.position}
          editMode={editMode}
          selected={button.id === selectedId}
          looks={looks}
          runState={runStates[stateKeyOf(button)] ?? 'off'}
          appearDelay={appearDelay}
          hotkeyLabel={hotkeyLabels[button.id] ?? null}
          onClick={onClick}
        />
      );
    return { key: button.id, node };
  });
  if (showAdd) {
    cells.push({
      key: `add-${page.id}`,
      node: (
        <GridTile
          button={null}
          position={nextPosition}
          editMode={editMode}
          appearDelay={sorted.length * APPEAR_STEP_MS}
          hint={hint}
          onClick={onClick}
        />
      ),
    });
  }

  const className = ['grid-area', compact && 'grid-area-compact', !layout.fits && 'grid-area-scroll']
    .filter(Boolean)
    .join(' ');
  return (
    <div ref={setArea} className={className} onDragOver={onDragOver} onDragLeave={onDragLeave} onDrop={onDrop}>
      {width > 0 && <AutoGrid width={width} height={height} layout={layout} gap={bounds.gap} cells={cells} />}
    </div>
  );
}

interface GridTileProps {
  button: DeckButton | null;
  position: number;
  editMode: boolean;
  selected?: boolean;
  looks?: TileLooks;
  runState?: RunState;
  appearDelay: number;
  hint?: TileHint;
  hotkeyLabel?: string | null;
  onClick?: (button: DeckButton | null, position: number) => void;
}

// A tile is a drop target under its position and, in edit mode, draggable under its button id. Its props are
// plain values and one lasting handler, so a tile redraws only when something of its own changed.
const GridTile = memo(function GridTile({ button, position, editMode, looks, ...tile }: GridTileProps) {
  const { pressing, led } = useTileLook(button ? looks : undefined, button?.id ?? '');
  const draggable = useDraggable({
    id: button?.id ?? `add-${position}`,
    data: { button, position },
    disabled: !editMode || button === null,
  });
  const droppable = useDroppable({ id: dropCellId(position), data: { position }, disabled: !editMode });
  const { setNodeRef: setDragRef } = draggable;
  const { setNodeRef: setDropRef } = droppable;
  const ref = useCallback(
    (el: HTMLDivElement | null) => {
      setDragRef(el);
      setDropRef(el);
    },
    [setDragRef, setDropRef],
  );

  const canDrag = editMode && button !== null;
  const t = draggable.transform;
  const dragStyle: CSSProperties | undefined =
    canDrag && draggable.isDragging
      ? {
          transform: `translate3d(${t?.x ?? 0}px, ${t?.y ?? 0}px, 0) scale(1.08)`,
          zIndex: DRAG_LAYER,
          opacity: DRAG_OPACITY,
        }
      : undefined;

  return (
    <ButtonTile
      {...(canDrag ? { ...draggable.attributes, ...draggable.listeners } : {})}
      {...tile}
      pressing={pressing}
      ledState={led}
      ref={ref}
      button={button}
      position={position}
      editMode={editMode}
      dragging={canDrag && draggable.isDragging}
      dropTarget={droppable.isOver}
      style={dragStyle}
    />
  );
});
