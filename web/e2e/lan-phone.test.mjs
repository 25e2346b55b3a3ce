// The journey the product exists for, with `make run`'s defaults (scripts/run starts the local account
// service on loopback and the hub) and the phone on another host of the network: a phone-sized Chromium in
// its own network namespace opens the address the pairing line names, signs in with e-mail and password,
// shows its deck, reads "PC conectado", and each tap runs exactly one action on the PC; then it asks for a
// new password and sets it through the mailed link, which must be an address the phone can open.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { newEmail, PASSWORD } from './account.mjs';
import { makePhoneHost, PC_ADDRESS } from './lan.mjs';
import { phoneContext } from './phone.mjs';
import { startWholeProgram, until } from './product.mjs';

const binary = process.env.VELMORAN_BINARY;
const runScript = resolve(import.meta.dirname, '../../scripts/run');
const SERVICE = 'http://127.0.0.1:54321';
const KEY = 'quorvane-local-publishable-key';
const HUB = `http://${PC_ADDRESS}:1430`;

describe('a phone on another host of the network', { skip: binary ? false : 'VELMORAN_BINARY is not set' }, () => {
  let phoneHost;
  let whole;
  let home;
  let program;
  let browser;
  const email = newEmail();
  let opened;

  before(async () => {
    phoneHost = await makePhoneHost();
    whole = await startWholeProgram({
      prefix: 'qv-lan-',
      email,
      binary: runScript,
      args: [binary],
      opened: 'opened.txt',
      beside: async (dir) => {
        // When root runs this, the account's cluster runs as postgres, who must pass through to its folder.
        chmodSync(dir, 0o711);
        mkdirSync(join(dir, 'account'), { mode: 0o711 });
        return { env: { ACCOUNT_HOME: join(dir, 'account'), VITE_ACCOUNT_URL: '' } };
      },
    });
    ({ home, program, opened } = whole);
    browser = await phoneHost.launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await whole?.stop();
    await phoneHost?.stop();
  });

  const text = (window) => program.evaluate(window, 'document.body ? document.body.innerText : null');
  const click = (window, label) =>
    program.evaluate(
      window,
      `(() => { const el = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === ${JSON.stringify(label)}); if (!el) return false; el.click(); return true; })()`,
    );
  const openedLines = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

  it('names the address on the network in the pairing line, though the PC has no default route', () => {
    assert.match(program.output(), new RegExp(`\\[pairing\\] URL de emparejamiento: ${HUB.replaceAll('.', '\\.')}/\\?token=`));
  });

  it('signs in, shows the deck, reads "PC conectado", and each tap runs once on the PC', async () => {
    // The PC end: the dashboard signed in through the default browser, as in the whole-program test.
    await until(async () => (await text('main'))?.includes('Entrar con Google'), 'the sign-in screen');
    // The service starts beside the hub; a first start builds its cluster, which takes longer than the window.
    await until(
      async () => (await fetch(`${SERVICE}/auth/v1/health`).catch(() => null))?.ok,
      'the local account service',
    );
    assert.ok(await click('main', 'Entrar con Google'));
    await until(async () => (await text('main'))?.includes('Principal'), 'the dashboard with the first page');

    // Two "Abrir URL" buttons on the first page, written as the user through the service on loopback.
    const session = await (
      await fetch(`${SERVICE}/auth/v1/token?grant_type=password`, {
        method: 'POST',
        headers: { apikey: KEY, 'content-type': 'application/json' },
        body: JSON.stringify({ email, password: PASSWORD }),
      })
    ).json();
    const asUser = { apikey: KEY, authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json' };
    const [page] = await (await fetch(`${SERVICE}/rest/v1/pages?select=id&name=eq.Principal`, { headers: asUser })).json();
    const buttons = [
      { label: 'Uno', target: 'https://uno.example/' },
      { label: 'Dos', target: 'https://dos.example/' },
    ];
    const written = await fetch(`${SERVICE}/rest/v1/buttons`, {
      method: 'POST',
      headers: asUser,
      body: JSON.stringify(
        buttons.map((b, position) => ({
          user_id: session.user.id,
          page_id: page.id,
          label: b.label,
          icon: '🌐',
          action_type: 'open_url',
          action_data: { target: b.target },
          position,
        })),
      ),
    });
    assert.equal(written.status, 201, await written.text());
    await until(async () => (await text('main'))?.includes('Dos'), 'the buttons in the dashboard');

    const context = await phoneContext(browser);
    const tab = await context.newPage();
    const origins = new Set();
    tab.on('request', (r) => origins.add(new URL(r.url()).origin));
    await tab.goto(`${HUB}/`);
    await tab.getByLabel('Correo').fill(email);
    await tab.getByLabel('Contraseña').fill(PASSWORD);
    await tab.getByRole('button', { name: 'Entrar', exact: true }).click();
    await tab
      .getByText('PC conectado')
      .waitFor({ timeout: 60_000 })
      .catch(async (error) => {
        throw new Error(`${error.message}\nphone:\n${await tab.innerText('body').catch(() => '?')}\nmain window:\n${await text('main')}`);
      });
    // One address for the phone: the page, the account and its realtime socket all come through the hub.
    assert.deepEqual([...origins], [HUB]);

    for (const [i, b] of buttons.entries()) {
      await tab.getByText(b.label, { exact: true }).click();
      await until(() => openedLines().length === i + 1, `the PC opened ${b.target}`);
    }
    // The second tap's run came after the first's: had the first run again, it would be listed twice.
    assert.deepEqual(openedLines(), buttons.map((b) => b.target));
  });

  it('asks for a new password and sets it through the mailed link, from the phone', async () => {
    const outbox = join(home.dir, 'account/outbox');
    const mails = () =>
      existsSync(outbox) ? readdirSync(outbox).map((name) => JSON.parse(readFileSync(join(outbox, name), 'utf8'))).filter((m) => m.to === email) : [];
    const context = await phoneContext(browser);
    const tab = await context.newPage();
    await tab.goto(`${HUB}/`);
    await tab.getByLabel('Correo').fill(email);
    await tab.getByRole('button', { name: '¿Has olvidado la contraseña?' }).click();
    await tab.getByText('Te hemos enviado un correo para cambiar la contraseña. Ábrelo desde este móvil.', { exact: true }).waitFor();
    const [mail] = await until(() => (mails().length === 1 ? mails() : null), 'the recovery mail');
    // Every address in the mail is one the phone reaches: the hub's, never the PC's loopback.
    const link = new URL(mail.link);
    assert.equal(link.origin, HUB);
    assert.equal(new URL(link.searchParams.get('redirect_to')).origin, HUB);

    await tab.goto(mail.link);
    await tab.getByRole('heading', { name: 'Contraseña nueva' }).waitFor();
    await tab.getByLabel('Contraseña nueva').fill('otra-clave-del-movil');
    await tab.getByLabel('Repítela').fill('otra-clave-del-movil');
    await tab.getByRole('button', { name: 'Guardar' }).click();
    await tab.getByRole('button', { name: 'Menú' }).waitFor();
    const signIn = await fetch(`${SERVICE}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ email, password: 'otra-clave-del-movil' }),
    });
    assert.equal(signIn.status, 200);
  });
});
