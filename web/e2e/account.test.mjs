// Sign-in and the account's data in the main window's page, against a real local account service: the
// Google sign-in through the program's loopback command, the first profile and page of a new account (also
// while the change feed delivers the page's own writes, and without crypto.randomUUID), a stored profile
// that no longer exists, sign-in failures, and account deletion.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { accountRows, newEmail, signInAtAuthorizePage, startAccountService } from './account.mjs';
import { desktopContext, launchBrowser, serveDist, watchPage } from './harness.mjs';

const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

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

// The dashboard of a new context, on its sign-in screen; `oauth_loopback` finishes the local sign-in page
// for `email` as the program would after the browser came back.
async function openSignIn({ email = newEmail(), answers = {}, initScript } = {}) {
  const desktop = await desktopContext(browser, {
    answers: { oauth_loopback: ({ url }) => signInAtAuthorizePage(url, email).then((r) => r.code), ...answers },
  });
  if (initScript) await desktop.context.addInitScript(initScript);
  const page = await desktop.context.newPage();
  const watch = watchPage(page);
  await page.goto(`${server.url}/dashboard.html`);
  await page.getByRole('heading', { name: 'Inicia sesión en Quorvane' }).waitFor();
  return { ...desktop, page, watch, email };
}

async function signIn(page) {
  await page.getByRole('button', { name: 'Entrar con Google' }).click();
  await page.getByRole('navigation', { name: 'Páginas' }).waitFor();
}

function assertFirstRows(rows) {
  assert.equal(rows.decks.length, 1, 'exactly one profile');
  assert.equal(rows.decks[0].name, 'Perfil 1');
  assert.equal(rows.decks[0].position, 0);
  assert.equal(rows.pages.length, 1, 'exactly one page');
  assert.deepEqual(
    { ...rows.pages[0], id: undefined },
    { id: undefined, deck_id: rows.decks[0].id, name: 'Principal', rows: 3, cols: 3, position: 0, is_folder_page: false },
  );
  assert.match(rows.decks[0].id, V4);
  assert.match(rows.pages[0].id, V4);
}

describe('sign-in screen', () => {
  it('shows its texts, and the Google sign-in runs through the loopback command on port 8788', async () => {
    const { context, page, calls, email, watch } = await openSignIn();
    try {
      for (const text of ['Quorvane', 'Control a tu manera', 'Controla tu PC desde el móvil, con tu cuenta de Google.', 'Se abrirá tu navegador para completar el acceso.']) {
        await page.getByText(text, { exact: true }).first().waitFor();
      }
      await signIn(page);
      const loopback = calls.filter((c) => c.cmd === 'oauth_loopback');
      assert.equal(loopback.length, 1);
      assert.equal(loopback[0].args.port, 8788);
      const address = new URL(loopback[0].args.url);
      assert.equal(`${address.origin}${address.pathname}`, 'http://127.0.0.1:54321/auth/v1/authorize');
      assert.equal(address.searchParams.get('provider'), 'google');
      assert.equal(address.searchParams.get('redirect_to'), 'http://127.0.0.1:8788/callback');
      assert.ok(address.searchParams.get('code_challenge'), 'PKCE challenge');
      const [device] = await account.sql(
        'select kind, name, platform from public.devices d join auth.users u on u.id = d.user_id where u.email = $1',
        [email],
      );
      assert.deepEqual(device, { kind: 'pc', name: 'PC — Pellunaris', platform: 'windows' });
      assert.deepEqual(watch.errors, []);
    } finally {
      await context.close();
    }
  });

  it('waits for an account service that is still starting, says so, and opens the browser once it answers', async () => {
    const { context, page, calls } = await openSignIn();
    try {
      await account.pause();
      try {
        await page.getByRole('button', { name: 'Entrar con Google' }).click();
        await page.getByRole('button', { name: 'Iniciando el servicio de cuentas…' }).waitFor();
        assert.equal(calls.filter((c) => c.cmd === 'oauth_loopback').length, 0, 'no browser while the service is down');
      } finally {
        await account.resume();
      }
      await page.getByRole('navigation', { name: 'Páginas' }).waitFor();
      assert.equal(calls.filter((c) => c.cmd === 'oauth_loopback').length, 1);
    } finally {
      await context.close();
    }
  });

  const failures = [
    { name: 'the loopback command fails', answer: () => { throw 'tiempo de espera agotado'; }, text: 'tiempo de espera agotado' },
    { name: 'the port is taken', answer: () => { throw 'no se pudo abrir el puerto 8788: Address already in use'; }, text: 'no se pudo abrir el puerto 8788: Address already in use' },
    { name: 'the code is not one the service gave', answer: () => 'codigo-inventado', text: 'invalid flow state, no valid flow state found' },
  ];
  for (const f of failures) {
    it(`shows the failure and can be pressed again when ${f.name}`, async () => {
      const { context, page } = await openSignIn({ answers: { oauth_loopback: f.answer } });
      try {
        await page.getByRole('button', { name: 'Entrar con Google' }).click();
        const alert = page.getByRole('alert');
        await alert.waitFor();
        const shown = await alert.innerText();
        if (typeof f.text === 'string') assert.equal(shown, f.text);
        else assert.match(shown, f.text);
        assert.equal(await alert.evaluate((e) => getComputedStyle(e).color), 'rgb(248, 113, 113)');
        assert.equal(await page.getByRole('button', { name: 'Entrar con Google' }).isEnabled(), true);
      } finally {
        await context.close();
      }
    });
  }
});

