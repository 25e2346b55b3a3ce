// The action fields of the button editor and the catalogue list in Chromium, on a page built from a small
// fixture: key combinations captured from real key presses, macro steps, and how the fields look.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chooseFromList, launchBrowser, serveBuiltFixture, watchPage } from './harness.mjs';

const fixture = join(import.meta.dirname, 'actions-fixture');

let server;
let browser;
before(async () => {
  server = await serveBuiltFixture(fixture, 'actions.html', 'qv-actions-');
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function openEditor(button) {
  const context = await browser.newContext({ viewport: { width: 720, height: 720 }, colorScheme: 'dark' });
  const page = await context.newPage();
  const watch = watchPage(page);
  await page.goto(`${server.url}/actions.html`);
  await page.locator('.fixture-editor').waitFor();
  await page.evaluate((b) => window.__actions.open(b), button);
  return { context, page, watch };
}

async function save(page) {
  const count = await page.evaluate(() => window.__actions.saved.length);
  await page.getByRole('button', { name: 'Guardar', exact: true }).click();
  await page.waitForFunction((n) => window.__actions.saved.length > n, count);
  return page.evaluate(() => window.__actions.saved.at(-1));
}

describe('key capture from real key presses', () => {
  const cases = [
    { press: ['Control+Shift+KeyK'], keys: ['ctrl', 'shift', 'k'], shown: 'ctrl+shift+k' },
    { press: ['Space'], keys: ['space'], shown: 'space' },
    { press: ['Control+NumpadAdd'], keys: ['ctrl', 'numpad+'], shown: 'ctrl+numpadadd' },
    { press: ['Alt+F5'], keys: ['alt', 'f5'], shown: 'alt+f5' },
    { press: ['Control+Alt+ArrowLeft'], keys: ['ctrl', 'alt', 'left'], shown: 'ctrl+alt+left' },
    { press: ['Numpad3'], keys: ['numpad3'], shown: 'numpad3' },
  ];
  for (const c of cases) {
    it(`${c.press.join(', ')} saves ${JSON.stringify(c.keys)}`, async () => {
      const { context, page, watch } = await openEditor({ action_type: 'shortcut', action_data: {} });
      try {
        const field = page.getByPlaceholder('Haz clic y pulsa la combinación');
        await field.click();
        assert.equal(await page.locator('.key-combo-input').getAttribute('placeholder'), 'Pulsa la combinación…');
        for (const p of c.press) await page.keyboard.press(p);
        assert.equal(await page.locator('.key-combo-input').inputValue(), c.shown);
        assert.deepEqual(await save(page), { action_type: 'shortcut', action_data: { keys: c.keys } });
        assert.deepEqual(watch.errors, []);
      } finally {
        await context.close();
      }
    });
  }

  it('a Discord shortcut keeps its "for" and Escape leaves the value as it was', async () => {
    const { context, page } = await openEditor({ action_type: 'shortcut', action_data: { for: 'streamer_mode_toggle', keys: ['ctrl', 'numpad+'] } });
    try {
      assert.equal(await page.getByLabel('App').inputValue(), 'discord');
      const field = page.getByLabel('Atajo (igual que en Discord)');
      assert.equal(await field.inputValue(), 'ctrl+numpadadd');
      await field.click();
      await page.keyboard.down('Control');
      await page.keyboard.press('Escape');
      await page.keyboard.up('Control');
      assert.equal(await field.inputValue(), 'ctrl+numpadadd');
      assert.deepEqual(await save(page), { action_type: 'shortcut', action_data: { keys: ['ctrl', 'numpad+'], for: 'streamer_mode_toggle' } });
      await page.locator('.fixture-editor').screenshot({ path: '/tmp/h16b-discord-shortcut.png' });
    } finally {
      await context.close();
    }
  });
});

describe('fields in the browser', () => {
  it('a macro built from its step editor saves its steps in order', async () => {
    const { context, page } = await openEditor(null);
    try {
      await page.getByLabel('App').selectOption('avanzado');
      await chooseFromList(page.locator('.fixture-editor'), 'Acción', 'Macro');
      await page.getByText('Pasos de la macro').waitFor();
      await page.getByPlaceholder('Ruta o nombre del ejecutable (ej: Spotify.exe)').fill('notepad');
      await page.getByRole('button', { name: '+ Delay' }).click();
      await page.getByLabel('Duración (ms)').fill('-5');
      await page.getByRole('button', { name: '+ Webhook' }).click();
      await page.getByLabel('URL del webhook').fill('http://127.0.0.1:5678/webhook/a');
      await page.getByRole('button', { name: '+ Acción' }).click();
      const selects = page.locator('.macro-step select');
      await selects.last().selectOption('media');
      await page.getByLabel('Control').selectOption('next');
      await page.getByTitle('Subir').nth(3).click();
      await page.locator('.fixture-editor').screenshot({ path: '/tmp/h16b-macro.png' });
      assert.deepEqual(await save(page), {
        action_type: 'macro',
        action_data: {
          steps: [
            { type: 'action', action_type: 'open_app', action_data: { target: 'notepad' } },
            { type: 'delay', ms: -5 },
            { type: 'action', action_type: 'media', action_data: { action: 'next' } },
            { type: 'webhook', url: 'http://127.0.0.1:5678/webhook/a', method: 'POST', payload: '' },
          ],
        },
      });
    } finally {
      await context.close();
    }
  });

  it('an OBS scene button and the catalogue list, as they look', async () => {
    const { context, page } = await openEditor({ action_type: 'obs', action_data: { command: 'set_scene', scene: 'Intro' } });
    try {
      await page.getByLabel('Escena (igual que en OBS)').fill('  Juego ');
      await page.getByLabel('Contraseña WebSocket de OBS').waitFor();
      await page.screenshot({ path: '/tmp/h16b-obs-and-catalogue.png' });
      // Outside the desktop program there is no store to put a password in: the save still goes on.
      assert.deepEqual(await save(page), { action_type: 'obs', action_data: { command: 'set_scene', scene: 'Juego', source: '', port: 4455 } });
      await page.getByPlaceholder('Buscar acción…').fill('brillo');
      assert.deepEqual(await page.locator('.action-catalog-row').allTextContents(), ['Subir brillo', 'Bajar brillo', 'Fijar brillo']);
    } finally {
      await context.close();
    }
  });
});
