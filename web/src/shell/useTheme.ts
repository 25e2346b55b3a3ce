import { useCallback, useEffect, useState } from 'react';
import { THEME_KEY, initialTheme, type Theme } from './accent';
import { readStored, storeValue } from './storage';

function systemPrefersLight(): boolean {
  return (
    typeof window !== 'undefined' &&
    typeof window.matchMedia === 'function' &&
    window.matchMedia('(prefers-color-scheme: light)').matches
  );
}

// The colour theme of the main window. Every value it takes, the first one included, is written to the
// root element and stored.
export function useTheme(): [Theme, (theme: Theme) => void] {
  const [theme, setThemeState] = useState<Theme>(() => initialTheme(readStored(THEME_KEY), systemPrefersLight()));
  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
    storeValue(THEME_KEY, theme);
  }, [theme]);
  const setTheme = useCallback((next: Theme) => setThemeState(next), []);
  return [theme, setTheme];
}
