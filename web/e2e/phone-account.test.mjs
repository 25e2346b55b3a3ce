// The phone page's sign-in, recovery, menu, account deletion, install hint, volume tile, main-area messages
// and landscape layout, in a phone-sized Chromium against a real local account service.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { accountRows, PASSWORD, storedSession } from './account.mjs';
import { eventually, isMissingPwaFileNoise, openPcEnd, phoneContext } from './phone.mjs';
import { account, browser, newAccount, openPhone, server, usePhoneSuite } from './phoneSuite.mjs';

usePhoneSuite();

const SIGN_IN_TEXTS = [
  'Quorvane',
  'Control a tu manera',
  'Entra con la misma cuenta que usas en el PC.',
  'Correo',
  'Contraseña',
  'o',
  '¿Aún no tienes contraseña? Ponla en la app del PC: Ajustes → Acceso desde el móvil.',
];

function mailsTo(email) {
  if (!existsSync(account.outbox)) return [];
  return readdirSync(account.outbox)
    .map((name) => JSON.parse(readFileSync(join(account.outbox, name), 'utf8')))
    .filter((mail) => mail.to === email);
}

describe('sign-in screen', () => {
  it('shows its texts, refuses a wrong password, and signs in with email and password', async () => {
    const { email } = await storedSession();
    const { context, page, watch } = await openPhone();
    try {
      for (const text of SIGN_IN_TEXTS) await page.getByText(text, { exact: true }).first().waitFor();
      await page.getByLabel('Correo').fill(`  ${email} `);
      await page.getByLabel('Contraseña').fill('no-es-esta');
      await page.getByRole('button', { name: 'Entrar', exact: true }).click();
      await page.getByRole('alert').getByText('Correo o contraseña incorrectos.', { exact: true }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Entrar', exact: true }).isEnabled(), true);

      await page.getByLabel('Contraseña').fill(PASSWORD);
      // Busy while the request runs: hold it for a moment.
      await context.route('**/auth/v1/token*', async (route) => {
        await new Promise((ok) => setTimeout(ok, 400));
        await route.continue();
      });
      await page.getByRole('button', { name: 'Entrar', exact: true }).click();
      await page.getByRole('button', { name: 'Entrando…' }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Entrar con Google' }).isDisabled(), true);
      await page.getByRole('button', { name: 'Menú' }).waitFor();
      const devices = () =>
        account.sql('select kind, name, platform from public.devices d join auth.users u on u.id = d.user_id where u.email = $1', [email]);
      await eventually(async () => (await devices()).length > 0, 'the device row');
      assert.deepEqual(await devices(), [{ kind: 'mobile', name: 'Móvil (web)', platform: 'web' }]);
      assert.deepEqual(await page.evaluate(() => window.__wakeLocks.map((l) => [l.type, l.released])), [['screen', false]]);

      // The menu: the account's email and sign-out on this device only.
      await page.getByRole('button', { name: 'Menú' }).click();
      await page.getByRole('menu').getByText(email, { exact: true }).waitFor();
      await page.getByRole('menuitem', { name: 'Cerrar sesión' }).click();
      await page.getByText('Entra con la misma cuenta que usas en el PC.', { exact: true }).waitFor();
      assert.deepEqual(await page.evaluate(() => window.__wakeLocks.map((l) => l.released)), [true]);
      assert.deepEqual(watch.errors.filter((e) => !isMissingPwaFileNoise(e) && !e.includes('400')), []);
    } finally {
      await context.close();
    }
  });

  it('the first sign-in of an account makes "Perfil 1" and "Principal", even without crypto.randomUUID', async () => {
    const { email } = await storedSession();
    const context = await phoneContext(browser);
    await context.addInitScript(() => {
      delete Crypto.prototype.randomUUID;
    });
    const page = await context.newPage();
    try {
      await page.goto(`${server.url}/`);
      assert.equal(await page.evaluate(() => typeof crypto.randomUUID), 'undefined');
      await page.getByLabel('Correo').fill(email);
      await page.getByLabel('Contraseña').fill(PASSWORD);
      await page.getByRole('button', { name: 'Entrar', exact: true }).click();
      await page.getByText('Esta página está vacía. Añade botones desde el PC.', { exact: true }).waitFor();
      const rows = await accountRows(account, email);
      assert.deepEqual(
        [rows.decks.map((d) => d.name), rows.pages.map((p) => p.name)],
        [['Perfil 1'], ['Principal']],
      );
    } finally {
      await context.close();
    }
  });

  it('"Entrar con Google" goes to the sign-in page and comes back signed in at the page\'s origin', async () => {
    const { email } = await storedSession();
    const { context, page } = await openPhone();
    try {
      await page.getByRole('button', { name: 'Entrar con Google' }).click();
      await page.waitForURL(/\/auth\/v1\/authorize/);
      const address = new URL(page.url());
      assert.equal(address.searchParams.get('provider'), 'google');
      assert.equal(address.searchParams.get('redirect_to'), `${server.url}/`);
      await page.getByLabel('Correo').fill(email);
      await page.getByLabel('Contraseña').fill(PASSWORD);
      await page.getByRole('button', { name: 'Entrar', exact: true }).click();
      await page.getByRole('button', { name: 'Menú' }).waitFor();
      assert.equal(new URL(page.url()).origin, server.url);
    } finally {
      await context.close();
    }
  });

  it('"Entrar con Google" while the PC\'s account service is still starting says so, and goes to the sign-in page once it answers', async () => {
    const { context, page } = await openPhone();
    try {
      await account.pause();
      try {
        await page.getByRole('button', { name: 'Entrar con Google' }).click();
        await page.getByRole('status').getByText('Iniciando el servicio de cuentas…', { exact: true }).waitFor();
        assert.equal(new URL(page.url()).pathname, '/', 'still on the page while the service is down');
      } finally {
        await account.resume();
      }
      await page.waitForURL(/\/auth\/v1\/authorize/);
    } finally {
      await context.close();
    }
  });

  it('password recovery: asks for the email first, mails a link, and the link opens the new-password screen', async () => {
    const { email } = await storedSession();
    const { context, page } = await openPhone();
    try {
      await page.getByRole('button', { name: '¿Has olvidado la contraseña?' }).click();
      await page
        .getByRole('alert')
        .getByText('Escribe primero tu correo y vuelve a pulsar «¿Has olvidado la contraseña?».', { exact: true })
        .waitFor();
      assert.equal(mailsTo(email).length, 0);
      await page.getByLabel('Correo').fill(` ${email}`);
      await page.getByRole('button', { name: '¿Has olvidado la contraseña?' }).click();
      await page
        .getByRole('status')
        .getByText('Te hemos enviado un correo para cambiar la contraseña. Ábrelo desde este móvil.', { exact: true })
        .waitFor();
      assert.equal(await page.getByRole('alert').count(), 0);
      const [mail] = mailsTo(email);
      assert.equal(new URL(mail.link).searchParams.get('redirect_to'), `${server.url}/?recuperar=1`);

      await page.goto(mail.link);
      await page.getByRole('heading', { name: 'Contraseña nueva' }).waitFor();
      await page.getByLabel('Repítela').waitFor();
      const table = [
        { password: 'corta', repeated: 'corta', error: 'La contraseña tiene que tener al menos 8 caracteres.' },
        { password: 'nueva-clave-1', repeated: 'nueva-clave-2', error: 'Las dos contraseñas no coinciden.' },
        { password: PASSWORD, repeated: PASSWORD, error: 'La contraseña nueva tiene que ser distinta de la anterior.' },
      ];
      for (const row of table) {
        await page.getByLabel('Contraseña nueva').fill(row.password);
        await page.getByLabel('Repítela').fill(row.repeated);
        await page.getByRole('button', { name: 'Guardar' }).click();
        await page.getByRole('alert').getByText(row.error, { exact: true }).waitFor();
      }
      await page.getByLabel('Contraseña nueva').fill('nueva-clave-1');
      await page.getByLabel('Repítela').fill('nueva-clave-1');
      await context.route('**/auth/v1/user*', async (route) => {
        await new Promise((ok) => setTimeout(ok, 400));
        await route.continue();
      });
      await page.getByRole('button', { name: 'Guardar' }).click();
      await page.getByRole('button', { name: 'Guardando…' }).waitFor();
      await page.getByRole('button', { name: 'Menú' }).waitFor();
      assert.equal(page.url(), `${server.url}/`);
      const signIn = await fetch(`${account.url}/auth/v1/token?grant_type=password`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', apikey: 'quorvane-local-publishable-key' },
        body: JSON.stringify({ email, password: 'nueva-clave-1' }),
      });
      assert.equal(signIn.status, 200);
    } finally {
      await context.close();
    }
  });

  it('"?recuperar" with a stored sign-in shows the new-password screen, and "Cancelar" returns to the deck at "/"', async () => {
    const { storage } = await newAccount([{ name: 'Principal', buttons: [{ label: 'Uno' }] }]);
    const { context, page } = await openPhone({ storage, path: '/?recuperar=1' });
    try {
      await page.getByRole('heading', { name: 'Contraseña nueva' }).waitFor();
      await page.getByRole('button', { name: 'Cancelar' }).click();
      await page.locator('.tile', { hasText: 'Uno' }).waitFor();
      assert.equal(page.url(), `${server.url}/`);
    } finally {
      await context.close();
    }
  });
});

describe('start', () => {
  it('"Cargando…" while the stored sign-in is still being read, then the deck', async () => {
    const { storage } = await newAccount([{ name: 'Principal', buttons: [{ label: 'Uno' }] }]);
    // An expired stored sign-in is refreshed before the page knows who is signed in.
    const session = JSON.parse(storage.vyk_auth);
    session.expires_at = Math.floor(Date.now() / 1000) - 60;
    const context = await phoneContext(browser, { storage: { ...storage, vyk_auth: JSON.stringify(session) } });
    let release;
    const held = new Promise((ok) => (release = ok));
    await context.route('**/auth/v1/token*', async (route) => {
      await held;
      await route.continue();
    });
    const page = await context.newPage();
    try {
      await page.goto(`${server.url}/`);
      await page.getByText('Cargando…', { exact: true }).waitFor();
      release();
      await page.locator('.tile', { hasText: 'Uno' }).waitFor();
    } finally {
      await context.close();
    }
  });
});

describe('account deletion', () => {
  it('the dialog deletes only after "BORRAR", then returns to the sign-in screen', async () => {
    const { storage, email } = await newAccount([{ name: 'Principal', buttons: [] }]);
    const { context, page } = await openPhone({ storage });
    try {
      await page.getByRole('button', { name: 'Menú' }).click();
      await page.getByRole('menuitem', { name: 'Eliminar cuenta' }).click();
      assert.equal(await page.getByRole('menu').count(), 0, 'a click in the menu closes it');
      const dialog = page.getByRole('dialog', { name: 'Eliminar cuenta' });
      await dialog.getByText('Se borrarán para siempre tus botones, páginas e imágenes.', { exact: true }).waitFor();
      await dialog.getByText('para confirmar').waitFor();
      const confirm = dialog.getByRole('button', { name: 'Eliminar definitivamente' });
      for (const [typed, enabled] of [['', false], ['borrar', false], ['BORRAR ', false], ['BORRAR', true]]) {
        await dialog.getByRole('textbox').fill(typed);
        assert.equal(await confirm.isEnabled(), enabled, JSON.stringify(typed));
      }
      // A refusal of the service shows its reason and leaves the dialog usable.
      const refusals = [
        { answer: { ok: false, error: 'ocupado' }, text: 'No se pudo eliminar la cuenta: ocupado' },
        { answer: { ok: false }, text: 'No se pudo eliminar la cuenta: No se pudo eliminar la cuenta' },
      ];
      for (const refusal of refusals) {
        await context.route('**/functions/v1/delete-account', (route) =>
          route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(refusal.answer) }),
        );
        await confirm.click();
        await dialog.getByRole('alert').getByText(refusal.text, { exact: true }).waitFor();
        assert.equal(await confirm.isEnabled(), true);
        await context.unroute('**/functions/v1/delete-account');
      }
      await context.route('**/functions/v1/delete-account', async (route) => {
        await new Promise((ok) => setTimeout(ok, 400));
        await route.continue();
      });
      await confirm.click();
      await dialog.getByRole('button', { name: 'Eliminando…' }).waitFor();
      await page.getByText('Entra con la misma cuenta que usas en el PC.', { exact: true }).waitFor();
      assert.equal(await accountRows(account, email), null);
    } finally {
      await context.close();
    }
  });

  it('"Cancelar" and a click outside close the dialog', async () => {
    const { storage } = await newAccount([{ name: 'Principal', buttons: [] }]);
    const { context, page } = await openPhone({ storage });
    try {
      const dialog = page.getByRole('dialog', { name: 'Eliminar cuenta' });
      await page.getByRole('button', { name: 'Menú' }).click();
      await page.getByRole('menuitem', { name: 'Eliminar cuenta' }).click();
      await dialog.getByRole('button', { name: 'Cancelar' }).click();
      assert.equal(await dialog.count(), 0);
      await page.getByRole('button', { name: 'Menú' }).click();
      await page.getByRole('menuitem', { name: 'Eliminar cuenta' }).click();
      await page.mouse.click(10, 830);
      assert.equal(await dialog.count(), 0);
    } finally {
      await context.close();
    }
  });
});

