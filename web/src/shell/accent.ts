// Accent colour and theme: the values the main window starts with, and the custom properties an accent sets.

export const DEFAULT_ACCENT = '#14D39A';

// The accent offered before the current default; a stored copy of it moves to the new default.
const EARLIER_DEFAULT_ACCENT = '#10b981';

export const ACCENT_PALETTE: ReadonlyArray<{ name: string; value: string }> = [
  { name: 'Verde', value: '#14D39A' },
  { name: 'Azul', value: '#3b82f6' },
  { name: 'Violeta', value: '#8b5cf6' },
  { name: 'Rosa', value: '#ec4899' },
  { name: 'Naranja', value: '#f97316' },
  { name: 'Rojo', value: '#ef4444' },
  { name: 'Cian', value: '#06b6d4' },
];

export type Theme = 'dark' | 'light';

export const THEME_KEY = 'vyk_theme';
export const ACCENT_KEY = 'vyk_accent';

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

export function initialAccent(stored: string | null): string {
  if (stored === null || stored.toLowerCase() === EARLIER_DEFAULT_ACCENT) return DEFAULT_ACCENT;
  return HEX_COLOUR.test(stored) ? stored : DEFAULT_ACCENT;
}

export function initialTheme(stored: string | null, systemPrefersLight: boolean): Theme {
  if (stored === 'dark' || stored === 'light') return stored;
  return systemPrefersLight ? 'light' : 'dark';
}

function channels(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function hex2(value: number): string {
  return Math.min(255, Math.max(0, Math.round(value))).toString(16).padStart(2, '0');
}

// The three root properties an accent drives: the colour itself, a darker shade and a soft glow.
export function accentProperties(accent: string): { '--green': string; '--green-dim': string; '--green-glow': string } {
  const [r, g, b] = channels(accent);
  return {
    '--green': accent,
    '--green-dim': `#${hex2(r * 0.82)}${hex2(g * 0.82)}${hex2(b * 0.82)}`,
    '--green-glow': `rgba(${r}, ${g}, ${b}, 0.25)`,
  };
}

export function applyAccent(accent: string, root: HTMLElement = document.documentElement): void {
  for (const [name, value] of Object.entries(accentProperties(accent))) root.style.setProperty(name, value);
}