describe('first sign-in', () => {
  const cases = [
    { name: 'creates exactly one "Perfil 1" and one "Principal" 3 × 3', initScript: undefined },
    {
      name: 'creates its rows on a page without crypto.randomUUID',
      initScript: () => {
        delete Crypto.prototype.randomUUID;
      },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { context, page, email, watch } = await openSignIn({ initScript: c.initScript });
      try {
        if (c.initScript) assert.equal(await page.evaluate(() => typeof crypto.randomUUID), 'undefined');
        await signIn(page);
        await page.getByRole('navigation', { name: 'Páginas' }).getByText('Principal').waitFor();
        const rows = await accountRows(account, email);
        assertFirstRows(rows);
        assert.equal(await page.evaluate(() => localStorage.getItem('vyk_active_deck_id')), rows.decks[0].id);
        assert.deepEqual(watch.errors, []);
      } finally {
        await context.close();
      }
    });
  }

  it('creates them once even when the change feed delivers the new profile before the page is written', async () => {
    const { context, page, email } = await openSignIn();
    // Hold the profile's insert until the page's change feed has joined, and the first page's insert until
    // the feed has delivered the new profile, and a little longer.
    let joined;
    const feedJoined = new Promise((ok) => (joined = ok));
    let delivered;
    const profileDelivered = new Promise((ok) => (delivered = ok));
    const gates = { profile: false, page: false };
    page.on('websocket', (ws) => {
      ws.on('framereceived', ({ payload }) => {
        const text = String(payload);
        if (text.includes('realtime:deck:') && text.includes('phx_reply') && text.includes('"ok"')) joined();
        if (text.includes('postgres_changes') && text.includes('"decks"') && text.includes('INSERT')) delivered();
      });
    });
    const within = (promise, ms) => Promise.race([promise.then(() => true), new Promise((ok) => setTimeout(() => ok(false), ms))]);
    await context.route('http://127.0.0.1:54321/rest/v1/decks*', async (route) => {
      if (route.request().method() === 'POST') gates.profile = await within(feedJoined, 15_000);
      await route.continue();
    });
    // Without single-flight loads, the load the feed starts reads the pages (none yet) while the first
    // load's insert waits here, and then makes a second "Principal".
    let pageReads = 0;
    let secondRead;
    const secondReadDone = new Promise((ok) => (secondRead = ok));
    await context.route('http://127.0.0.1:54321/rest/v1/pages*', async (route) => {
      if (route.request().method() === 'GET') {
        const response = await route.fetch();
        await route.fulfill({ response });
        if (++pageReads >= 2) secondRead();
        return;
      }
      if (route.request().method() === 'POST') {
        gates.page = await within(profileDelivered, 15_000);
        await within(secondReadDone, 3_000);
      }
      await route.continue();
    });
    try {
      await signIn(page);
      await page.getByRole('navigation', { name: 'Páginas' }).getByText('Principal').waitFor();
      assert.deepEqual(gates, { profile: true, page: true }, 'the feed was live during the first load');
      // Let the reload that the feed asked for finish before counting.
      await page.waitForTimeout(1500);
      assertFirstRows(await accountRows(account, email));
      assert.equal(await page.getByRole('navigation', { name: 'Páginas' }).getByRole('button', { name: 'Principal' }).count(), 1);
    } finally {
      await context.close();
    }
  });
});

