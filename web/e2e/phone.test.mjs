// The phone page in a phone-sized Chromium against a real local account service: presses through the
// account's relay to the main window's page on the program's fake bridge, presence and connection banners,
// screens, swipes and folders.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { describe, it } from 'node:test';
import { eventually, isMissingPwaFileNoise, openPcEnd, openRawMember, setPhoneOnline } from './phone.mjs';
import { account, browser, fixture, newAccount, openPhone, server, usePhoneSuite } from './phoneSuite.mjs';

usePhoneSuite();

const tile = (page, id) => page.locator(`.tile[data-button-id="${id}"]`);
const tileClasses = (page, id) => tile(page, id).evaluate((e) => e.className);
const pill = (page) => page.locator('.phone-pill');

const unexpected = (errors) => errors.filter((e) => !isMissingPwaFileNoise(e));

// Starts recording the LED classes a tile passes through; `trail()` waits until it has passed through
// `steps` changes and is back to idle, and gives them.
async function watchLed(page, id) {
  await tile(page, id).evaluate((element) => {
    const leds = ['tile-executing', 'tile-success', 'tile-error'];
    const trail = ['idle'];
    element.__trail = trail;
    const look = () => {
      const now = leds.find((c) => element.classList.contains(c)) ?? 'idle';
      if (trail[trail.length - 1] !== now) trail.push(now);
      if (element.__trail === trail) setTimeout(look, 5);
    };
    look();
  });
  return {
    trail: async (steps) => {
      await eventually(
        () => tile(page, id).evaluate((e, n) => e.__trail.length > n && e.__trail[e.__trail.length - 1] === 'idle', steps),
        `the LED trail of ${id}`,
      );
      return tile(page, id).evaluate((e) => e.__trail);
    },
  };
}

describe('presses through the relay', () => {
  it('reads "PC conectado", runs the stored action once, flashes success, and shows a refusal', async () => {
    const url = { url: 'https://example.org/a?b=1' };
    const { storage, deck } = await newAccount([
      {
        name: 'Principal',
        buttons: [
          { label: 'Web', action_type: 'open_url', action_data: url },
          { label: 'Falla', action_type: 'open_url', action_data: { url: 'https://example.org/falla' } },
        ],
      },
    ]);
    const [web, fails] = deck.pages[0].buttons;
    const pc = await openPcEnd(browser, server.url, storage, ({ buttonId }) =>
      new Promise((ok, fail) => setTimeout(() => (buttonId === fails ? fail('no se encontró el navegador') : ok(null)), 200)),
    );
    const { context, page, watch } = await openPhone({ storage });
    try {
      await pill(page).getByText('PC conectado').waitFor();
      assert.equal(await pill(page).getAttribute('class'), 'phone-pill on');
      assert.equal(await pill(page).getAttribute('title'), 'PC conectado');
      assert.equal(await page.locator('.phone-banner').count(), 0);

      const led = await watchLed(page, web);
      await tile(page, web).tap();
      assert.deepEqual(await led.trail(3), ['idle', 'tile-executing', 'tile-success', 'idle']);
      assert.deepEqual(pc.runActions(), [
        { cmd: 'run_action', args: { actionType: 'open_url', actionData: url, stateKey: web, buttonId: web } },
      ]);
      assert.deepEqual(await page.evaluate(() => window.__vibrations), [12]);

      const failed = await watchLed(page, fails);
      await tile(page, fails).tap();
      await page.locator('.phone-toast').getByText('No se ha podido: no se encontró el navegador', { exact: true }).waitFor();
      assert.deepEqual(await failed.trail(3), ['idle', 'tile-executing', 'tile-error', 'idle']);
      assert.equal(pc.runActions().length, 2);
      assert.deepEqual(unexpected(watch.errors), []);
    } finally {
      await context.close();
      await pc.context.close();
    }
  });

  it('shows answers and run states from the PC for any phone\'s press', async () => {
    const { storage, deck } = await newAccount([
      {
        name: 'Principal',
        buttons: [
          { label: 'App', action_type: 'open_app', action_data: { path: '/usr/bin/true' } },
          { label: 'Otro', action_type: 'open_url', action_data: { url: 'https://example.org' } },
        ],
      },
    ]);
    const [app, other] = deck.pages[0].buttons;
    const pc = await openPcEnd(browser, server.url, storage);
    const raw = await openRawMember(browser, fixture.url, storage);
    const { context, page } = await openPhone({ storage });
    try {
      await pill(page).getByText('PC conectado').waitFor();
      const table = [
        { message: { type: 'action_result', button_id: other, ok: false, error: null }, toast: 'No se ha podido ejecutar.', led: 'tile-error' },
        { message: { type: 'action_result', button_id: other, ok: false, error: '' }, toast: 'No se ha podido ejecutar.', led: 'tile-error' },
        { message: { type: 'action_result', button_id: other, ok: true, error: null }, toast: null, led: 'tile-success' },
      ];
      for (const row of table) {
        const led = await watchLed(page, other);
        await raw.send(row.message);
        assert.deepEqual(await led.trail(2), ['idle', row.led, 'idle'], JSON.stringify(row.message));
        if (row.toast) await page.locator('.phone-toast').getByText(row.toast, { exact: true }).waitFor();
      }
      await raw.send({ type: 'state_changed', key: app, value: 'running' });
      await tile(page, app).locator('.tile-run[data-state="running"]').waitFor();
      await raw.send({ type: 'states', states: { [app]: 'launching', x: 'bogus' } });
      await tile(page, app).locator('.tile-run[data-state="launching"]').waitFor();
      assert.equal(pc.runActions().length, 0);
    } finally {
      await context.close();
      await raw.context.close();
      await pc.context.close();
    }
  });
});

