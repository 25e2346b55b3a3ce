// An element's content width and height, kept current by a resize observer.
import { useLayoutEffect, useState } from 'react';
import { flushSync } from 'react-dom';

export interface ElementSize {
  width: number;
  height: number;
}

export function useElementSize(element: HTMLElement | null): ElementSize {
  const [size, setSize] = useState<ElementSize>({ width: 0, height: 0 });

  // Observed from the commit on, so the first report comes in the frame that first shows the element.
  useLayoutEffect(() => {
    if (element === null || typeof ResizeObserver === 'undefined') return;
    // Keeping the previous object when nothing changed spares every observer tick a re-render.
    const update = (width: number, height: number) =>
      setSize((prev) => (prev.width === width && prev.height === height ? prev : { width, height }));
    let observing = false;
    let measured = false;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1].contentRect;
      // The browser reports the first size after laying the element out and before painting it: what depends
      // on the size is drawn right there, in the same frame, rather than one frame after an empty box. (An
      // observer that answers inside `observe` is still inside this effect, where React draws on its own.)
      const first = !measured && box.width > 0;
      measured ||= box.width > 0;
      if (first && observing) flushSync(() => update(box.width, box.height));
      else update(box.width, box.height);
    });
    observer.observe(element);
    observing = true;
    return () => observer.disconnect();
  }, [element]);

  return size;
}
