// A page of buttons as an automatic grid of tiles, with the add cell, drag sources and drop targets.
import { useDraggable, useDroppable } from '@dnd-kit/core';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type DragEvent, type ReactNode } from 'react';
import { AutoGrid, type AutoGridCell } from './AutoGrid';
import { ButtonTile, type TileHint } from './ButtonTile';
import type { DeckButton, DeckPage, LedState, RunState } from '../deckTypes';
import { computeGridLayout, MAIN_GRID_BOUNDS, type GridBounds } from './gridLayout';
import { stateKeyOf } from '../stateKeyOf';
import { useElementSize } from '../../ui/useElementSize';

export const APPEAR_STEP_MS = 22;
const DRAG_LAYER = 20;
const DRAG_OPACITY = 0.35;

// Kinds of outside data that can become a button: files, links and dragged text.
const DROPPABLE_TYPES = ['Files', 'text/uri-list', 'text/plain', 'text/x-moz-url'];

export function dropCellId(position: number): string {
  return `cell-${position}`;
}

// Cells keep their elements when another page is shown: the cell at each place takes the button of the new
// page there. Made anew, every tile of every page shown left memory behind in WebKit's web process for as
// long as the window lived (some 20 KiB a tile: an hour of switching pages grew it by hundreds of MiB).
// Within one page a cell follows its button, so the tile of a moved button still slides to its new place.
function useCellKeys(pageId: string, ids: readonly string[]): string[] {
  const memory = useRef({ pageId, order: [] as string[], keyOf: new Map<string, string>(), made: 0 });
  const m = memory.current;
  const fresh = () => `cell-key-${m.made++}`;
  const keys = m.pageId === pageId ? ids.map((id) => m.keyOf.get(id) ?? fresh()) : ids.map((_, i) => m.order[i] ?? fresh());
  m.pageId = pageId;
  m.order = keys;
  m.keyOf = new Map(ids.map((id, i) => [id, keys[i]]));
  return keys;
}

// A tile kept from the last page plays its appearance again, as a new one would.
function replayAppearance(area: HTMLElement): void {
  const tiles = [...area.querySelectorAll<HTMLElement>('.tile')];
  for (const tile of tiles) tile.style.animationName = 'none';
  void area.offsetWidth; // the styles must see the animations gone before they come back
  for (const tile of tiles) tile.style.animationName = '';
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
  pressingId?: string | null;
  ledStates?: Readonly<Record<string, LedState>>;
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
    pressingId = null,
    ledStates = {},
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
  const cellKeys = useCellKeys(
    page.id,
    sorted.map((b) => b.id),
  );
  const shownPage = useRef(page.id);
  useLayoutEffect(() => {
    if (shownPage.current === page.id) return;
    shownPage.current = page.id;
    if (area !== null) replayAppearance(area);
  }, [page.id, area]);
  const nextPosition = nextFreePosition(sorted);
  const creating = creatingPosition !== null;
  const hint: TileHint = creating ? 'creating' : dragHover ? 'drop' : null;
  const showAdd = editMode || dragHover || creating;
  const layout = computeGridLayout(sorted.length + (showAdd ? 1 : 0), width, height, bounds);

  // Callers pass a fresh callback on every render; only a new side is news to them.
  const reportSize = useRef(onTileSizeChange);
  useLayoutEffect(() => {
    reportSize.current = onTileSizeChange;
  });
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
          pressing={button.id === pressingId}
          ledState={ledStates[button.id] ?? 'idle'}
          runState={runStates[stateKeyOf(button)] ?? 'off'}
          appearDelay={appearDelay}
          hotkeyLabel={hotkeyLabels[button.id] ?? null}
          onClick={onTileClick}
        />
      );
    return { key: cellKeys[order], node };
  });
  if (showAdd) {
    cells.push({
      key: 'add',
      node: (
        <GridTile
          button={null}
          position={nextPosition}
          editMode={editMode}
          appearDelay={sorted.length * APPEAR_STEP_MS}
          hint={hint}
          onClick={onTileClick}
        />
      ),
    });
  }

  const className = ['grid-area', compact && 'grid-area-compact', !layout.fits && 'grid-area-scroll']
    .filter(Boolean)
    .join(' ');
  return (
    <div ref={setArea} className={className} onDragOver={onDragOver} onDragLeave={onDragLeave} onDrop={onDrop}>
      {width > 0 && <AutoGrid layout={layout} gap={bounds.gap} cells={cells} generation={page.id} />}
    </div>
  );
}

interface GridTileProps {
  button: DeckButton | null;
  position: number;
  editMode: boolean;
  selected?: boolean;
  pressing?: boolean;
  ledState?: LedState;
  runState?: RunState;
  appearDelay: number;
  hint?: TileHint;
  hotkeyLabel?: string | null;
  onClick?: (button: DeckButton | null, position: number) => void;
}

// A tile is a drop target under its position and, in edit mode, draggable under its button id.
function GridTile({ button, position, editMode, ...tile }: GridTileProps) {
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
      ref={ref}
      button={button}
      position={position}
      editMode={editMode}
      dragging={canDrag && draggable.isDragging}
      dropTarget={droppable.isOver}
      style={dragStyle}
    />
  );
}