// What a page does towards the account service: the sockets it makes and the health probes it sends, each
// with the time it was made.
function watchService(page) {
  const sockets = [];
  const probes = [];
  page.on('websocket', () => sockets.push(Date.now()));
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/auth/v1/health') probes.push(Date.now());
  });
  return { sockets, probes };
}

describe('the account service stops and starts again', () => {
  it('neither end tries a socket while the service is down, both come back by themselves, and a tap runs once', async () => {
    const { storage, deck } = await newAccount([{ name: 'Principal', buttons: [{ label: 'Web', action_type: 'open_url', action_data: { url: 'https://example.org' } }] }]);
    const [web] = deck.pages[0].buttons;
    const pc = await openPcEnd(browser, server.url, storage, () => null);
    const { context, page } = await openPhone({ storage });
    const ends = { phone: watchService(page), pc: watchService(pc.page) };
    try {
      await pill(page).getByText('PC conectado').waitFor();
      await account.pause();
      const down = Date.now();
      await pill(page).getByText('PC sin conectar').waitFor();
      await pc.page.locator('.relay-status[data-status="disconnected"]').waitFor();
      // Each end asks the service over HTTP, again and again, and opens no socket on its own while nobody
      // answers (a browser holds every failed socket against the next one); only the client's slow fallback
      // may try one, once per EAGER_FALLBACK_MS (10 s).
      await eventually(
        () => Object.values(ends).every((end) => end.probes.filter((t) => t > down).length >= 5),
        'five unanswered probes from each end',
      );
      const back = Date.now();
      for (const [name, end] of Object.entries(ends)) {
        const tried = end.sockets.filter((t) => t > down).length;
        assert.ok(tried <= Math.floor((back - down) / 10_000), `${name}: ${tried} sockets tried while the service was down`);
      }

      await account.resume();
      await pill(page).getByText('PC conectado').waitFor({ timeout: 30_000 });
      await pc.page.locator('.relay-status[data-status="connected"]').waitFor();

      const ran = pc.runActions().length;
      await tile(page, web).click();
      await eventually(() => pc.runActions().length > ran, 'the tap to run on the PC end');
      await eventually(async () => /tile-success/.test(await tileClasses(page, web)), 'the answer on the tile');
      assert.equal(pc.runActions().length, ran + 1);
    } finally {
      await context.close();
      await pc.context.close();
    }
  });
});

