// The main window as a control surface, against a real local account service: presses and their run
// indicators, the relay that serves the account's phones (hardening included: a phone of the same account
// sends what it likes, another account cannot join), the phone end of the relay, smart profiles, global
// shortcuts, watched programs and the volume tile.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startAccountService, storedSession } from './account.mjs';
import { desktopContext, emit, launchBrowser, serveBuiltFixture, serveDist, watchPage } from './harness.mjs';

const fixture = join(import.meta.dirname, 'relay-fixture');
const RUN_DELAY_MS = 200;

let account;
let server;
let phoneServer;
let browser;
before(async () => {
  account = await startAccountService();
  server = await serveDist();
  phoneServer = await serveBuiltFixture(fixture, 'phone.html', 'qv-relay-');
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await phoneServer?.close();
  await server?.close();
  await account?.stop();
});

const delay = (ms) => new Promise((ok) => setTimeout(ok, ms));

// `run_action` as the program answers it: after a while, failing for the address "fallo://".
function slowRunAction(args) {
  return delay(RUN_DELAY_MS).then(() => {
    if (args.actionData?.url === 'fallo://') throw 'No se ha podido abrir la dirección';
    return null;
  });
}

// A signed-in main window of a new account, with its first profile and page made, and `buttons` stored on
// that page (rows as the account keeps them). Gives the ids of everything.
async function openDashboard({ buttons = [], answers = {}, clock = false } = {}) {
  const signIn = await storedSession();
  const desktop = await desktopContext(browser, { storage: signIn.storage, answers: { run_action: slowRunAction, ...answers } });
  const page = await desktop.context.newPage();
  if (clock) await page.clock.install();
  const watch = watchPage(page);
  await page.goto(`${server.url}/dashboard.html`);
  await page.getByRole('navigation', { name: 'Páginas' }).getByText('Principal').waitFor();
  const userId = signIn.session.user.id;
  const [first] = await account.sql('select id, deck_id from public.pages where user_id = $1', [userId]);
  const ids = {};
  for (const [position, b] of buttons.entries()) {
    ids[b.name] = randomUUID();
    await account.sql(
      `insert into public.buttons (id, user_id, page_id, label, action_type, action_data, position, state_key)
       values ($1, $2, $3, $4, $5, $6, $7, $8)`,
      [ids[b.name], userId, b.page ?? first.id, b.label ?? b.name, b.type, JSON.stringify(b.data ?? {}), position, b.stateKey ?? null],
    );
  }
  for (const b of buttons.filter((x) => !x.page)) await page.locator('.grid-area').getByText(b.label ?? b.name, { exact: true }).waitFor();
  return { ...desktop, page, watch, signIn, userId, deckId: first.deck_id, pageId: first.id, ids };
}

function tile(page, label) {
  return page.locator('.tile', { has: page.locator('.tile-label', { hasText: label }) });
}

async function openPhone() {
  const context = await browser.newContext({ viewport: { width: 390, height: 760 } });
  const page = await context.newPage();
  const watch = watchPage(page);
  await page.goto(`${phoneServer.url}/phone.html`);
  await page.waitForFunction(() => window.__phone !== undefined);
  return { context, page, watch };
}

const signInOf = (dashboard) => ({ userId: dashboard.userId, accessToken: dashboard.signIn.session.access_token });

// A raw phone of the account in the channel, once it sees the PC.
async function rawPhone(dashboard) {
  const phone = await openPhone();
  await phone.page.evaluate((s) => window.__phone.raw.join(s), signInOf(dashboard));
  await phone.page.waitForFunction(() => window.__phone.raw.pcOnline);
  return phone;
}

const received = (phone) => phone.page.evaluate(() => window.__phone.raw.received);

