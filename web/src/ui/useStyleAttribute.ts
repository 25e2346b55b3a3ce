// Inline styles written as the text of the style attribute, never through `element.style`. WebKitGTK keeps
// an element whose inline style was once reached through the CSSOM (React's `style` prop always goes that
// way) alive after it is removed, together with everything under it: a grid of tiles styled like that grew
// the web process by some 0.4 MiB at every page switch. An attribute set as text is freed with its element,
// as long as it holds no custom property (those go through customPropertyClass).
import { useCallback, useLayoutEffect, useRef, type Ref, type RefCallback } from 'react';

// Property names as in CSS or camel-cased as in React (`animationDelay`); values are CSS
// text (lengths carry their unit); nothing, false and '' leave the property out.
export type StyleValues = Readonly<Record<string, string | number | null | undefined | false>>;

const cssName = (name: string) => (name.startsWith('--') ? name : name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`));

export function styleText(values: StyleValues | undefined): string {
  if (values === undefined) return '';
  return Object.entries(values)
    .filter(([, value]) => value !== null && value !== undefined && value !== false && value !== '')
    .map(([name, value]) => `${cssName(name)}: ${value}`)
    .join('; ');
}

function write(el: Element, text: string) {
  if (text === '') el.removeAttribute('style');
  else if (el.getAttribute('style') !== text) el.setAttribute('style', text);
}

function forwardTo<T>(ref: Ref<T> | undefined, value: T | null) {
  if (typeof ref === 'function') ref(value);
  else if (ref) ref.current = value;
}

// A ref for an element that keeps its style attribute at `text`, passing the element on to `forward` too.
export function useStyleAttribute<T extends Element>(text: string, forward?: Ref<T>): RefCallback<T> {
  const element = useRef<T | null>(null);
  const latest = useRef(text);
  latest.current = text;
  useLayoutEffect(() => {
    if (element.current !== null) write(element.current, text);
  }, [text]);
  return useCallback(
    (el: T | null) => {
      element.current = el;
      // Written as soon as the element exists, so that its first style (the tile's appear delay) has it.
      if (el !== null) write(el, latest.current);
      forwardTo(forward, el);
    },
    [forward],
  );
}