describe('without a usable PC', () => {
  it('with the PC end gone: "PC sin conectar", the banner, and a tap only shows the toast', async () => {
    const { storage, deck } = await newAccount([{ name: 'Principal', buttons: [{ label: 'Web', action_type: 'open_url', action_data: { url: 'https://example.org' } }] }]);
    const [web] = deck.pages[0].buttons;
    const pc = await openPcEnd(browser, server.url, storage);
    const raw = await openRawMember(browser, fixture.url, storage);
    const { context, page } = await openPhone({ storage });
    try {
      await pill(page).getByText('PC conectado').waitFor();
      await pc.context.close();
      await pill(page).getByText('PC sin conectar').waitFor();
      assert.equal(await pill(page).getAttribute('class'), 'phone-pill off');
      assert.equal(await pill(page).getAttribute('title'), 'PC sin conectar');
      await page
        .locator('.phone-banner')
        .getByText('Tu PC no está conectado. Abre Quorvane en el ordenador (vale con que esté en la bandeja).', { exact: true })
        .waitFor();
      assert.equal(await page.locator('.phone-deck').getAttribute('class'), 'phone-deck pc-off');
      // The tiles fade to their dimmed look.
      await eventually(async () => (await tile(page, web).evaluate((e) => getComputedStyle(e).opacity)) === '0.55', 'dimmed tiles');

      const before = (await raw.received()).length;
      await tile(page, web).tap();
      await page.locator('.phone-toast').getByText('Tu PC no está conectado.', { exact: true }).waitFor();
      assert.equal(await tileClasses(page, web).then((c) => /tile-(executing|success|error)/.test(c)), false);
      assert.deepEqual(await page.evaluate(() => window.__vibrations), []);
      // A round trip on the channel after the tap: anything the tap sent would have arrived first.
      await raw.send({ type: 'request_states' });
      await page.waitForTimeout(300);
      assert.deepEqual((await raw.received()).slice(before).filter((m) => m.type === 'execute_action'), []);
      // The toast goes after its time.
      await page.locator('.phone-toast').waitFor({ state: 'detached', timeout: 5000 });
    } finally {
      await context.close();
      await raw.context.close();
    }
  });

  it('offline: "Sin conexión a internet.", and a tap sends nothing', async () => {
    const { storage, deck } = await newAccount([{ name: 'Principal', buttons: [{ label: 'Web', action_type: 'open_url', action_data: { url: 'https://example.org' } }] }]);
    const [web] = deck.pages[0].buttons;
    const pc = await openPcEnd(browser, server.url, storage);
    const { context, page } = await openPhone({ storage });
    try {
      await pill(page).getByText('PC conectado').waitFor();
      await setPhoneOnline(context, page, false);
      await page.locator('.phone-banner').getByText('Sin conexión a internet.', { exact: true }).waitFor();
      await pill(page).getByText('PC sin conectar').waitFor();
      await tile(page, web).tap();
      await page.locator('.phone-toast').getByText('Tu PC no está conectado.', { exact: true }).waitFor();
      await setPhoneOnline(context, page, true);
      await pill(page).getByText('PC conectado').waitFor();
      assert.equal(await page.locator('.phone-banner').count(), 0);
      assert.equal(pc.runActions().length, 0);
    } finally {
      await context.close();
      await pc.context.close();
    }
  });
});

