// The tray mini-menu page and the sound mixer in Chromium with a fake of the program's bridge, against a
// local account service: the signed-out text, the profile's tabs plus "Sonido", presses, folders, the
// window's reopening, and the mixer's cards in its compact (tray) and full (main window) forms.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { ACCOUNT_URL, startAccountService, storedSession } from './account.mjs';
import { desktopContext, emit, launchBrowser, serveDist, watchPage } from './harness.mjs';

const TRAY_VIEWPORT = { width: 260, height: 320 };
const SIGNED_OUT = 'Abre Quorvane e inicia sesión para usar el mini-menú.';
const NO_SESSIONS = 'Ninguna otra app está reproduciendo sonido ahora mismo.';
const ICON = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

let browser;
let server;
let account;
before(async () => {
  account = await startAccountService();
  server = await serveDist();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await account?.stop();
});

// A new account with one profile: pages "Principal" and "Juegos", a folder page, and buttons of the kinds
// a press treats apart. Returns the storage of a signed-in page and the ids.
async function seededAccount() {
  const { session, storage } = await storedSession();
  const user = session.user.id;
  const ids = { deck: randomUUID(), main: randomUUID(), games: randomUUID(), folder: randomUUID() };
  await account.sql('insert into public.decks (id, user_id, name, position) values ($1, $2, $3, 0)', [ids.deck, user, 'Perfil 1']);
  const pages = [
    [ids.main, 'Principal', 0, false],
    [ids.games, 'Juegos', 1, false],
    [ids.folder, 'Carpeta', 2, true],
  ];
  for (const [id, name, position, folder] of pages) {
    await account.sql(
      'insert into public.pages (id, user_id, deck_id, name, position, is_folder_page) values ($1, $2, $3, $4, $5, $6)',
      [id, user, ids.deck, name, position, folder],
    );
  }
  const buttons = [
    ['editor', ids.main, 'Editor', 'open_app', { path: '/usr/bin/editor' }, null],
    ['media', ids.main, 'Pausa', 'media', { command: 'play_pause' }, 'algo'],
    ['toFolder', ids.main, 'Abrir carpeta', 'folder', { target_page_id: ids.folder }, null],
    ['toDeleted', ids.main, 'Carpeta borrada', 'folder', { target_page_id: randomUUID() }, null],
    ['inside', ids.folder, 'Dentro', 'type_text', { text: 'hola' }, null],
    ['game', ids.games, 'Juego', 'open_app', { path: '/usr/bin/juego' }, 'juego-clave'],
    ['volume', ids.games, 'Volumen', 'volume_set', { level: 30 }, null],
  ];
  let position = 0;
  for (const [key, page, label, type, data, stateKey] of buttons) {
    ids[key] = randomUUID();
    await account.sql(
      `insert into public.buttons (id, user_id, page_id, label, action_type, action_data, position, state_key)
       values ($1, $2, $3, $4, $5, $6, $7, $8)`,
      [ids[key], user, page, label, type, JSON.stringify(data), position++, stateKey],
    );
  }
  return { storage, ids };
}

async function openTray({ storage = {}, answers = {} } = {}) {
  const desktop = await desktopContext(browser, { storage, answers, viewport: TRAY_VIEWPORT });
  const page = await desktop.context.newPage();
  const watch = watchPage(page);
  await page.goto(`${server.url}/tray-menu.html`);
  return { ...desktop, page, watch };
}

async function tabNames(page) {
  return page.locator('.tray-tab').evaluateAll((tabs) => tabs.map((t) => t.getAttribute('aria-label') ?? t.textContent));
}

async function highlighted(page) {
  return page.locator('.tray-tab-on').evaluateAll((tabs) => tabs.map((t) => t.getAttribute('aria-label') ?? t.textContent));
}

function runActions(calls) {
  return calls.filter((c) => c.cmd === 'run_action').map((c) => c.args);
}