const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36';
const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1';

describe('install hint', () => {
  const sheet = (page) => page.getByRole('dialog', { name: 'Instalar Quorvane' });

  const platforms = [
    {
      name: 'iPhone: the three Safari steps',
      userAgent: IPHONE,
      lines: ['Ábrela en Safari.', 'Toca Compartir (el cuadrado con la flecha hacia arriba).', 'Elige «Añadir a pantalla de inicio».'],
    },
    {
      name: 'Android without an install prompt: the two menu steps',
      userAgent: ANDROID,
      lines: ['Toca el menú del navegador (⋮).', 'Elige «Instalar aplicación» o «Añadir a pantalla de inicio».'],
    },
  ];
  for (const p of platforms) {
    it(`${p.name}, over the sign-in screen; "Ahora no" hides it for good`, async () => {
      const { context, page } = await openPhone({ userAgent: p.userAgent });
      try {
        await sheet(page).getByText('Ponla en tu pantalla de inicio', { exact: true }).waitFor();
        assert.deepEqual(await sheet(page).locator('li').allInnerTexts(), p.lines);
        await page.getByText('Entra con la misma cuenta que usas en el PC.', { exact: true }).waitFor();
        await sheet(page).getByRole('button', { name: 'Ahora no' }).click();
        assert.equal(await sheet(page).count(), 0);
        assert.equal(await page.evaluate(() => localStorage.getItem('vyk-install-hint-dismissed')), '1');
        await page.reload();
        await page.getByText('Entra con la misma cuenta que usas en el PC.', { exact: true }).waitFor();
        assert.equal(await sheet(page).count(), 0);
      } finally {
        await context.close();
      }
    });
  }

  it('an install prompt from the browser becomes "Instalar", which shows it and dismisses the sheet', async () => {
    const { context, page } = await openPhone({ userAgent: ANDROID });
    try {
      await sheet(page).waitFor();
      await page.evaluate(() => {
        const event = new Event('beforeinstallprompt', { cancelable: true });
        event.prompt = async () => {
          window.__prompted = true;
        };
        event.userChoice = Promise.resolve({ outcome: 'dismissed' });
        window.dispatchEvent(event);
        window.__defaultPrevented = event.defaultPrevented;
      });
      assert.equal(await page.evaluate(() => window.__defaultPrevented), true, "the browser's own banner is stopped");
      await sheet(page).getByRole('button', { name: 'Instalar' }).click();
      await sheet(page).waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => window.__prompted), true);
      assert.equal(await page.evaluate(() => localStorage.getItem('vyk-install-hint-dismissed')), '1');
    } finally {
      await context.close();
    }
  });

  const hidden = [
    { name: 'a desktop browser', userAgent: undefined, init: null },
    { name: 'a start from the home screen', userAgent: IPHONE, init: () => Object.defineProperty(navigator, 'standalone', { value: true }) },
    {
      name: 'an "appinstalled" event',
      userAgent: ANDROID,
      init: null,
      after: (page) => page.evaluate(() => window.dispatchEvent(new Event('appinstalled'))),
    },
  ];
  for (const h of hidden) {
    it(`never shows after ${h.name}`, async () => {
      const context = await phoneContext(browser, h.userAgent ? { userAgent: h.userAgent } : {});
      if (h.init) await context.addInitScript(h.init);
      const page = await context.newPage();
      try {
        await page.goto(`${server.url}/`);
        await page.getByText('Entra con la misma cuenta que usas en el PC.', { exact: true }).waitFor();
        if (h.after) await h.after(page);
        await eventually(async () => (await sheet(page).count()) === 0, 'no install hint');
      } finally {
        await context.close();
      }
    });
  }
});