describe('screens', () => {
  const manyButtons = (count, prefix) => Array.from({ length: count }, (_, i) => ({ label: `${prefix}${i + 1}` }));

  it('45 buttons in a 336 × 576 box make two screens of 23 and 22 with two dots; a swipe to the next page marks its tab', async () => {
    const { storage } = await newAccount([
      { name: 'Uno', buttons: manyButtons(45, 'U') },
      { name: 'Dos', buttons: manyButtons(3, 'D') },
    ]);
    const { context, page } = await openPhone({ storage });
    try {
      // The strip measures 360 × 600: each screen's box is that minus the 12 px margins.
      await page.addStyleTag({ content: '.phone-strip { flex: none !important; width: 360px; height: 600px; }' });
      await page.locator('.pwa-screen').first().waitFor();
      await eventually(async () => (await page.locator('.pwa-screen').count()) === 3, 'three screens');
      const counts = await page.locator('.pwa-screen').evaluateAll((screens) =>
        screens.map((s) => [s.dataset.pageId, s.querySelectorAll('.tile').length, s.getBoundingClientRect().width]),
      );
      const pageIds = [...new Set(counts.map((c) => c[0]))];
      assert.deepEqual(
        counts.map(([id, n, w]) => [pageIds.indexOf(id), n, w]),
        [
          [0, 23, 360],
          [0, 22, 360],
          [1, 3, 360],
        ],
      );
      assert.equal(await page.locator('.phone-dot').count(), 3);
      const current = () => page.locator('.phone-dot').evaluateAll((dots) => dots.findIndex((d) => d.classList.contains('current')));
      assert.equal(await current(), 0);
      const activeTab = () => page.locator('.phone-tab[aria-current="page"]').innerText();
      assert.equal(await activeTab(), 'Uno');

      // Touch swipes, one screen each, each once the strip rests on a screen: a swipe that catches the last
      // one's snap under way starts short of its screen and snaps back to it.
      const settledOn = (screen) =>
        eventually(
          () => page.locator('.phone-strip').evaluate((e, n) => Math.abs(e.scrollLeft - n * e.clientWidth) < 1, screen),
          `the strip at rest on screen ${screen + 1}`,
        );
      const cdp = await context.newCDPSession(page);
      const swipe = async () => {
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: 320, y: 400 }] });
        for (let i = 1; i <= 10; i++) {
          await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: 320 - i * 25, y: 400 }] });
          await new Promise((ok) => setTimeout(ok, 16));
        }
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      };
      await settledOn(0);
      await swipe();
      await eventually(async () => (await current()) === 1, 'second screen');
      assert.equal(await activeTab(), 'Uno');
      await settledOn(1);
      await swipe();
      await eventually(async () => (await current()) === 2, 'third screen');
      await eventually(async () => (await activeTab()) === 'Dos', 'tab "Dos" marked');
      assert.equal(await page.locator('.phone-dot.current').evaluate((d) => [d.offsetWidth, d.offsetHeight].join('x')), '16x6');

      // A tab tap scrolls back to the first screen of its page, once the swipe's snap has settled (a snap
      // still under way would carry the strip on past the tap's scroll).
      await settledOn(2);
      await page.locator('.phone-tab', { hasText: 'Uno' }).tap();
      await eventually(async () => (await current()) === 0, 'first screen again');
      await eventually(async () => (await activeTab()) === 'Uno', 'tab "Uno" marked again');
    } finally {
      await context.close();
    }
  });

  it('with one screen there are no dots and one tab page hides the tabs; an empty page says so', async () => {
    const { storage } = await newAccount([{ name: 'Principal', buttons: [] }]);
    const { context, page } = await openPhone({ storage });
    try {
      await page.getByText('Esta página está vacía. Añade botones desde el PC.', { exact: true }).waitFor();
      assert.equal(await page.locator('.phone-dot').count(), 0);
      assert.equal(await page.locator('.phone-tabs').isVisible(), false);
    } finally {
      await context.close();
    }
  });

  it('folders: open, nest, go back, an empty one, and one whose page was deleted', async () => {
    const luces = randomUUID();
    const dentro = randomUUID();
    const vacia = randomUUID();
    const { storage, deck } = await newAccount([
      {
        name: 'Principal',
        buttons: [
          { label: 'Luces', action_type: 'folder', action_data: { target_page_id: luces } },
          { label: 'Borrada', action_type: 'folder', action_data: { target_page_id: randomUUID() } },
          { label: 'Vacía', action_type: 'folder', action_data: { target_page_id: vacia } },
        ],
      },
      { name: 'Otra', buttons: [{ label: 'X' }] },
      { id: luces, name: 'Carpeta: Luces', folder: true, buttons: [{ label: 'Más', action_type: 'folder', action_data: { target_page_id: dentro } }] },
      { id: dentro, name: 'Carpeta: Más', folder: true, buttons: [{ label: 'Lámpara' }] },
      { id: vacia, name: 'Carpeta: Vacía', folder: true, buttons: [] },
    ]);
    const [lucesButton, borrada, vaciaButton] = deck.pages[0].buttons;
    const { context, page } = await openPhone({ storage });
    const back = page.locator('.phone-back');
    const folderName = page.locator('.phone-folder-name');
    try {
      await tile(page, lucesButton).tap();
      await back.getByText('‹ Principal', { exact: true }).waitFor();
      assert.equal(await folderName.innerText(), 'Carpeta: Luces');
      assert.equal(await page.locator('.phone-tabs').count(), 0);
      await page.locator('.tile', { hasText: 'Más' }).tap();
      await back.getByText('‹ Carpeta: Luces', { exact: true }).waitFor();
      await page.locator('.tile', { hasText: 'Lámpara' }).waitFor();
      await back.tap();
      await folderName.getByText('Carpeta: Luces', { exact: true }).waitFor();
      await back.tap();
      await page.locator('.phone-tab[aria-current="page"]', { hasText: 'Principal' }).waitFor();

      await tile(page, vaciaButton).tap();
      await page.getByText('Esta página está vacía. Añade botones desde el PC.', { exact: true }).waitFor();
      await back.tap();

      await tile(page, borrada).tap();
      await page.getByText('Esta carpeta ya no existe.', { exact: true }).waitFor();
      assert.equal(await back.innerText(), '‹ Principal');
      assert.equal(await folderName.count(), 0);
      assert.equal(await page.locator('.phone-strip').count(), 0);
      await back.tap();
      await tile(page, borrada).waitFor();

      // The folder under the innermost one is deleted meanwhile: the way back reads "Atrás".
      await tile(page, lucesButton).tap();
      await page.locator('.tile', { hasText: 'Más' }).tap();
      await back.getByText('‹ Carpeta: Luces', { exact: true }).waitFor();
      await account.sql('delete from public.pages where id = $1', [luces]);
      await back.getByText('Atrás', { exact: true }).waitFor();
      await back.tap();
      await page.getByText('Esta carpeta ya no existe.', { exact: true }).waitFor();
    } finally {
      await context.close();
    }
  });
});