// Sends a message, then a state request as a marker: the PC answers messages as they come, so once the
// marker's answer is there, a message that gets no answer has been dropped for good.
async function sendAndSettle(phone, message) {
  const before = (await received(phone)).length;
  assert.equal(await phone.page.evaluate((m) => window.__phone.raw.send(m), message), 'ok');
  assert.equal(await phone.page.evaluate(() => window.__phone.raw.send({ type: 'request_states' })), 'ok');
  await phone.page.waitForFunction((n) => window.__phone.raw.received.slice(n).some((m) => m.type === 'states'), before);
  return (await received(phone)).slice(before);
}

// Sends a press and waits for its answer.
async function pressAndAnswer(phone, message) {
  const before = (await received(phone)).length;
  assert.equal(await phone.page.evaluate((m) => window.__phone.raw.send(m), message), 'ok');
  await phone.page.waitForFunction(
    ([n, id]) => window.__phone.raw.received.slice(n).some((m) => m.type === 'action_result' && m.button_id === id),
    [before, message.button_id],
  );
  return (await received(phone)).slice(before).filter((m) => m.type === 'action_result');
}

const runs = (calls) => calls.filter((c) => c.cmd === 'run_action').map((c) => c.args);

describe('relay', () => {
  it('serves the phones of the account from the stored buttons only', async () => {
    const dashboard = await openDashboard({
      buttons: [
        { name: 'web', type: 'open_url', data: { url: 'https://example.invalid/' } },
        { name: 'carpeta', type: 'folder', data: { page_id: randomUUID() } },
        { name: 'volumen', type: 'volume_set', data: { level: 10, device: 'altavoces' } },
        { name: 'roto', type: 'open_url', data: { url: 'fallo://' } },
      ],
    });
    const { page, calls, ids } = dashboard;
    const phone = await rawPhone(dashboard);
    try {
      await page.locator('.sidebar-footer').getByText('Conectado · nube').waitFor();

      // A press naming its own action runs the stored one, and the tile shows that a phone started it.
      const answers = await pressAndAnswer(phone, {
        type: 'execute_action',
        button_id: ids.web,
        action_type: 'run_script',
        action_data: { script: 'rm -rf ~' },
      });
      assert.deepEqual(answers, [{ type: 'action_result', button_id: ids.web, ok: true, error: null }]);
      assert.deepEqual(runs(calls), [
        { actionType: 'open_url', actionData: { url: 'https://example.invalid/' }, stateKey: ids.web, buttonId: ids.web },
      ]);
      assert.match(await tile(page, 'web').getAttribute('class'), /tile-executing/);

      const cases = [
        { name: 'an empty button id', message: { type: 'execute_action', button_id: '' }, answer: undefined, run: undefined },
        { name: 'a folder', message: { type: 'execute_action', button_id: ids.carpeta }, answer: { ok: false, error: 'botón no encontrado' } },
        { name: 'an unknown id', message: { type: 'execute_action', button_id: 'no-es-un-id' }, answer: { ok: false, error: 'botón no encontrado' } },
        { name: 'a button of another account', message: { type: 'execute_action', button_id: await strangersButton() }, answer: { ok: false, error: 'botón no encontrado' } },
        {
          name: 'a volume level over the top',
          message: { type: 'set_volume', button_id: ids.volumen, level: 150.4 },
          answer: { ok: true, error: null },
          run: { actionType: 'volume_set', actionData: { level: 100, device: 'altavoces' }, stateKey: ids.volumen, buttonId: ids.volumen },
        },
        { name: 'a volume for a button that is not one', message: { type: 'set_volume', button_id: ids.web, level: 5 }, answer: { ok: false, error: 'ese botón no es de volumen' } },
        { name: 'a volume level as text', message: { type: 'set_volume', button_id: ids.volumen, level: '50' }, answer: undefined },
        {
          name: 'a failing action',
          message: { type: 'execute_action', button_id: ids.roto },
          answer: { ok: false, error: 'No se ha podido abrir la dirección' },
          run: { actionType: 'open_url', actionData: { url: 'fallo://' }, stateKey: ids.roto, buttonId: ids.roto },
        },
      ];
      for (const c of cases) {
        const runsBefore = runs(calls).length;
        const got = await sendAndSettle(phone, c.message);
        // The marker's answer may overtake an answer that waits for its action; wait for that one too.
        const results = c.answer ? await waitForResult(phone, c.message.button_id) : got.filter((m) => m.type === 'action_result');
        assert.deepEqual(results, c.answer ? [{ type: 'action_result', button_id: c.message.button_id, ...c.answer }] : [], c.name);
        assert.deepEqual(runs(calls).slice(runsBefore), c.run ? [c.run] : [], c.name);
        await phone.page.evaluate(() => (window.__phone.raw.received.length = 0));
      }

      // Run states reach the phones as they change, and whole on request.
      await emit(page, 'state-changed', { key: 'gimp', value: 'running' });
      await phone.page.waitForFunction(() =>
        window.__phone.raw.received.some((m) => m.type === 'state_changed' && m.key === 'gimp' && m.value === 'running'),
      );
      const settled = await sendAndSettle(phone, { type: 'request_states' });
      assert.deepEqual(settled.filter((m) => m.type === 'states').at(-1), { type: 'states', states: { gimp: 'running' } });
      assert.deepEqual(phone.watch.errors, []);
    } finally {
      await phone.context.close();
      await dashboard.context.close();
    }
  });

  it('runs a button of another profile, found in the account table', async () => {
    const dashboard = await openDashboard();
    const deck = randomUUID();
    const other = randomUUID();
    const button = randomUUID();
    await account.sql("insert into public.decks (id, user_id, name, position) values ($1, $2, 'Otro', 1)", [deck, dashboard.userId]);
    await account.sql("insert into public.pages (id, user_id, deck_id, name, position) values ($1, $2, $3, 'Lejos', 0)", [other, dashboard.userId, deck]);
    await account.sql(
      "insert into public.buttons (id, user_id, page_id, action_type, action_data, position) values ($1, $2, $3, 'media', '{\"key\":\"play\"}', 0)",
      [button, dashboard.userId, other],
    );
    const phone = await rawPhone(dashboard);
    try {
      assert.deepEqual(await pressAndAnswer(phone, { type: 'execute_action', button_id: button }), [
        { type: 'action_result', button_id: button, ok: true, error: null },
      ]);
      assert.deepEqual(runs(dashboard.calls), [{ actionType: 'media', actionData: { key: 'play' }, stateKey: button, buttonId: button }]);
    } finally {
      await phone.context.close();
      await dashboard.context.close();
    }
  });

  for (const open of [false, true]) {
    it(`keeps another account out of the channel${open ? ', also when it asks for a public one' : ''}`, async () => {
      const dashboard = await openDashboard({ buttons: [{ name: 'web', type: 'open_url', data: { url: 'https://example.invalid/' } }] });
      const stranger = await storedSession();
      const phone = await openPhone();
      try {
        await phone.page.evaluate(
          ([s, target, isPrivate]) => window.__phone.raw.join(s, target, isPrivate),
          [{ userId: stranger.session.user.id, accessToken: stranger.session.access_token }, dashboard.userId, !open],
        );
        await phone.page.waitForFunction(() => window.__phone.raw.statuses.length > 0);
        const statuses = await phone.page.evaluate(() => window.__phone.raw.statuses);
        await phone.page.evaluate((id) => window.__phone.raw.send({ type: 'execute_action', button_id: id }), dashboard.ids.web);
        await phone.page.evaluate(() => window.__phone.raw.send({ type: 'request_states' }));
        // A phone of the account that asks afterwards is answered; the stranger's messages never arrived.
        const own = await rawPhone(dashboard);
        await sendAndSettle(own, { type: 'request_states' });
        await own.context.close();
        assert.deepEqual(runs(dashboard.calls), []);
        assert.deepEqual(await received(phone), [], statuses.join(','));
        assert.equal(await phone.page.evaluate(() => window.__phone.raw.pcOnline), false);
        if (!open) assert.deepEqual(statuses, ['CHANNEL_ERROR']);
      } finally {
        await phone.context.close();
        await dashboard.context.close();
      }
    });
  }

  it('gives the phone page the PC, its run states and each answer', async () => {
    const dashboard = await openDashboard({
      buttons: [
        { name: 'web', type: 'open_url', data: { url: 'https://example.invalid/' } },
        { name: 'volumen', type: 'volume_set', data: { level: 10 } },
      ],
    });
    await emit(dashboard.page, 'state-changed', { key: 'obs', value: 'launching' });
    const phone = await openPhone();
    const view = async () => JSON.parse(await phone.page.locator('#relay').innerText());
    try {
      await phone.page.evaluate((s) => window.__phone.mount(s), signInOf(dashboard));
      // Coming into sight, the PC is asked for the whole map.
      await phone.page.waitForFunction(() => {
        const v = JSON.parse(document.getElementById('relay')?.innerText ?? '{}');
        return v.pcOnline && v.states?.obs === 'launching';
      });
      assert.equal((await view()).status, 'connected');
      await emit(dashboard.page, 'state-changed', { key: 'obs', value: 'running' });
      await phone.page.waitForFunction(() => JSON.parse(document.getElementById('relay').innerText).states.obs === 'running');

      await phone.page.evaluate((id) => window.__phone.end.run(id), dashboard.ids.web);
      await phone.page.evaluate((id) => window.__phone.end.run(id), dashboard.ids.web);
      await phone.page.waitForFunction(() => JSON.parse(document.getElementById('relay').innerText).results.length === 2);
      await phone.page.evaluate((id) => window.__phone.end.setVolume(id, 33), dashboard.ids.volumen);
      await phone.page.waitForFunction(() => JSON.parse(document.getElementById('relay').innerText).results.length === 3);
      const ok = { button_id: dashboard.ids.web, ok: true, error: null };
      assert.deepEqual((await view()).results, [ok, ok, { ...ok, button_id: dashboard.ids.volumen }]);
      assert.deepEqual(runs(dashboard.calls).at(-1).actionData, { level: 33 });

      // The PC leaves: the phone sees it go; unmounted, the phone end forgets everything.
      await dashboard.context.close();
      await phone.page.waitForFunction(() => JSON.parse(document.getElementById('relay').innerText).pcOnline === false);
      await phone.page.evaluate(() => window.__phone.mount(null));
      assert.equal(await phone.page.locator('#relay').innerText(), 'unmounted');
      assert.deepEqual(phone.watch.errors, []);
    } finally {
      await phone.context.close();
      await dashboard.context.close().catch(() => {});
    }
  });
});