describe('volume tile', () => {
  it('starts at the stored level or 50, is disabled without a PC, and sends the dragged level to it', async () => {
    const { storage, deck } = await newAccount([
      {
        name: 'Principal',
        buttons: [
          { label: 'Música', action_type: 'volume_set', action_data: { level: 73.6, target: 'spotify' } },
          { label: 'Sistema', action_type: 'volume_set', action_data: {} },
        ],
      },
    ]);
    const [music, system] = deck.pages[0].buttons;
    const { context, page } = await openPhone({ storage });
    const volume = (id) => page.locator(`.phone-volume[data-button-id="${id}"]`);
    try {
      await volume(music).getByText('74%', { exact: true }).waitFor();
      await volume(system).getByText('50%', { exact: true }).waitFor();
      assert.equal(await volume(music).getByRole('slider').getAttribute('aria-disabled'), 'true');

      const pc = await openPcEnd(browser, server.url, storage, () => null);
      try {
        await page.locator('.phone-pill.on').waitFor();
        assert.equal(await volume(music).getByRole('slider').getAttribute('aria-disabled'), 'false');
        const box = await volume(music).getByRole('slider').boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.5);
        await page.mouse.down();
        // Past the top edge: the level stops at 100.
        for (const share of [0.4, 0.3, 0.2, 0.1, -0.2]) await page.mouse.move(box.x + box.width / 2, box.y + box.height * share);
        await page.mouse.up();
        await volume(music).getByText('100%', { exact: true }).waitFor();
        await eventually(() => pc.runActions().some((c) => c.args.actionData.level === 100), 'the last level at the PC');
        const sent = pc.runActions();
        assert.ok(sent.length >= 2 && sent.length <= 6, `${sent.length} sends`);
        for (const call of sent) {
          assert.equal(call.args.actionType, 'volume_set');
          assert.equal(call.args.buttonId, music);
          assert.equal(call.args.actionData.target, 'spotify');
        }
        assert.equal(sent[sent.length - 1].args.actionData.level, 100);
        // Never changes the stored level.
        const [row] = await account.sql('select action_data from public.buttons where id = $1', [music]);
        assert.deepEqual(row.action_data, { level: 73.6, target: 'spotify' });
      } finally {
        await pc.context.close();
      }
    } finally {
      await context.close();
    }
  });
});

