// Slides grid cells from their old places to their new ones whenever the layout changes.
import { useCallback, useLayoutEffect, useRef } from 'react';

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

function placeIn(container: HTMLElement | null, rect: DOMRect): Place {
  if (container === null) return { x: rect.left, y: rect.top, width: rect.width, height: rect.height };
  const box = container.getBoundingClientRect();
  return {
    x: rect.left - box.left + container.scrollLeft,
    y: rect.top - box.top + container.scrollTop,
    width: rect.width,
    height: rect.height,
  };
}

function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// Returns a ref factory: each cell registers its element under its key.
// A new `generation` (the same cells showing other things) starts from no places: nothing slides in from
// where the cells of the last generation were.
export function useFlipLayout(
  root: HTMLElement | null,
  keys: readonly string[],
  generation = '',
): (key: string) => (el: HTMLElement | null) => void {
  const elements = useRef(new Map<string, HTMLElement>());
  const places = useRef(new Map<string, Place>());
  const running = useRef(new Map<string, Animation>());
  const signature = useRef('');
  const shownGeneration = useRef(generation);
  const refs = useRef(new Map<string, (el: HTMLElement | null) => void>());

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

  useLayoutEffect(() => {
    if (root === null) return;
    const container = root.closest<HTMLElement>(GRID_CONTAINER);
    const box = container ?? root;
    const first = keys.length > 0 ? elements.current.get(keys[0]) : undefined;
    const next = [box.clientWidth, box.clientHeight, first?.getBoundingClientRect().width ?? 0, keys.join('\u0000')].join('|');
    const newGeneration = generation !== shownGeneration.current;
    shownGeneration.current = generation;
    if (next === signature.current) return;
    signature.current = next;
    if (newGeneration) {
      for (const animation of running.current.values()) animation.cancel();
      running.current.clear();
      places.current = new Map();
    }

    const reduced = prefersReducedMotion();
    const nextPlaces = new Map<string, Place>();
    for (const key of keys) {
      const el = elements.current.get(key);
      if (el === undefined) continue;
      // A cell still on its way starts from where it is now on screen, not from its last target.
      let start = places.current.get(key);
      const animation = running.current.get(key);
      if (animation !== undefined) {
        start = placeIn(container, el.getBoundingClientRect());
        animation.cancel();
        running.current.delete(key);
      }
      const place = placeIn(container, el.getBoundingClientRect());
      nextPlaces.set(key, place);
      if (reduced || start === undefined || place.width === 0 || typeof el.animate !== 'function') continue;
      const dx = start.x - place.x;
      const dy = start.y - place.y;
      const scale = start.width / place.width;
      if (Math.abs(dx) < 1 && Math.abs(dy) < 1 && Math.abs(scale - 1) < 0.01) continue;
      el.style.transformOrigin = '0 0';
      const anim = el.animate(
        [{ transform: `translate(${dx}px, ${dy}px) scale(${scale})` }, { transform: 'none' }],
        { duration: FLIP_DURATION_MS, easing: FLIP_EASING },
      );
      running.current.set(key, anim);
      anim.onfinish = () => {
        if (running.current.get(key) === anim) running.current.delete(key);
      };
    }
    places.current = nextPlaces;
  });

  return register;
}
