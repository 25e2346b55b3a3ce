// Slides grid cells from their old places to their new ones whenever the layout changes.
import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';

export const FLIP_DURATION_MS = 320;
export const FLIP_EASING = 'cubic-bezier(0.22, 1, 0.36, 1)';

// The scrolling area that cells are measured against: the grid area on the desktop, a screen on the phone.
const GRID_CONTAINER = '.grid-area, .pwa-screen';

interface Place {
  x: number;
  y: number;
  width: number;
  height: number;
}

// What decides where the cells go: the box they are laid out in (measured by the caller), the tile side and
// the cells in their order. A render that changes none of them (a tile lighting up) moves nothing, so it
// reads nothing from the page either.
export interface FlipLayoutInput {
  width: number;
  height: number;
  tile: number;
  keys: readonly string[];
}

interface Origin {
  left: number;
  top: number;
  scrollLeft: number;
  scrollTop: number;
}

function originOf(container: HTMLElement | null): Origin {
  if (container === null) return { left: 0, top: 0, scrollLeft: 0, scrollTop: 0 };
  const box = container.getBoundingClientRect();
  return { left: box.left, top: box.top, scrollLeft: container.scrollLeft, scrollTop: container.scrollTop };
}

function placeIn(origin: Origin, rect: DOMRect): Place {
  return {
    x: rect.left - origin.left + origin.scrollLeft,
    y: rect.top - origin.top + origin.scrollTop,
    width: rect.width,
    height: rect.height,
  };
}

function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

interface Move {
  key: string;
  el: HTMLElement;
  from: string;
}

interface Slide {
  cancel(): void;
}

// A slide is a style sheet transition started from the style attribute's text, not a Web Animation:
// WebKitGTK keeps something of every element.animate() for as long as the page lives, and entering or
// leaving edit mode slides every cell.
const slideStyle = `transform: none; transition: transform ${FLIP_DURATION_MS}ms ${FLIP_EASING}`;

// Returns a ref factory: each cell registers its element under its key.
export function useFlipLayout(root: HTMLElement | null, input: FlipLayoutInput): (key: string) => (el: HTMLElement | null) => void {
  const elements = useRef(new Map<string, HTMLElement>());
  const places = useRef(new Map<string, Place>());
  const running = useRef(new Map<string, Slide>());
  const signature = useRef('');
  const refs = useRef(new Map<string, (el: HTMLElement | null) => void>());
  const pendingRecord = useRef<number | null>(null);

  const register = useCallback((key: string) => {
    let ref = refs.current.get(key);
    if (ref === undefined) {
      ref = (el: HTMLElement | null) => {
        if (el !== null) {
          elements.current.set(key, el);
          return;
        }
        // A removed cell takes its animation and its callback with it; a later cell of the same key starts anew.
        elements.current.delete(key);
        running.current.get(key)?.cancel();
        running.current.delete(key);
        refs.current.delete(key);
      };
      refs.current.set(key, ref);
    }
    return ref;
  }, []);

  const { width, height, tile, keys } = input;
  const next = [width, height, tile, keys.join('\u0000')].join('|');

  useLayoutEffect(() => {
    if (root === null || next === signature.current) return;
    signature.current = next;
    const container = root.closest<HTMLElement>(GRID_CONTAINER);
    const cancelPendingRecord = () => {
      if (pendingRecord.current !== null) cancelAnimationFrame(pendingRecord.current);
      pendingRecord.current = null;
    };
    const measureAll = (): Map<string, Place> => {
      const origin = originOf(container);
      const measured = new Map<string, Place>();
      for (const key of keys) {
        const el = elements.current.get(key);
        if (el !== undefined) measured.set(key, placeIn(origin, el.getBoundingClientRect()));
      }
      return measured;
    };

    const animates = places.current.size > 0 && !prefersReducedMotion();
    if (!animates) {
      // Nothing to slide from: the places are taken once the browser has laid the cells out for its next
      // frame anyway, instead of forcing that layout here.
      cancelPendingRecord();
      for (const animation of running.current.values()) animation.cancel();
      running.current.clear();
      if (typeof requestAnimationFrame !== 'function') {
        places.current = measureAll();
        return;
      }
      pendingRecord.current = requestAnimationFrame(() => {
        pendingRecord.current = null;
        places.current = measureAll();
      });
      return;
    }
    cancelPendingRecord();

    // All reads first (one layout), then all writes: a write between two reads would lay the page out again.
    const origin = originOf(container);
    const starts = new Map<string, Place>();
    for (const key of keys) {
      const el = elements.current.get(key);
      // A cell still on its way starts from where it is now on screen, not from its last target.
      if (el !== undefined && running.current.has(key)) starts.set(key, placeIn(origin, el.getBoundingClientRect()));
    }
    for (const key of starts.keys()) {
      running.current.get(key)?.cancel();
      running.current.delete(key);
    }
    const nextPlaces = new Map<string, Place>();
    const moves: Move[] = [];
    for (const key of keys) {
      const el = elements.current.get(key);
      if (el === undefined) continue;
      const place = placeIn(origin, el.getBoundingClientRect());
      nextPlaces.set(key, place);
      const start = starts.get(key) ?? places.current.get(key);
      if (start === undefined || place.width === 0) continue;
      const dx = start.x - place.x;
      const dy = start.y - place.y;
      const scale = start.width / place.width;
      if (Math.abs(dx) < 1 && Math.abs(dy) < 1 && Math.abs(scale - 1) < 0.01) continue;
      moves.push({ key, el, from: `translate(${dx}px, ${dy}px) scale(${scale})` });
    }
    places.current = nextPlaces;

    if (moves.length === 0) return;
    // Every cell jumps back to where it was, the styles take that in (one look at the layout for all), and
    // then every cell slides to its new place.
    for (const { el, from } of moves) el.setAttribute('style', `transform: ${from}; transition: none`);
    void root.offsetWidth;
    for (const { key, el } of moves) {
      el.setAttribute('style', slideStyle);
      const end = (e: TransitionEvent) => {
        if (e.target !== el || e.propertyName !== 'transform') return;
        slide.cancel();
      };
      const slide: Slide = {
        cancel() {
          el.removeEventListener('transitionend', end);
          el.removeEventListener('transitioncancel', end);
          el.removeAttribute('style');
          if (running.current.get(key) === slide) running.current.delete(key);
        },
      };
      el.addEventListener('transitionend', end);
      el.addEventListener('transitioncancel', end);
      running.current.set(key, slide);
    }
  });

  // Gone (or only pretended gone, as under strict mode): a grid that comes back measures afresh.
  useEffect(
    () => () => {
      if (pendingRecord.current !== null) cancelAnimationFrame(pendingRecord.current);
      pendingRecord.current = null;
      signature.current = '';
    },
    [],
  );

  return register;
}
