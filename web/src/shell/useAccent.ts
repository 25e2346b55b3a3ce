import { useCallback, useEffect, useState } from 'react';
import { ACCENT_KEY, applyAccent, initialAccent } from './accent';
import { readStored, storeValue } from './storage';

// The accent colour of the main window: applied at start and on every change, stored only when the user
// picks one (so a migrated or invalid stored value is not written back on its own).
export function useAccent(): [string, (accent: string) => void] {
  const [accent, setAccentState] = useState(() => initialAccent(readStored(ACCENT_KEY)));
  useEffect(() => applyAccent(accent), [accent]);
  const setAccent = useCallback((next: string) => {
    storeValue(ACCENT_KEY, next);
    setAccentState(next);
  }, []);
  return [accent, setAccent];
}