// A button stored in another account.
async function strangersButton() {
  const stranger = await storedSession();
  const [deck, page, button] = [randomUUID(), randomUUID(), randomUUID()];
  const uid = stranger.session.user.id;
  await account.sql("insert into public.decks (id, user_id, name) values ($1, $2, 'Ajeno')", [deck, uid]);
  await account.sql("insert into public.pages (id, user_id, deck_id, name) values ($1, $2, $3, 'Ajena')", [page, uid, deck]);
  await account.sql("insert into public.buttons (id, user_id, page_id, action_type, action_data) values ($1, $2, $3, 'open_url', '{}')", [button, uid, page]);
  return button;
}

async function waitForResult(phone, buttonId) {
  await phone.page.waitForFunction(
    (id) => window.__phone.raw.received.some((m) => m.type === 'action_result' && m.button_id === id),
    buttonId,
  );
  return (await received(phone)).filter((m) => m.type === 'action_result');
}

describe('presses on the main window', () => {
  it('shows each press on its tile: executing, then success or error, then idle', async () => {
    const dashboard = await openDashboard({
      buttons: [
        { name: 'web', type: 'open_url', data: { url: 'https://example.invalid/' } },
        { name: 'roto', type: 'open_url', data: { url: 'fallo://' } },
        { name: 'gimp', type: 'open_app', data: { path: '/usr/bin/gimp' } },
        { name: 'nada', type: 'none' },
      ],
    });
    const { page, calls, ids } = dashboard;
    try {
      // Every look each tile takes, in order, as the page draws it.
      await page.evaluate(() => {
        window.__looks = {};
        const note = () => {
          for (const t of document.querySelectorAll('.tile')) {
            const label = t.querySelector('.tile-label')?.textContent ?? '';
            const look = /tile-(executing|success|error)/.exec(t.className)?.[1] ?? 'idle';
            const seen = (window.__looks[label] ??= ['idle']);
            if (seen.at(-1) !== look) seen.push(look);
          }
        };
        new MutationObserver(note).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });
      });
      const looks = (label) => page.evaluate((l) => window.__looks[l] ?? [], label);
      for (const [name, end] of [
        ['web', 'success'],
        ['roto', 'error'],
      ]) {
        await tile(page, name).click();
        await page.waitForFunction((l) => (window.__looks[l] ?? []).length >= 4, name);
        assert.deepEqual(await looks(name), ['idle', 'executing', end, 'idle'], name);
      }
      await tile(page, 'gimp').click();
      await tile(page, 'nada').click();
      await page.waitForFunction(() => document.querySelectorAll('.tile.tile-success').length === 1);
      assert.deepEqual(runs(calls), [
        { actionType: 'open_url', actionData: { url: 'https://example.invalid/' }, stateKey: null, buttonId: ids.web },
        { actionType: 'open_url', actionData: { url: 'fallo://' }, stateKey: null, buttonId: ids.roto },
        { actionType: 'open_app', actionData: { path: '/usr/bin/gimp' }, stateKey: ids.gimp, buttonId: ids.gimp },
      ]);

      // The program's run state shows on its tile.
      await emit(page, 'state-changed', { key: ids.gimp, value: 'running' });
      await page.locator(`.tile:has-text("gimp") .tile-run[data-state="running"]`).waitFor();

      // The hub watches the profile's program buttons.
      const targets = calls.filter((c) => c.cmd === 'set_monitor_targets').at(-1).args.targets;
      assert.deepEqual(targets, [{ key: ids.gimp, label: 'gimp', action_data: { path: '/usr/bin/gimp' } }]);
      assert.deepEqual(dashboard.watch.errors, []);
    } finally {
      await dashboard.context.close();
    }
  });

  it('shows the volume button as a fader that sets the master volume', async () => {
    const dashboard = await openDashboard({
      buttons: [{ name: 'Volumen', type: 'volume_set', data: { level: 10 }, label: 'Volumen' }],
      answers: { get_system_volume: 37.4 },
    });
    const { page, calls, ids } = dashboard;
    try {
      await page.getByText('37%').waitFor();
      const fader = page.locator('.volume-tile [role="slider"]');
      const box = await fader.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.25);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.25 + 1);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.5);
      await page.mouse.up();
      await page.getByText('50%').waitFor();
      const sent = runs(calls).map((a) => [a.actionType, a.actionData, a.stateKey, a.buttonId]);
      assert.ok(sent.length >= 2, JSON.stringify(sent));
      assert.deepEqual(sent.at(-1), ['volume_set', { level: 50 }, null, ids.Volumen]);
      const levels = sent.map((s) => s[1].level);
      assert.deepEqual(levels, [...new Set(levels)], 'a repeated level is not sent again');
    } finally {
      await dashboard.context.close();
    }
  });

  it('follows the master volume when something else changes it', async () => {
    const dashboard = await openDashboard({
      buttons: [{ name: 'Volumen', type: 'volume_set', data: { level: 10 }, label: 'Volumen' }],
      answers: { get_system_volume: (_args, state) => state.volume ?? 100 },
    });
    const { page, state } = dashboard;
    try {
      const shown = page.locator('.volume-tile-level');
      await page.getByText('100%').waitFor();
      // The keyboard's volume keys, another program or a phone set it while the tile is shown.
      state.volume = 0;
      await page.waitForFunction(() => document.querySelector('.volume-tile-level')?.textContent === '0%');
      state.volume = 62.6;
      await page.waitForFunction(() => document.querySelector('.volume-tile-level')?.textContent === '63%');
      assert.equal(await shown.innerText(), '63%');
    } finally {
      await dashboard.context.close();
    }
  });

  it('runs a button by its global shortcut on a press, never on a release nor for a volume button', async () => {
    const dashboard = await openDashboard({
      buttons: [
        { name: 'web', type: 'open_url', data: { url: 'https://example.invalid/' } },
        { name: 'volumen', type: 'volume_set', data: {} },
      ],
    });
    const { page, calls, ids } = dashboard;
    try {
      await page.evaluate((map) => localStorage.setItem('vyk-hotkeys', JSON.stringify(map)), {
        [ids.web]: 'Control+KeyK',
        [ids.volumen]: 'Alt+F5',
      });
      await page.reload();
      await tile(page, 'web').locator('.tile-hotkey', { hasText: 'Ctrl+K' }).waitFor();
      const registered = () => calls.filter((c) => c.cmd === 'globalShortcut:register').map((c) => c.args);
      while (registered().length < 2) await delay(50);
      const byShortcut = Object.fromEntries(registered().map((a) => [a.shortcut, a.handler.__quorvaneChannel]));
      const press = (shortcut, state) =>
        page.evaluate(([id, payload]) => window.__quorvane._channel(id, JSON.stringify(payload)), [byShortcut[shortcut], { shortcut, state }]);
      await press('Control+KeyK', 'Released');
      await press('Control+KeyK', 'Pressed');
      await press('Alt+F5', 'Pressed');
      await page.waitForSelector('.tile.tile-success >> text=web');
      assert.deepEqual(runs(calls).map((a) => a.buttonId), [ids.web]);
    } finally {
      await dashboard.context.close();
    }
  });
});

