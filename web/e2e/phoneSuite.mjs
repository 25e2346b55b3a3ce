// The set-up the phone page's test files share: a throw-away local account service, the built pages, the
// relay fixture's plain channel members and one browser, started before a file's tests and stopped after
// them. The bindings below are live: they hold their values once `usePhoneSuite()`'s `before` has run
// (each test file runs in a process of its own).
import { after, before } from 'node:test';
import { startAccountService, storedSession } from './account.mjs';
import { launchBrowser, serveDist, watchPage } from './harness.mjs';
import { phoneContext, seedDeck, serveRelayFixture } from './phone.mjs';

export let account;
export let server;
export let fixture;
export let browser;

export function usePhoneSuite() {
  before(async () => {
    account = await startAccountService();
    server = await serveDist();
    fixture = await serveRelayFixture();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await fixture?.close();
    await server?.close();
    await account?.stop();
  });
}

// A new account with the given pages, stored as this browser's sign-in and active profile.
export async function newAccount(pages) {
  const { session, storage, email } = await storedSession();
  const deck = await seedDeck(account, session.user.id, pages);
  return { email, session, deck, storage: { ...storage, vyk_active_deck_id: deck.deckId } };
}

// A phone browser with `storage` seeded, on the page at `path`.
export async function openPhone({ storage = {}, path = '/', ...options } = {}) {
  const context = await phoneContext(browser, { storage, ...options });
  const page = await context.newPage();
  const watch = watchPage(page);
  await page.goto(`${server.url}${path}`);
  return { context, page, watch };
}
