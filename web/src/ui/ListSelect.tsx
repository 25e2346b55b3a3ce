// A drop-down list drawn by the page, used where a native list may outgrow the window: the open list stays
// inside the window (below the field, or above it when there is more room there) and scrolls within it.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import './listSelect.css';

export interface ListOption {
  value: string;
  label: string;
}

export interface ListSelectProps {
  labelledBy: string;
  value: string;
  options: ListOption[];
  onChange: (value: string) => void;
}

// Room kept between the open list and the window's edge.
const EDGE_GAP = 8;

function placeList(field: DOMRect, listHeight: number): CSSProperties {
  const below = window.innerHeight - field.bottom - EDGE_GAP;
  const above = field.top - EDGE_GAP;
  const downward = listHeight <= below || below >= above;
  const room = Math.max(0, downward ? below : above);
  const height = Math.min(listHeight, room);
  return {
    left: field.left,
    width: field.width,
    top: downward ? field.bottom : field.top - height,
    maxHeight: room,
  };
}

export function ListSelect({ labelledBy, value, options, onChange }: ListSelectProps) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<CSSProperties>({ visibility: 'hidden' });
  const field = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const chosen = Math.max(0, options.findIndex((o) => o.value === value));
  const listId = `${labelledBy}-list`;

  useLayoutEffect(() => {
    if (!open || !field.current || !list.current) return;
    setPlace(placeList(field.current.getBoundingClientRect(), list.current.scrollHeight));
  }, [open, options.length]);

  useEffect(() => {
    if (open) list.current?.children[active]?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active, place]);

  useEffect(() => {
    if (!open) return;
    const close = (e: Event) => {
      if (e.target instanceof Node && (field.current?.contains(e.target) || list.current?.contains(e.target))) return;
      setOpen(false);
    };
    const closeNow = () => setOpen(false);
    window.addEventListener('pointerdown', close, true);
    window.addEventListener('resize', closeNow);
    return () => {
      window.removeEventListener('pointerdown', close, true);
      window.removeEventListener('resize', closeNow);
    };
  }, [open]);

  const show = () => {
    setActive(chosen);
    setPlace({ visibility: 'hidden' });
    setOpen(true);
  };
  const choose = (index: number) => {
    setOpen(false);
    field.current?.focus();
    const option = options[index];
    if (option && option.value !== value) onChange(option.value);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const step = { ArrowDown: 1, ArrowUp: -1 }[e.key];
    if (step !== undefined) {
      e.preventDefault();
      if (!open) show();
      else setActive((i) => Math.min(options.length - 1, Math.max(0, i + step)));
    } else if (open && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      choose(active);
    } else if (open && (e.key === 'Escape' || e.key === 'Tab')) {
      // Escape closes the list only, not the form around it.
      if (e.key === 'Escape') e.stopPropagation();
      setOpen(false);
    }
  };

  const listBox = (
    <ul ref={list} id={listId} className="list-select-list" role="listbox" aria-labelledby={labelledBy} style={place}>
      {options.map((option, index) => (
        <li
          key={option.value}
          id={`${listId}-${index}`}
          role="option"
          aria-selected={index === chosen}
          className={index === active ? 'active' : undefined}
          onPointerEnter={() => setActive(index)}
          onClick={() => choose(index)}
        >
          {option.label}
        </li>
      ))}
    </ul>
  );

  return (
    <>
      <button
        ref={field}
        type="button"
        className="list-select"
        role="combobox"
        aria-labelledby={labelledBy}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={open ? `${listId}-${active}` : undefined}
        onClick={() => (open ? setOpen(false) : show())}
        onKeyDown={onKeyDown}
      >
        <span>{options[chosen]?.label ?? ''}</span>
      </button>
      {/* On the page's body: inside the editor's scrolling pane the list would be cut off by it. */}
      {open && createPortal(listBox, document.body)}
    </>
  );
}
