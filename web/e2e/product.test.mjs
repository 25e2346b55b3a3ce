// The whole program end to end (slow): the real program under a virtual display, in the loopback-only
// network namespace this suite runs in, with a local account service and a private sound server. Sign-in
// goes through the program's loopback listener and a default browser that is a script; the dashboard then
// shows the profile; the bottom-right corner opens the tray mini-menu with the profile's tabs plus
// "Sonido"; the mixer lists a playing application and its fader sets that stream's volume; a phone page
// served by the program, signed in as the same user, presses a button whose typed text reaches a window.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { spawn } from 'node:child_process';
import { newEmail, PASSWORD, startAccountService } from './account.mjs';
import { launchBrowser } from './harness.mjs';
import { phoneContext } from './phone.mjs';
import { startSound, startWholeProgram, until, xdotool } from './product.mjs';

const binary = process.env.VELMORAN_BINARY;
const PLAYER = 'qv-reproductor';

// The text typed into an xev window: the characters of its key presses, in order.
function typedInto(xevOutput) {
  let text = '';
  let inPress = false;
  for (const line of xevOutput.split('\n')) {
    if (line.startsWith('KeyPress event')) inPress = true;
    else if (line.startsWith('KeyRelease event')) inPress = false;
    const chars = inPress && line.match(/XLookupString gives \d+ bytes: (?:\(\w+\) )?"(.*)"$/);
    if (chars) text += chars[1];
  }
  return text;
}