describe('main area', () => {
  it('"Cargando tus botones…" while loading, then the load error with its message', async () => {
    const { storage } = await newAccount([{ name: 'Principal', buttons: [] }]);
    const context = await phoneContext(browser, { storage });
    let release;
    const held = new Promise((ok) => (release = ok));
    await context.route('**/rest/v1/pages*', async (route) => {
      await held;
      await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ message: 'servicio caído' }) });
    });
    const page = await context.newPage();
    try {
      await page.goto(`${server.url}/`);
      await page.getByText('Cargando tus botones…', { exact: true }).waitFor();
      release();
      await page.getByText('No se han podido cargar los botones: servicio caído', { exact: true }).waitFor();
      assert.equal(await page.locator('.phone-strip').count(), 0);
    } finally {
      await context.close();
    }
  });

  it('a profile with only folder pages: "Aún no tienes botones. Créalos en la app del PC."', async () => {
    const { storage } = await newAccount([{ name: 'Carpeta: Sola', folder: true, buttons: [] }]);
    const { context, page } = await openPhone({ storage });
    try {
      await page.getByText('Aún no tienes botones. Créalos en la app del PC.', { exact: true }).waitFor();
    } finally {
      await context.close();
    }
  });
});

describe('landscape', () => {
  it('a phone on its side gets a 112 px column with the tabs, the pill without text, and the strip beside it', async () => {
    const { storage } = await newAccount([{ name: 'Principal', buttons: [{ label: 'Uno' }, { label: 'Dos' }] }]);
    const { context, page } = await openPhone({ storage, viewport: { width: 844, height: 390 } });
    try {
      await page.locator('.tile', { hasText: 'Uno' }).waitFor();
      const side = await page.locator('.phone-side').boundingBox();
      const strip = await page.locator('.phone-strip').boundingBox();
      assert.equal(side.width, 112);
      assert.equal(strip.x, 112);
      assert.equal(strip.height, 390 - 20 * 0);
      assert.equal(await page.locator('.phone-tabs').isVisible(), true, 'the single tab shows here');
      assert.equal(await page.locator('.phone-pill-text').isVisible(), false);
      assert.equal(await page.locator('.phone-pill').getAttribute('title'), 'PC sin conectar');
      assert.equal(await page.locator('.phone-banner').evaluate((e) => getComputedStyle(e).position), 'absolute');
      await page.screenshot({ path: '/tmp/qv-phone-landscape.png' });
    } finally {
      await context.close();
    }
  });
});