describe('tray mini-menu page', () => {
  it('signed out, it asks to sign in in the main window, in the page title and language given', async () => {
    const { context, page, watch, calls } = await openTray();
    try {
      const message = page.getByText(SIGNED_OUT, { exact: true });
      await message.waitFor();
      const look = await message.evaluate((el) => {
        const s = getComputedStyle(el);
        // Layout height: the opening animation scales the box while it plays.
        return { size: s.fontSize, height: el.offsetHeight, padding: s.padding };
      });
      assert.deepEqual(look, { size: '13px', height: 320, padding: '16px' });
      assert.equal(await page.title(), 'Quorvane');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'es');
      assert.deepEqual(runActions(calls), []);
      assert.deepEqual(watch.errors, []);
    } finally {
      await context.close();
    }
  });

  it('signed in, it shows the sound tab and the profile pages that are not folders, and presses run actions', async () => {
    const { storage, ids } = await seededAccount();
    const { context, page, calls, watch } = await openTray({ storage });
    try {
      await page.getByText('Editor', { exact: true }).waitFor();
      assert.deepEqual(await tabNames(page), ['Sonido', 'Principal', 'Juegos']);
      assert.deepEqual(await highlighted(page), ['Principal']);
      assert.equal(await page.locator('.tray-tab-sound').getAttribute('title'), 'Sonido');

      await page.getByText('Editor', { exact: true }).click();
      await page.getByText('Pausa', { exact: true }).click();
      await page.getByRole('button', { name: 'Juegos' }).click();
      await page.getByText('Juego', { exact: true }).click();
      await page.waitForFunction(() => true);
      await waitFor(() => runActions(calls).length === 3);
      assert.deepEqual(runActions(calls), [
        { actionType: 'open_app', actionData: { path: '/usr/bin/editor' }, stateKey: ids.editor, buttonId: ids.editor },
        { actionType: 'media', actionData: { command: 'play_pause' }, stateKey: null, buttonId: ids.media },
        { actionType: 'open_app', actionData: { path: '/usr/bin/juego' }, stateKey: 'juego-clave', buttonId: ids.game },
      ]);
      assert.deepEqual(await highlighted(page), ['Juegos']);
      assert.deepEqual(watch.errors, []);
    } finally {
      await context.close();
    }
  });

  it('a volume button is a fader that sets the master volume by itself', async () => {
    const { storage, ids } = await seededAccount();
    const { context, page, calls } = await openTray({ storage, answers: { get_system_volume: 40 } });
    try {
      await page.getByRole('button', { name: 'Juegos' }).click();
      const fader = page.getByRole('slider');
      await fader.waitFor();
      const box = await fader.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + 1);
      await waitFor(() => runActions(calls).length > 0);
      const sent = runActions(calls);
      assert.ok(sent.every((a) => a.actionType === 'volume_set' && a.buttonId === ids.volume), JSON.stringify(sent));
      assert.ok(sent.at(-1).actionData.level > 90, JSON.stringify(sent));
    } finally {
      await context.close();
    }
  });

  it('a failed press shows nothing and the menu stays as it was', async () => {
    const { storage } = await seededAccount();
    const { context, page, calls, watch } = await openTray({
      storage,
      answers: {
        run_action: () => {
          throw 'el programa no existe';
        },
      },
    });
    try {
      await page.getByText('Editor', { exact: true }).click();
      await waitFor(() => runActions(calls).length === 1);
      assert.deepEqual(await tabNames(page), ['Sonido', 'Principal', 'Juegos']);
      assert.equal(await page.getByText('el programa no existe').count(), 0);
      assert.deepEqual(watch.errors, []);
    } finally {
      await context.close();
    }
  });

  it('folders open under a single "‹ Volver" tab, also when their page was deleted, and pop on it', async () => {
    const { storage } = await seededAccount();
    const { context, page, calls } = await openTray({ storage });
    try {
      await page.getByText('Abrir carpeta', { exact: true }).click();
      await page.getByText('Dentro', { exact: true }).waitFor();
      assert.deepEqual(await tabNames(page), ['‹ Volver']);
      assert.deepEqual(await highlighted(page), ['‹ Volver']);
      await page.getByRole('button', { name: '‹ Volver' }).click();
      await page.getByText('Editor', { exact: true }).waitFor();
      assert.deepEqual(await tabNames(page), ['Sonido', 'Principal', 'Juegos']);

      // A folder whose page is gone shows the first page under "‹ Volver".
      await page.getByText('Carpeta borrada', { exact: true }).click();
      await waitForTabs(page, ['‹ Volver']);
      assert.equal(await page.getByText('Editor', { exact: true }).count(), 1);
      await page.getByRole('button', { name: '‹ Volver' }).click();
      await waitForTabs(page, ['Sonido', 'Principal', 'Juegos']);
      assert.deepEqual(runActions(calls), [], 'folder buttons run nothing');
    } finally {
      await context.close();
    }
  });

  it('each showing of the window replays the opening and keeps the folder and sound mode without reloading', async () => {
    const { storage } = await seededAccount();
    const { context, page } = await openTray({ storage, answers: { get_system_volume: 20, list_audio_sessions: [] } });
    try {
      await page.getByText('Abrir carpeta', { exact: true }).click();
      await page.getByText('Dentro', { exact: true }).waitFor();
      const requests = [];
      page.on('request', (r) => r.url().startsWith(`${ACCOUNT_URL}/rest/`) && requests.push(r.url()));
      const animation = await page.locator('.tray-view').evaluate((el) => {
        el.dataset.old = '1';
        const s = getComputedStyle(el);
        return [s.animationDuration, s.animationTimingFunction, s.transformOrigin];
      });
      assert.deepEqual(animation, ['0.3s', 'cubic-bezier(0.22, 1, 0.36, 1)', '130px 320px']);

      await emit(page, 'tray-menu:show', null);
      await page.waitForFunction(() => !document.querySelector('.tray-view')?.dataset.old);
      // The rebuilt view lays its grid out a frame after it appears.
      await page.getByText('Dentro', { exact: true }).waitFor();
      assert.deepEqual(await tabNames(page), ['‹ Volver']);
      assert.equal(await page.getByText('Dentro', { exact: true }).count(), 1);

      await page.getByRole('button', { name: '‹ Volver' }).click();
      await page.getByRole('button', { name: 'Sonido' }).click();
      await page.getByText(NO_SESSIONS).waitFor();
      await emit(page, 'tray-menu:show', null);
      await page.getByText(NO_SESSIONS).waitFor();
      assert.deepEqual(await highlighted(page), ['Sonido']);
      assert.deepEqual(requests, [], 'the deck is not reloaded');

      // With sound mode on, the selected page's tab returns to its grid.
      await page.getByRole('button', { name: 'Principal' }).click();
      await page.getByText('Editor', { exact: true }).waitFor();
      assert.deepEqual(await highlighted(page), ['Principal']);
    } finally {
      await context.close();
    }
  });

  it('a profile with only folder pages has nothing to show', async () => {
    const { session, storage } = await storedSession();
    const deck = randomUUID();
    await account.sql('insert into public.decks (id, user_id, name) values ($1, $2, $3)', [deck, session.user.id, 'Solo carpetas']);
    await account.sql(
      'insert into public.pages (user_id, deck_id, name, is_folder_page) values ($1, $2, $3, true)',
      [session.user.id, deck, 'Carpeta'],
    );
    const { context, page } = await openTray({ storage });
    try {
      await page.getByText('No tienes páginas todavía. Ábrelo desde la ventana grande.', { exact: true }).waitFor();
    } finally {
      await context.close();
    }
  });
});