describe('stored profile', () => {
  it('a stored profile id that no longer exists falls back to the first profile and is replaced', async () => {
    const { context, page, email } = await openSignIn();
    try {
      await signIn(page);
      const first = await accountRows(account, email);
      const second = crypto.randomUUID();
      await account.sql('insert into public.decks (id, user_id, name, position) values ($1, $2, $3, 1)', [second, first.userId, 'Perfil 2']);
      await account.sql(
        'insert into public.pages (id, user_id, deck_id, name, rows, cols, position) values ($1, $2, $3, $4, 3, 3, 0)',
        [crypto.randomUUID(), first.userId, second, 'Otra'],
      );
      const table = [
        { stored: crypto.randomUUID(), shown: 'Principal', active: first.decks[0].id },
        { stored: second, shown: 'Otra', active: second },
        { stored: 'no-es-un-id', shown: 'Principal', active: first.decks[0].id },
      ];
      for (const row of table) {
        await page.evaluate((id) => localStorage.setItem('vyk_active_deck_id', id), row.stored);
        await page.reload();
        const nav = page.getByRole('navigation', { name: 'Páginas' });
        await nav.getByText(row.shown, { exact: true }).waitFor();
        assert.equal(await nav.getByRole('button').filter({ hasText: /^(Principal|Otra)$/ }).count(), 1, row.stored);
        assert.equal(await page.evaluate(() => localStorage.getItem('vyk_active_deck_id')), row.active, row.stored);
      }
      const after = await accountRows(account, email);
      assert.equal(after.decks.length, 2);
      assert.equal(after.pages.length, 2);
    } finally {
      await context.close();
    }
  });
});

describe('account deletion', () => {
  it('the dialog enables deletion only for "BORRAR", and deleting returns to the sign-in screen', async () => {
    const { context, page, email } = await openSignIn();
    try {
      await signIn(page);
      await page.getByRole('button', { name: 'Ajustes' }).click();
      await page.getByRole('button', { name: 'Eliminar cuenta' }).click();
      const dialog = page.getByRole('dialog', { name: 'Eliminar cuenta' });
      await dialog.getByText('Se borrarán para siempre tus botones, páginas e imágenes.').waitFor();
      const field = dialog.getByRole('textbox');
      assert.equal(await field.evaluate((e) => e === document.activeElement), true);
      const confirm = dialog.getByRole('button', { name: 'Eliminar definitivamente' });
      for (const [typed, enabled] of [
        ['', false],
        ['borrar', false],
        ['BORRA', false],
        ['BORRAR ', false],
        [' BORRAR', false],
        ['Borrar', false],
        ['BORRAR', true],
      ]) {
        await field.fill(typed);
        assert.equal(await confirm.isEnabled(), enabled, JSON.stringify(typed));
      }
      await confirm.click();
      await page.getByRole('heading', { name: 'Inicia sesión en Quorvane' }).waitFor();
      assert.equal(await accountRows(account, email), null);
    } finally {
      await context.close();
    }
  });

  // Another device ends the session: the dashboard must not go on reading with it.
  for (const [name, endpoint, body] of [
    ['the account deleted on another device', '/functions/v1/delete-account', { confirm: 'BORRAR' }],
    ['signed out on every device from another one', '/auth/v1/logout?scope=global', {}],
  ]) {
    it(`${name} takes the dashboard back to the sign-in screen`, async () => {
      const { context, page } = await openSignIn();
      const watchErrors = [];
      page.on('console', (m) => watchErrors.push(`${m.type()}: ${m.text()}`));
      try {
        await signIn(page);
        const { access_token: token } = JSON.parse(await page.evaluate(() => localStorage.getItem('vyk_auth')));
        const ended = await fetch(`${account.url}${endpoint}`, {
          method: 'POST',
          headers: { apikey: 'quorvane-local-publishable-key', authorization: `Bearer ${token}`, 'content-type': 'application/json' },
          body: JSON.stringify(body),
        });
        assert.ok(ended.ok, `${endpoint}: ${ended.status}`);
        await page.getByRole('heading', { name: 'Inicia sesión en Quorvane' }).waitFor({ timeout: 45_000 }).catch(async (e) => {
          throw new Error(`${e.message}\n${await page.innerText('body')}\n${watchErrors.join('\n')}`);
        });
      } finally {
        await context.close();
      }
    });
  }

  it('"Cerrar sesión" returns to the sign-in screen and leaves the account in place', async () => {
    const { context, page, email } = await openSignIn();
    try {
      await signIn(page);
      await page.getByRole('button', { name: 'Ajustes' }).click();
      await page.getByRole('button', { name: 'Cerrar sesión' }).click();
      await page.getByRole('heading', { name: 'Inicia sesión en Quorvane' }).waitFor();
      assertFirstRows(await accountRows(account, email));
      await page.reload();
      await page.getByRole('heading', { name: 'Inicia sesión en Quorvane' }).waitFor();
    } finally {
      await context.close();
    }
  });
});
