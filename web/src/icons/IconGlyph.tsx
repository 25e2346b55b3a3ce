// Draws an icon id as inline vector graphics; an id that names no bundled icon draws nothing. An icon whose
// shard is not loaded yet appears once it is.
import { useEffect, useReducer } from 'react';
import { loadedIconMarkup, loadIcon } from './iconShards';

export interface IconGlyphProps {
  id: string;
  className?: string;
}

export function IconGlyph({ id, className }: IconGlyphProps) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const markup = loadedIconMarkup(id);
  useEffect(() => {
    if (markup !== undefined) return;
    let shown = true;
    void loadIcon(id).then(() => shown && redraw());
    return () => {
      shown = false;
    };
  }, [id, markup]);
  if (markup === undefined || markup === null) return null;
  // The only markup injection in the front end: markupOf builds it from a bundled icon body alone.
  return <span className={className} aria-hidden="true" dangerouslySetInnerHTML={{ __html: markup }} />;
}
