// Draws an icon id as inline vector graphics; an id that names no bundled icon draws nothing.
import { useMemo } from 'react';
import { iconMarkup } from './iconSets';

export interface IconGlyphProps {
  id: string;
  className?: string;
}

export function IconGlyph({ id, className }: IconGlyphProps) {
  const markup = useMemo(() => iconMarkup(id), [id]);
  if (markup === null) return null;
  // The only markup injection in the front end: iconMarkup builds it from a bundled icon body alone.
  return <span className={className} aria-hidden="true" dangerouslySetInnerHTML={{ __html: markup }} />;
}