describe('the whole program', { skip: binary ? false : 'VELMORAN_BINARY is not set' }, () => {
  let account;
  let whole;
  let display;
  let sound;
  let program;
  let userId;
  const email = newEmail();

  before(async () => {
    account = await startAccountService();
    whole = await startWholeProgram({
      prefix: 'qv-product-',
      email,
      binary,
      beside: async (home) => (sound = await startSound(home, PLAYER)),
    });
    ({ display, program } = whole);
  });

  after(async () => {
    await whole?.stop();
    await account?.stop();
  });

  // The text a window's page shows, or null before it has loaded.
  const text = (window) => program.evaluate(window, 'document.body ? document.body.innerText : null');
  const click = (window, selector, label) =>
    program.evaluate(
      window,
      `(() => { const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => ${JSON.stringify(label ?? '')} === '' || e.textContent.trim() === ${JSON.stringify(label ?? '')} || e.getAttribute('aria-label') === ${JSON.stringify(label ?? '')}); if (!el) return false; el.click(); return true; })()`,
    );
  // Waits until a window's page shows `needle`. A miss, seldom and only on a loaded machine, says what the
  // page showed instead and what the program printed last, which is where the reason is.
  const untilShown = (window, needle, what) =>
    until(async () => (await text(window))?.includes(needle), what).catch(async (error) => {
      const shown = await text(window).catch((e) => `(unreadable: ${e.message})`);
      throw new Error(`${error.message}\nthe page showed: ${shown}\nthe program printed last:\n${program.output().slice(-4000)}`);
    });
  const trayTabs = () =>
    program.evaluate('tray-menu', `[...document.querySelectorAll('.tray-tab')].map((t) => t.getAttribute('aria-label') ?? t.textContent)`);

  it('signs in through the default browser and the loopback listener, and the dashboard shows the profile', async () => {
    await untilShown('main', 'Entrar con Google', 'the sign-in screen');
    assert.ok(await click('main', 'button', 'Entrar con Google'));
    await untilShown('main', 'Principal', 'the dashboard with the first page');

    const [user] = await account.sql('select id from auth.users where email = $1', [email]);
    assert.ok(user, 'the browser script created the account');
    userId = user.id;
    const decks = await account.sql('select id, name from public.decks where user_id = $1', [user.id]);
    assert.deepEqual(decks.map((d) => d.name), ['Perfil 1']);

    // A page added elsewhere reaches the dashboard through the change feed.
    await account.sql(
      'insert into public.pages (id, user_id, deck_id, name, position) values ($1, $2, $3, $4, 1)',
      [randomUUID(), user.id, decks[0].id, 'Juegos'],
    );
    await untilShown('main', 'Juegos', 'the second page in the dashboard');
  });

  it('the bottom-right corner opens the tray mini-menu with the profile tabs plus "Sonido"', async () => {
    const before = program.events.filter((e) => e.event === 'tray-menu:show').length;
    await xdotool(display.name, 'mousemove', String(display.width - 1), String(display.height - 1));
    await until(() => program.events.filter((e) => e.event === 'tray-menu:show').length > before, 'tray-menu:show');
    const tabs = await until(async () => {
      const names = await trayTabs();
      return names?.length === 3 ? names : null;
    }, 'the tray tabs');
    assert.deepEqual(tabs, ['Sonido', 'Principal', 'Juegos']);
  });

  it('the tray mixer lists the playing application and its fader sets the stream volume', async () => {
    assert.ok(await click('tray-menu', '.tray-tab-sound'));
    await until(
      () => program.evaluate('tray-menu', `!!document.querySelector('.mixer-card[data-session="${PLAYER}"]')`),
      'the player in the mixer',
    );
    const names = await program.evaluate('tray-menu', `[...document.querySelectorAll('.mixer-name')].map((n) => n.textContent)`);
    assert.deepEqual(names, ['Sistema', PLAYER]);
    assert.equal(await sound.playerVolume(), 100);

    // The user presses the fader a quarter of the way up its track, on the real display, once the fader
    // is at rest: nothing animating it (the menu's opening rise moves and scales it) and the same place on
    // two readings in a row. Read while it still moves, the press lands off its quarter or off the track.
    let last = null;
    const box = await until(async () => {
      const now = await program.evaluate(
        'tray-menu',
        `(() => { const fader = document.querySelector('.mixer-card[data-session="${PLAYER}"] .fader');
          const moving = document.getAnimations().some((a) => a.playState === 'running' && a.effect?.target?.contains(fader));
          const r = fader.getBoundingClientRect();
          return { x: window.screenX + r.left + r.width / 2, top: window.screenY + r.top, height: r.height, moving }; })()`,
      );
      const still = !now.moving && JSON.stringify(now) === JSON.stringify(last);
      last = now;
      return still ? now : null;
    }, 'the fader at rest');
    const y = Math.round(box.top + box.height * 0.75);
    await xdotool(display.name, 'mousemove', String(Math.round(box.x)), String(y), 'mousedown', '1', 'mouseup', '1');
    const shown = await until(async () => {
      const value = await program.evaluate('tray-menu', `document.querySelector('.mixer-card[data-session="${PLAYER}"] .mixer-value').textContent`);
      return value !== '100%' ? Number.parseInt(value, 10) : null;
    }, 'the fader moved');
    assert.ok(shown > 15 && shown < 35, `a quarter up the track, got ${shown}%`);
    await until(async () => (await sound.playerVolume()) === shown, `the stream at ${shown}%`);
  });
  it('a phone signed in as the same user presses a button that types text into a window', async () => {
    const [page] = await account.sql(`select id from public.pages where user_id = $1 and name = 'Principal'`, [userId]);
    await account.sql(
      `insert into public.buttons (user_id, page_id, label, action_type, action_data, position)
       values ($1, $2, 'Saludo', 'type_text', '{"text":"hola"}', 0)`,
      [userId, page.id],
    );
    // The window that receives the keys, focused as a user would focus it.
    const xev = spawn('xev', ['-name', 'qv-destino'], { env: { ...process.env, DISPLAY: display.name }, stdio: ['ignore', 'pipe', 'ignore'] });
    let xevOutput = '';
    xev.stdout.on('data', (d) => (xevOutput += d));
    const browser = await launchBrowser();
    try {
      const window = await until(async () => {
        const found = await new Promise((ok) => {
          const search = spawn('xdotool', ['search', '--name', '^qv-destino$'], { env: { ...process.env, DISPLAY: display.name } });
          let out = '';
          search.stdout.on('data', (d) => (out += d));
          search.on('exit', () => ok(out.trim().split('\n')[0]));
        });
        return found || null;
      }, 'the xev window');
      await xdotool(display.name, 'windowfocus', '--sync', window);

      // Chromium in the loopback-only namespace reports itself offline; the phone context says otherwise.
      const phone = await phoneContext(browser);
      const tab = await phone.newPage();
      await tab.goto('http://127.0.0.1:1430/');
      await tab.getByLabel('Correo').fill(email);
      await tab.getByLabel('Contraseña').fill(PASSWORD);
      await tab.getByRole('button', { name: 'Entrar', exact: true }).click();
      await tab
        .getByText('PC conectado')
        .waitFor({ timeout: 60_000 })
        .catch(async (error) => {
          const phoneText = await tab.innerText('body').catch(() => '?');
          throw new Error(`${error.message}\nphone:\n${phoneText}\nmain window:\n${await text('main')}`);
        });
      await tab.getByText('Saludo', { exact: true }).click();
      await until(() => typedInto(xevOutput) === 'hola', `"hola" typed into the window (got "${typedInto(xevOutput)}")`);
    } finally {
      await browser.close();
      xev.kill();
    }
  });
});