// The mixer's answers: the master and a list the test changes as it goes.
function mixerAnswers(sessions) {
  const state = { master: 37.4, sessions };
  return {
    state,
    answers: {
      get_system_volume: () => state.master,
      list_audio_sessions: () => state.sessions,
    },
  };
}

function session(name, extra = {}) {
  return { process_ids: [4000 + name.length], name, volume: 61.6, muted: false, icon: null, ...extra };
}

// Sizes of every card: the height, the gap between its parts, the glyph or icon, text sizes, track width.
async function cardLooks(page) {
  return page.locator('.mixer-card').evaluateAll((cards) =>
    cards.map((card) => {
      const s = getComputedStyle(card);
      const glyph = card.querySelector('.mixer-glyph');
      const icon = card.querySelector('.mixer-icon');
      const name = card.querySelector('.mixer-name');
      const box = card.getBoundingClientRect();
      return {
        name: name.textContent,
        title: name.getAttribute('title'),
        height: box.height,
        top: box.top,
        gap: s.rowGap,
        padding: s.padding,
        radius: s.borderRadius,
        glyph: glyph ? `${glyph.textContent} ${getComputedStyle(glyph).fontSize}` : null,
        icon: icon ? `${icon.getBoundingClientRect().width}x${icon.getBoundingClientRect().height} ${getComputedStyle(icon).borderRadius}` : null,
        text: `${getComputedStyle(name).fontSize}/${getComputedStyle(card.querySelector('.mixer-value')).fontSize}`,
        track: card.querySelector('.fader').getBoundingClientRect().width,
        value: card.querySelector('.mixer-value').textContent,
      };
    }),
  );
}