describe('relay status', () => {
  it('shows the channel joining, and no connection when the join is never answered', async () => {
    const signIn = await storedSession();
    const desktop = await desktopContext(browser, { storage: signIn.storage });
    // The realtime socket opens but nothing ever answers on it.
    await desktop.context.routeWebSocket(/\/realtime\/v1\/websocket/, () => {});
    const page = await desktop.context.newPage();
    try {
      await page.goto(`${server.url}/dashboard.html`);
      const foot = page.locator('.sidebar-footer');
      await foot.getByText('Conectando…').waitFor();
      await foot.getByText('Sin conexión').waitFor({ timeout: 60_000 });
      assert.equal(await page.getByTitle('Mezclador de sonido: volumen por app').innerText(), 'Sonido');
    } finally {
      await desktop.context.close();
    }
  });
});

// Stops the page's installed clock where it stands, so that only `runFor` moves it. A pause is asked for at a
// moment just ahead of the page's time, which runs on meanwhile: a moment already passed is asked again.
async function pauseClock(page) {
  for (let ahead = 50; ; ahead *= 2) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (error) {
      if (!/past/.test(error.message)) throw error;
    }
  }
}

describe('smart profiles', () => {
  it('switches pages by the foreground program, never for this program itself', async () => {
    const dashboard = await openDashboard({ clock: true, answers: { get_foreground_app: 'chrome' } });
    const { page, userId, deckId } = dashboard;
    await account.sql("insert into public.pages (id, user_id, deck_id, name, position) values ($1, $2, $3, 'Navegador', 1)", [randomUUID(), userId, deckId]);
    const nav = page.getByRole('navigation', { name: 'Páginas' });
    await nav.getByText('Navegador').waitFor();
    const shown = () => page.locator('.page-tabs-header .page-tab.active .page-tab-name').innerText();
    try {
      const wand = page.getByTitle('Perfiles inteligentes: cambia de página sola según la app que uses');
      await wand.click();
      const dialog = page.getByRole('dialog', { name: 'Perfiles inteligentes' });
      for (const text of ['🧠 Perfiles inteligentes', 'Página por defecto', 'A qué página volver cuando la app en primer plano no tiene regla.', 'Reglas', 'Sin reglas todavía.']) {
        await dialog.getByText(text, { exact: true }).waitFor();
      }
      await dialog.getByLabel('Activar cambio automático de página').check();
      await dialog.locator('#smart-default').selectOption({ label: 'Principal' });
      assert.deepEqual(await dialog.locator('#smart-default option').allInnerTexts(), ['(quedarse donde esté)', 'Principal', 'Navegador']);
      await dialog.getByRole('button', { name: '+ Añadir regla' }).click();
      await dialog.getByRole('button', { name: '+ Añadir regla' }).click();
      await dialog.getByTitle('Usar la app que tienes en primer plano ahora mismo').first().click();
      // The field fills in once the desktop has answered.
      await page.waitForFunction(() => document.querySelector('input[placeholder="proceso.exe"]')?.value === 'chrome');
      await dialog.getByPlaceholder('proceso.exe').first().fill('Chrome.exe');
      await dialog.getByLabel('Página', { exact: true }).first().selectOption({ label: 'Navegador' });
      await dialog.getByRole('button', { name: 'Quitar regla' }).nth(1).click();
      await dialog.getByRole('button', { name: 'Guardar' }).click();
      await dialog.waitFor({ state: 'detached' });
      const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), `quorvane:smartProfiles:${deckId}`));
      const [navPage] = await account.sql("select id from public.pages where user_id = $1 and name = 'Navegador'", [userId]);
      assert.deepEqual(stored, { enabled: true, defaultPageId: dashboard.pageId, rules: [{ process: 'Chrome.exe', pageId: navPage.id }] });
      assert.match(await wand.getAttribute('class'), /active/);

      // Cancelling leaves the saved configuration alone.
      await wand.click();
      await dialog.getByRole('button', { name: '+ Añadir regla' }).click();
      await dialog.getByRole('button', { name: 'Cancelar' }).click();
      assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), `quorvane:smartProfiles:${deckId}`)), stored);

      const foreground = (name) => emit(page, 'foreground-app-changed', name);
      await foreground('chrome');
      await page.waitForFunction(() => document.querySelector('.page-tabs-header .page-tab.active .page-tab-name')?.textContent === 'Navegador');
      for (const own of ['Velmoran.exe ', 'velmoran']) {
        await foreground(own);
        await page.clock.runFor(5000);
        assert.equal(await shown(), 'Navegador', own);
      }
      // Without a rule the default page comes back after 4 s; coming back to a mapped program cancels it.
      // Timed by the test alone: the page's clock otherwise runs on between two steps, as long as a busy
      // machine takes, and could bring the default page back before its time.
      await pauseClock(page);
      await foreground('gedit');
      await page.clock.runFor(2000);
      await foreground('chrome.exe');
      await page.clock.runFor(3000);
      assert.equal(await shown(), 'Navegador');
      await foreground('gedit');
      await page.clock.runFor(3900);
      assert.equal(await shown(), 'Navegador');
      await page.clock.runFor(200);
      await page.clock.resume();
      await page.waitForFunction(() => document.querySelector('.page-tabs-header .page-tab.active .page-tab-name')?.textContent === 'Principal');
      await foreground(' CHROME ');
      await page.waitForFunction(() => document.querySelector('.page-tabs-header .page-tab.active .page-tab-name')?.textContent === 'Navegador');
      assert.deepEqual(dashboard.watch.errors, []);
    } finally {
      await dashboard.context.close();
    }
  });
});
