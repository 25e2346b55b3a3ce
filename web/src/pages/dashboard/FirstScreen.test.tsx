import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DashboardApp } from './DashboardApp';
import { FirstScreen } from './FirstScreen';
import type { EarlySignIn } from './firstPaint';

// A client that never finishes starting, and an account service that is never reached: the dashboard stays
// on the screen it starts on.
vi.mock('../../account/accountClient', () => ({
  AUTH_STORAGE_KEY: 'vyk_auth',
  supabase: {
    auth: {
      getSession: () => new Promise(() => {}),
      onAuthStateChange: () => ({ data: { subscription: { unsubscribe: () => {} } } }),
    },
  },
}));
const serviceAsked = vi.hoisted(() => vi.fn(() => new Promise<boolean>(() => {})));
vi.mock('../../account/waitForAccountService', async (actual) => ({
  ...(await actual<typeof import('../../account/waitForAccountService')>()),
  waitForOwnAccountService: serviceAsked,
}));

afterEach(() => {
  cleanup();
  delete (window as { qvEarlySignIn?: EarlySignIn }).qvEarlySignIn;
  localStorage.clear();
  serviceAsked.mockClear();
});

describe('the main window drawn before its dashboard has loaded', () => {
  it.each([
    { name: 'nothing stored: the sign-in screen', stored: null, text: 'Entrar con Google' },
    { name: 'a stored session: waiting for it to be read', stored: '{"access_token":"t"}', text: 'Cargando…' },
  ])('$name, exactly as the dashboard starts', ({ stored, text }) => {
    if (stored !== null) localStorage.setItem('vyk_auth', stored);
    // Ids made for the page differ by how many were made before.
    const markup = (view: { container: HTMLElement }) => view.container.innerHTML.replaceAll(/_r_\w+_/g, '_r_');
    const first = markup(render(<FirstScreen />));
    cleanup();
    const dashboard = markup(render(<DashboardApp />));
    expect(first).toContain(text);
    expect(first).toBe(dashboard);
  });

  it.each([
    { name: 'on this screen', pressedOnPage: false },
    { name: "on the page's own copy of it, before this code had come", pressedOnPage: true },
  ])('hands a press on the sign-in button $name over to the dashboard, once', async ({ pressedOnPage }) => {
    const early = { pressed: pressedOnPage, stop: vi.fn() };
    (window as { qvEarlySignIn?: EarlySignIn }).qvEarlySignIn = early;
    render(<FirstScreen />);
    expect(early.stop).toHaveBeenCalled();
    if (!pressedOnPage) fireEvent.click(screen.getByRole('button', { name: 'Entrar con Google' }));
    expect(screen.getByRole('button', { name: 'Abriendo el navegador…' })).toHaveProperty('disabled', true);
    cleanup();
    await act(async () => render(<DashboardApp />));
    expect(serviceAsked).toHaveBeenCalledTimes(1);
    cleanup();
    await act(async () => render(<DashboardApp />));
    expect(serviceAsked).toHaveBeenCalledTimes(1);
  });
});
