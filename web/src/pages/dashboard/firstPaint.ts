// The script dashboard.html runs as its sign-in screen's markup is parsed, before the page's modules have
// come: the stored theme and accent (as useTheme and useAccent start), "Cargando…" instead of the sign-in
// screen when a session is stored (as the dashboard starts), and a press on the sign-in button kept for the
// page's code. The page carries this function's text, so it uses nothing from outside itself.
export interface EarlySignIn {
  pressed: boolean;
  stop: () => void;
}

export function firstPaint(loadingMarkup: string): void {
  const stored = (key: string): string | null => {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  };
  const page = document.documentElement;
  const theme = stored('vyk_theme');
  const prefersLight = typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: light)').matches;
  page.setAttribute('data-theme', theme === 'dark' || theme === 'light' ? theme : prefersLight ? 'light' : 'dark');

  let accent = stored('vyk_accent');
  if (accent === null || accent.toLowerCase() === '#10b981' || !/^#[0-9a-fA-F]{6}$/.test(accent)) accent = '#14D39A';
  const n = parseInt(accent.slice(1), 16);
  const rgb = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  const dim = rgb.map((c) => Math.min(255, Math.max(0, Math.round(c * 0.82))).toString(16).padStart(2, '0')).join('');
  page.style.setProperty('--green', accent);
  page.style.setProperty('--green-dim', `#${dim}`);
  page.style.setProperty('--green-glow', `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, 0.25)`);

  const root = document.getElementById('root');
  if (root && stored('vyk_auth') !== null) root.innerHTML = loadingMarkup;

  const early: EarlySignIn = { pressed: false, stop: () => document.removeEventListener('click', press, true) };
  function press(event: Event) {
    if (event.target instanceof Element && event.target.closest('#root .google-button:enabled')) early.pressed = true;
  }
  document.addEventListener('click', press, true);
  (window as unknown as { qvEarlySignIn?: EarlySignIn }).qvEarlySignIn = early;
}