describe('sound mixer', () => {
  it('in the tray: compact cards, four to a row, and the empty-list line', async () => {
    const { storage } = await seededAccount();
    const mixer = mixerAnswers([]);
    const { context, page, watch } = await openTray({ storage, answers: mixer.answers });
    try {
      await page.getByRole('button', { name: 'Sonido' }).click();
      const empty = page.getByText(NO_SESSIONS, { exact: true });
      await empty.waitFor();
      const line = await empty.evaluate((el) => {
        const s = getComputedStyle(el);
        return [s.fontSize, s.marginTop, s.marginBottom];
      });
      assert.deepEqual(line, ['13px', '20px', '20px']);
      const [master] = await cardLooks(page);
      assert.deepEqual(
        { ...master, top: undefined },
        { name: 'Sistema', title: null, height: 124, top: undefined, gap: '4px', padding: '8px 3px', radius: '10px', glyph: '🔊 16px', icon: null, text: '8px/8px', track: 10, value: '37%' },
      );

      mixer.state.sessions = ['a.exe', 'b', 'c', 'd', 'e'].map((n) => session(n));
      await page.getByText(NO_SESSIONS).waitFor({ state: 'detached' });
      const looks = await cardLooks(page);
      assert.deepEqual(looks.map((c) => c.name), ['Sistema', 'a', 'b', 'c', 'd', 'e']);
      const rows = looks.map((c) => c.top);
      assert.deepEqual(rows.slice(0, 4).map((t) => t === rows[0]), [true, true, true, true], 'four cards in the first row');
      assert.ok(rows[4] > rows[0], 'the fifth card starts the second row');
      assert.deepEqual(watch.errors, []);
    } finally {
      await context.close();
    }
  });

  it('in the main window: full-size cards with icons, mute glyphs and names without ".exe"', async () => {
    const { storage } = await seededAccount();
    const mixer = mixerAnswers([
      session('CHROME.EXE', { icon: ICON, volume: 80.4 }),
      session('mpv', { muted: true, volume: 12.5 }),
      session('paplay', { volume: 0 }),
    ]);
    const desktop = await desktopContext(browser, { storage, answers: mixer.answers });
    const page = await desktop.context.newPage();
    const watch = watchPage(page);
    try {
      await page.goto(`${server.url}/dashboard.html`);
      await page.getByRole('navigation', { name: 'Páginas' }).getByText('Sonido').click();
      await page.getByText('CHROME', { exact: true }).waitFor();
      const measured = await cardLooks(page);
      assert.ok(measured.every((c) => c.top === measured[0].top), 'all four cards in one row of the main area');
      const looks = measured.map((c) => ({ ...c, top: undefined }));
      const full = { height: 150, top: undefined, gap: '8px', padding: '12px 6px', radius: '14px', text: '11px/11px', track: 18 };
      assert.deepEqual(looks, [
        { ...full, name: 'Sistema', title: null, glyph: '🔊 26px', icon: null, value: '37%' },
        { ...full, name: 'CHROME', title: 'CHROME.EXE', glyph: null, icon: '32x32 7px', value: '80%' },
        { ...full, name: 'mpv', title: 'mpv', glyph: '🔇 26px', icon: null, value: '13%' },
        { ...full, name: 'paplay', title: 'paplay', glyph: '🔈 26px', icon: null, value: '0%' },
      ]);
      const master = await page.locator('.mixer-master').evaluate((el) => getComputedStyle(el).borderColor);
      assert.equal(master, 'rgb(20, 211, 154)');

      // Dragging an application's fader to the top sends its level with its process ids.
      const fader = page.locator('.mixer-card[data-session="mpv"] .fader');
      const box = await fader.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2, box.y - 10, { steps: 4 });
      await page.mouse.up();
      await waitFor(() => desktop.calls.some((c) => c.cmd === 'set_session_volume' && c.args.level === 100));
      const sent = desktop.calls.filter((c) => c.cmd === 'set_session_volume').map((c) => c.args);
      assert.ok(sent.every((a) => a.processIds.length === 1 && a.processIds[0] === 4003), JSON.stringify(sent));
      assert.equal(new Set(sent.map((a) => a.level)).size, sent.length, 'each level once');
      assert.equal(await page.locator('.mixer-card[data-session="mpv"] .mixer-value').textContent(), '100%');
      assert.deepEqual(watch.errors, []);
    } finally {
      await desktop.context.close();
    }
  });
});

async function waitFor(condition, what = 'condition') {
  for (let i = 0; i < 200; i++) {
    if (condition()) return;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  throw new Error(`${what} was not met`);
}

async function waitForTabs(page, names) {
  await page.waitForFunction(
    (expected) =>
      JSON.stringify([...document.querySelectorAll('.tray-tab')].map((t) => t.getAttribute('aria-label') ?? t.textContent)) ===
      JSON.stringify(expected),
    names,
  );
}
