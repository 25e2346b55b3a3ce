import { afterEach, describe, expect, it, vi } from 'vitest';
import { accentProperties, initialAccent, initialTheme } from '../../shell/accent';
import { firstPaint, type EarlySignIn } from './firstPaint';

// The page runs this function's text on its own, before any module: it must start as the views do.
const LOADING = '<div class="center-state">Cargando…</div>';
const SIGN_IN = '<div class="login-screen"><button type="button" class="google-button">Entrar con Google</button></div>';

function paint(stored: Record<string, string | undefined>, prefersLight = false) {
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) if (value !== undefined) localStorage.setItem(key, value);
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: prefersLight && query.includes('light') }));
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('style');
  document.body.innerHTML = `<div id="root">${SIGN_IN}</div>`;
  firstPaint(LOADING);
  return (window as { qvEarlySignIn?: EarlySignIn }).qvEarlySignIn!;
}

afterEach(() => {
  (window as { qvEarlySignIn?: EarlySignIn }).qvEarlySignIn?.stop();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('the first paint of the main window', () => {
  it.each([
    { stored: {}, prefersLight: false },
    { stored: {}, prefersLight: true },
    { stored: { vyk_theme: 'light' }, prefersLight: false },
    { stored: { vyk_theme: 'dark' }, prefersLight: true },
    { stored: { vyk_theme: 'sepia' }, prefersLight: true },
    { stored: { vyk_accent: '#3b82f6' }, prefersLight: false },
    { stored: { vyk_accent: '#10B981' }, prefersLight: false },
    { stored: { vyk_accent: 'red' }, prefersLight: false },
    { stored: { vyk_accent: '#ec4899', vyk_theme: 'light' }, prefersLight: false },
  ])('theme and accent as the views start them: $stored, light system $prefersLight', ({ stored, prefersLight }) => {
    paint(stored, prefersLight);
    const s: Record<string, string | undefined> = stored;
    const page = document.documentElement;
    expect(page.getAttribute('data-theme')).toBe(initialTheme(s.vyk_theme ?? null, prefersLight));
    for (const [name, value] of Object.entries(accentProperties(initialAccent(s.vyk_accent ?? null))))
      expect(page.style.getPropertyValue(name), name).toBe(value);
  });

  it.each([
    { name: 'nothing stored: the sign-in screen stays', stored: {}, shown: SIGN_IN },
    { name: 'a stored session: "Cargando…" instead', stored: { vyk_auth: '{}' }, shown: LOADING },
  ])('$name', ({ stored, shown }) => {
    paint(stored);
    expect(document.getElementById('root')!.innerHTML).toBe(shown);
  });

  it('keeps a press on the sign-in button until the page stops listening', () => {
    const early = paint({});
    document.body.click();
    expect(early.pressed).toBe(false);
    document.querySelector<HTMLButtonElement>('.google-button')!.click();
    expect(early.pressed).toBe(true);
    early.pressed = false;
    early.stop();
    document.querySelector<HTMLButtonElement>('.google-button')!.click();
    expect(early.pressed).toBe(false);
  });
});
