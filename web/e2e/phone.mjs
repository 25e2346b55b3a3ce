// Helpers for the phone page's browser tests and the relay benchmark: a phone-sized browser context with
// a stored sign-in, an account's deck written straight into the account service, the main window's page as
// the PC end, and a small page of plain channel members (relay-fixture/raw.html) built into a temporary
// folder.
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { desktopContext, serveBuiltFixture } from './harness.mjs';

export const PHONE_VIEWPORT = { width: 390, height: 844 };

const fixture = join(import.meta.dirname, 'relay-fixture');

export function serveRelayFixture() {
  return serveBuiltFixture(fixture, 'raw.html', 'qv-relay-');
}

// Seeds local storage before the first load of the origin only, so reloads keep what the page stored.
async function seedStorage(context, storage) {
  await context.addInitScript((items) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
}

// A phone browser: touch, phone viewport, and vibration and screen wake lock recorded in
// `window.__vibrations` and `window.__wakeLocks`. The browser's online state is the test's to set
// (`setPhoneOnline`): inside the loopback-only namespace Chromium always reports itself offline.
export async function phoneContext(browser, { storage = {}, viewport = PHONE_VIEWPORT, ...options } = {}) {
  const context = await browser.newContext({ viewport, hasTouch: true, colorScheme: 'dark', ...options });
  await context.addInitScript(() => {
    window.__online = true;
    Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => window.__online });
    window.__vibrations = [];
    window.__wakeLocks = [];
    Object.defineProperty(navigator, 'vibrate', { configurable: true, value: (ms) => (window.__vibrations.push(ms), true) });
    Object.defineProperty(navigator, 'wakeLock', {
      configurable: true,
      value: {
        request: async (type) => {
          const lock = { type, released: false, release: async () => void (lock.released = true) };
          window.__wakeLocks.push(lock);
          return lock;
        },
      },
    });
  });
  if (Object.keys(storage).length > 0) await seedStorage(context, storage);
  return context;
}

// Cuts or restores the phone's network, as the browser reports it and for real.
export async function setPhoneOnline(context, page, online) {
  await context.setOffline(!online);
  await page.evaluate((on) => {
    window.__online = on;
    window.dispatchEvent(new Event(on ? 'online' : 'offline'));
  }, online);
}

// The main window's page of the same account as the PC end, with the program's fake bridge; `runAction`
// answers `run_action` (default: resolves after 200 ms). Ready once its relay end has joined and its pages
// are loaded.
export async function openPcEnd(browser, pagesUrl, storage, runAction = () => new Promise((ok) => setTimeout(() => ok(null), 200))) {
  const desktop = await desktopContext(browser, { storage, answers: { run_action: runAction } });
  const page = await desktop.context.newPage();
  await page.goto(`${pagesUrl}/dashboard.html`);
  await page.locator('.relay-status[data-status="connected"]').waitFor();
  await page.locator('.tile, .grid-area').first().waitFor();
  return { ...desktop, page, runActions: () => desktop.calls.filter((c) => c.cmd === 'run_action') };
}

// A plain member of the account's channel that records every message and can send any.
export async function openRawMember(browser, fixtureUrl, storage) {
  const context = await browser.newContext();
  await seedStorage(context, storage);
  const page = await context.newPage();
  await page.goto(`${fixtureUrl}/raw.html`);
  await page.getByText('raw ready').waitFor();
  return {
    context,
    page,
    received: () => page.evaluate(() => window.__raw.received),
    send: (payload) => page.evaluate((p) => window.__raw.send(p), payload),
  };
}

// Writes a profile with pages and buttons for the account. `pages` lists
// { name, folder?, buttons: [{ label, action_type, action_data, ... }] }; returns their ids.
export async function seedDeck(account, userId, pages) {
  const deckId = randomUUID();
  await account.sql('insert into public.decks (id, user_id, name, position) values ($1, $2, $3, 0)', [deckId, userId, 'Perfil 1']);
  const made = [];
  for (const [p, page] of pages.entries()) {
    const pageId = page.id ?? randomUUID();
    await account.sql(
      'insert into public.pages (id, user_id, deck_id, name, rows, cols, position, is_folder_page) values ($1, $2, $3, $4, 3, 3, $5, $6)',
      [pageId, userId, deckId, page.name, p, page.folder === true],
    );
    const buttons = [];
    for (const [b, button] of (page.buttons ?? []).entries()) {
      const id = button.id ?? randomUUID();
      await account.sql(
        `insert into public.buttons (id, user_id, page_id, label, icon, color, action_type, action_data, position, image_mode, state_key)
         values ($1, $2, $3, $4, $5, $6, $7, $8, $9, 'cover', $10)`,
        [
          id,
          userId,
          pageId,
          button.label ?? `B${b + 1}`,
          button.icon ?? '🎮',
          button.color ?? '#1e293b',
          button.action_type ?? 'none',
          JSON.stringify(button.action_data ?? {}),
          button.position ?? b,
          button.state_key ?? null,
        ],
      );
      buttons.push(id);
    }
    made.push({ id: pageId, buttons });
  }
  return { deckId, pages: made };
}

// Console lines of the phone page that only say that the origin has no service worker, manifest or icon
// files (neither the test server nor the hub holds them): the page registers the worker and logs the failure.
export function isMissingPwaFileNoise(text) {
  return (
    text.startsWith('service worker:') ||
    text === 'A bad HTTP response code (404) was received when fetching the script.' ||
    text === "The script has an unsupported MIME type ('text/html')." ||
    text === 'Failed to load resource: the server responded with a status of 404 (Not Found)'
  );
}

// Waits until `check` holds, polling; fails with `what` after `ms`, a guard against a hang only: on a
// starved machine a condition that will hold may take many seconds.
export async function eventually(check, what, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}
