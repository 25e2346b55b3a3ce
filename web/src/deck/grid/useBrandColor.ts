// The logo colour of an image address for a tile; null while unknown, for no image, or for no colour.
import { useEffect, useState } from 'react';
import { knownBrandColor, loadBrandColor } from './brandColor';

export function useBrandColor(url: string | null | undefined): string | null {
  const [loaded, setLoaded] = useState<{ url: string; colour: string | null } | null>(null);
  const immediate = url ? knownBrandColor(url) : null;

  useEffect(() => {
    if (!url || knownBrandColor(url) !== undefined) return;
    let cancelled = false;
    void loadBrandColor(url).then((colour) => {
      if (!cancelled) setLoaded({ url, colour });
    });
    return () => {
      cancelled = true;
    };
  }, [url]);

  if (!url) return null;
  if (immediate !== undefined) return immediate;
  return loaded !== null && loaded.url === url ? loaded.colour : null;
}
