// The profile section of the main window's settings against a real local account service, with a fake of
// the program's bridge whose save and open dialogs answer fixed paths and whose text files live in a map
// here: the profile list, the picture, export and import of a profile, and the OBS passwords left in rows
// by older versions.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { accountRows, startAccountService, storedSession } from './account.mjs';
import { desktopContext, launchBrowser, serveDist, watchPage } from './harness.mjs';

const FILE = '/home/usuario/Descargas/perfil.json';
const PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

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

// Text files of the fake shell: what the page wrote, and what a test puts there to be opened.
function fakeFiles(answers = {}) {
  const files = new Map();
  return {
    files,
    answers: {
      'dialog:save': () => FILE,
      'dialog:open': () => FILE,
      'fs:writeTextFile': ({ path, contents }) => {
        files.set(path, contents);
        return null;
      },
      'fs:readTextFile': ({ path }) => {
        if (!files.has(path)) throw `No such file: ${path}`;
        return files.get(path);
      },
      obs_password_status: false,
      ...answers,
    },
  };
}

async function openDashboard(answers = {}) {
  const { email, storage } = await storedSession();
  const fake = fakeFiles(answers);
  const desktop = await desktopContext(browser, { answers: fake.answers, storage });
  const page = await desktop.context.newPage();
  const watch = watchPage(page);
  await page.goto(`${server.url}/dashboard.html`);
  await page.getByRole('navigation', { name: 'Páginas' }).waitFor();
  const rows = await accountRows(account, email);
  return { ...desktop, ...fake, page, watch, email, userId: rows.userId, deckId: rows.decks[0].id, mainPageId: rows.pages[0].id };
}

async function openProfileSection(page) {
  await page.getByRole('button', { name: 'Ajustes' }).click();
  await page.getByRole('button', { name: /Ver perfiles/ }).click();
  return page.getByRole('dialog', { name: 'Perfil' });
}

// A profile with a folder page of two buttons behind the "Stream" folder button on its first page, a button
// with a picture and one that still carries an OBS password in the account.
async function seedProfile(t) {
  const [folder] = await account.sql(
    `insert into public.pages (user_id, deck_id, name, rows, cols, position, is_folder_page)
     values ($1, $2, 'Carpeta: Stream', 4, 4, 0, true) returning id`,
    [t.userId, t.deckId],
  );
  const buttons = [
    [t.mainPageId, 'Stream', '📁', 'folder', { target_page_id: folder.id }, null, 0],
    [t.mainPageId, 'Foto', '⭐', 'open_url', { target: 'https://ejemplo.es' }, `data:image/png;base64,${PNG_BASE64}`, 1],
    [folder.id, 'Escena', 'if:lucide:clapperboard', 'obs', { command: 'set_scene', scene: 'Intro', port: 4455, password: 'contraseña-vieja' }, null, 0],
    [folder.id, 'Grabar', 'if:lucide:circle-dot', 'obs', { command: 'toggle_record', port: 4455 }, null, 1],
  ];
  for (const [pageId, label, icon, type, data, image, position] of buttons) {
    await account.sql(
      `insert into public.buttons (user_id, page_id, label, icon, action_type, action_data, image_path, position, state_key)
       values ($1, $2, $3, $4, $5, $6, $7, $8, $9)`,
      [t.userId, pageId, label, icon, type, data, image, position, label === 'Foto' ? 'app:x' : null],
    );
  }
  return folder.id;
}

function keysDeep(value, found = new Set()) {
  if (Array.isArray(value)) value.forEach((v) => keysDeep(v, found));
  else if (value !== null && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) {
      found.add(k);
      keysDeep(v, found);
    }
  }
  return found;
}

describe('backup of a profile', () => {
  it('exports under the profile name, re-imports as "(importado)" with the counts and relinked folders', async () => {
    // The credential store refuses, so the legacy password stays in the account and must not reach the file.
    const t = await openDashboard({ obs_set_password: () => { throw 'almacén no disponible'; } });
    const { context, page, calls, files, watch } = t;
    try {
      const folderId = await seedProfile(t);
      const dialog = await openProfileSection(page);
      await dialog.getByText('Cada perfil es un mando independiente con sus propias páginas y botones.').waitFor();
      await dialog.getByText('Backup', { exact: true }).waitFor();
      const name = dialog.getByRole('textbox', { name: 'Nombre del perfil' });
      await name.fill('  Mi perfil: OBS/Stream ');
      await name.press('Enter');
      await page.waitForFunction(() => document.querySelector('.profile-entry-name')?.textContent === 'Mi perfil: OBS/Stream');
      assert.equal((await account.sql('select name from public.decks where id = $1', [t.deckId]))[0].name, 'Mi perfil: OBS/Stream');

      await dialog.getByRole('button', { name: 'Exportar perfil' }).click();
      await dialog.getByRole('status').getByText('Perfil exportado.').waitFor();
      const save = calls.find((c) => c.cmd === 'dialog:save');
      assert.deepEqual(save.args, { defaultPath: 'Mi_perfil_OBS_Stream.json', filters: [{ name: 'Perfil Quorvane', extensions: ['json'] }] });
      const text = files.get(FILE);
      assert.ok(text.startsWith('{\n  "version": 1,\n  "deck": {\n    "name": "Mi perfil: OBS/Stream"\n  },'), text.slice(0, 80));
      const file = JSON.parse(text);
      assert.equal(file.version, 1);
      const keys = keysDeep(file);
      for (const stripped of ['id', 'user_id', 'deck_id', 'page_id', 'image_path', 'avatar_url', 'password', 'target_page_id']) {
        assert.equal(keys.has(stripped), false, `the file carries "${stripped}"`);
      }
      // Both pages sit at position 0: their order in the file is the read's, and the folder names its index.
      const byName = Object.fromEntries(file.pages.map((p, i) => [p.name, { ...p, index: i }]));
      assert.deepEqual(Object.keys(byName).sort(), ['Carpeta: Stream', 'Principal']);
      assert.equal(byName['Carpeta: Stream'].is_folder_page, true);
      assert.equal(byName.Principal.is_folder_page, false);
      assert.deepEqual(byName['Carpeta: Stream'].buttons.map((b) => b.label), ['Escena', 'Grabar']);
      assert.deepEqual(byName.Principal.buttons.map((b) => b.label), ['Stream', 'Foto']);
      assert.deepEqual(byName.Principal.buttons[0].action_data, { target_page_index: byName['Carpeta: Stream'].index });
      // The account's own row still holds it (the store refused); only the file is clean.
      const [legacy] = await account.sql(`select action_data from public.buttons where label = 'Escena' and page_id = $1`, [folderId]);
      assert.equal(legacy.action_data.password, 'contraseña-vieja');

      await dialog.getByRole('button', { name: 'Importar perfil' }).click();
      const pageCount = file.pages.length;
      const buttonCount = file.pages.reduce((n, p) => n + p.buttons.length, 0);
      await dialog.getByRole('status').getByText(`Perfil importado: ${pageCount} páginas, ${buttonCount} botones.`).waitFor();
      const open = calls.find((c) => c.cmd === 'dialog:open');
      assert.deepEqual(open.args, { multiple: false, filters: [{ name: 'Perfil Quorvane', extensions: ['json'] }] });

      const decks = await account.sql('select id, name, position from public.decks where user_id = $1 order by position', [t.userId]);
      assert.deepEqual(decks.map((d) => [d.name, d.position]), [
        ['Mi perfil: OBS/Stream', 0],
        ['Mi perfil: OBS/Stream (importado)', 9999],
      ]);
      const imported = decks[1].id;
      const pages = await account.sql('select id, name, is_folder_page from public.pages where deck_id = $1 order by position', [imported]);
      const importedFolder = pages.find((p) => p.is_folder_page);
      const rows = await account.sql(
        `select b.label, b.action_type, b.action_data, b.image_path, b.state_key, b.page_id from public.buttons b
         join public.pages p on p.id = b.page_id where p.deck_id = $1 order by b.label`,
        [imported],
      );
      assert.equal(rows.length, buttonCount);
      const stream = rows.find((r) => r.label === 'Stream');
      assert.deepEqual(stream.action_data, { target_page_id: importedFolder.id }, 'the folder opens its imported page');
      assert.equal(rows.find((r) => r.label === 'Foto').image_path, null);
      assert.equal(rows.find((r) => r.label === 'Foto').state_key, 'app:x');
      assert.deepEqual(rows.find((r) => r.label === 'Escena').action_data, { command: 'set_scene', scene: 'Intro', port: 4455 });
      assert.deepEqual(
        rows.filter((r) => r.page_id === importedFolder.id).map((r) => r.label),
        ['Escena', 'Grabar'],
      );

      // The imported profile is listed after the others and does not become active.
      await page.waitForFunction(() => document.querySelectorAll('.profile-entry').length === 2);
      assert.deepEqual(await dialog.locator('.profile-entry-name').allTextContents(), ['Mi perfil: OBS/Stream', 'Mi perfil: OBS/Stream (importado)']);
      assert.equal(await dialog.locator('.profile-entry-card.active .profile-entry-name').textContent(), 'Mi perfil: OBS/Stream');
      await dialog.screenshot({ path: '/tmp/h16b-profile-section.png' });
      // Only the refused credential store is reported, on the console.
      assert.ok(watch.errors.length > 0 && watch.errors.every((e) => e.startsWith('migrateObsPasswords: no se pudo guardar en el almacén de Windows: almacén no disponible')), watch.errors.join('\n'));
    } finally {
      await context.close();
    }
  });

  const refusals = [
    { name: '{"pages":[]}', text: '{"pages":[]}', shown: 'El archivo no tiene el formato esperado de un perfil exportado.' },
    { name: 'a profile whose deck has no name', text: '{"version":1,"deck":{},"pages":[{"name":"P","rows":3,"cols":3,"position":0,"buttons":[]}]}', shown: 'El archivo no tiene el formato esperado de un perfil exportado.' },
    { name: 'text that is not JSON', text: '{"deck": ', shown: /JSON/ },
  ];
  for (const r of refusals) {
    it(`importing ${r.name} shows why and writes nothing`, async () => {
      const t = await openDashboard();
      try {
        t.files.set(FILE, r.text);
        const before = await account.sql('select count(*)::int as n from public.pages where user_id = $1', [t.userId]);
        const dialog = await openProfileSection(t.page);
        await dialog.getByRole('button', { name: 'Importar perfil' }).click();
        const status = dialog.getByRole('status');
        await status.waitFor();
        const shown = await status.innerText();
        if (typeof r.shown === 'string') assert.equal(shown, r.shown);
        else assert.match(shown, r.shown);
        const rows = await accountRows(account, t.email);
        assert.equal(rows.decks.length, 1);
        const after = await account.sql('select count(*)::int as n from public.pages where user_id = $1', [t.userId]);
        assert.deepEqual(after, before);
      } finally {
        await t.context.close();
      }
    });
  }

  it('a failed insert stops the import and says how far it got', async () => {
    const t = await openDashboard();
    try {
      const file = {
        version: 1,
        deck: { name: 'Roto' },
        pages: [
          { name: 'Buena', rows: 3, cols: 3, is_folder_page: false, position: 0, buttons: [{ label: 'A', icon: '', color: '#111111', action_type: 'none', action_data: {}, image_mode: 'cover', position: 0, state_key: null }] },
          { name: 'Mala', rows: 'tres', cols: 3, is_folder_page: false, position: 1, buttons: [] },
        ],
      };
      t.files.set(FILE, JSON.stringify(file));
      const dialog = await openProfileSection(t.page);
      await dialog.getByRole('button', { name: 'Importar perfil' }).click();
      const status = dialog.getByRole('status');
      await status.waitFor();
      assert.match(await status.innerText(), /^Perfil importado parcialmente: .+ \(1 páginas, 1 botones importados\)$/);
      const [deck] = await account.sql(`select id from public.decks where user_id = $1 and name = 'Roto (importado)'`, [t.userId]);
      const pages = await account.sql('select name from public.pages where deck_id = $1', [deck.id]);
      assert.deepEqual(pages.map((p) => p.name), ['Buena']);
    } finally {
      await t.context.close();
    }
  });

  it('a profile without pages exports an empty list; cancelling the dialog writes nothing', async () => {
    let chosen = null;
    const t = await openDashboard({ 'dialog:save': () => chosen, 'dialog:open': () => chosen });
    try {
      await account.sql('delete from public.pages where deck_id = $1', [t.deckId]);
      const dialog = await openProfileSection(t.page);
      await dialog.getByRole('button', { name: 'Exportar perfil' }).click();
      await t.page.waitForFunction(() => document.querySelector('.backup-buttons button')?.textContent === 'Exportar perfil');
      await dialog.getByRole('button', { name: 'Importar perfil' }).click();
      await t.page.waitForFunction(() => document.querySelector('.backup-buttons button')?.textContent === 'Exportar perfil');
      assert.equal(t.files.size, 0);
      assert.equal(await dialog.getByRole('status').count(), 0);
      assert.deepEqual(t.calls.filter((c) => c.cmd.startsWith('fs:')), []);

      chosen = FILE;
      await dialog.getByRole('button', { name: 'Exportar perfil' }).click();
      await dialog.getByRole('status').getByText('Perfil exportado.').waitFor();
      // Exported before the page made its first page again, or after: either way the file lists what was read.
      const file = JSON.parse(t.files.get(FILE));
      const stored = await account.sql('select count(*)::int as n from public.pages where deck_id = $1', [t.deckId]);
      assert.ok(file.pages.length <= stored[0].n);
    } finally {
      await t.context.close();
    }
  });

  const failures = [
    { name: 'writing fails', button: 'Exportar perfil', answers: { 'fs:writeTextFile': () => { throw 'disco lleno'; } }, shown: 'disco lleno' },
    { name: 'writing fails without a text', button: 'Exportar perfil', answers: { 'fs:writeTextFile': () => { throw ''; } }, shown: 'No se pudo exportar el perfil.' },
    { name: 'reading fails', button: 'Importar perfil', answers: { 'fs:readTextFile': () => { throw 'permiso denegado'; } }, shown: 'permiso denegado' },
    { name: 'reading fails without a text', button: 'Importar perfil', answers: { 'fs:readTextFile': () => { throw ''; } }, shown: 'No se pudo importar el perfil.' },
  ];
  for (const f of failures) {
    it(`shows the failure when ${f.name}`, async () => {
      const t = await openDashboard(f.answers);
      try {
        const dialog = await openProfileSection(t.page);
        await dialog.getByRole('button', { name: f.button }).click();
        await dialog.getByRole('status').getByText(f.shown, { exact: true }).waitFor();
        assert.equal(await dialog.getByRole('button', { name: 'Exportar perfil' }).isEnabled(), true);
      } finally {
        await t.context.close();
      }
    });
  }

  it('both backup buttons show "…" and wait while one runs', async () => {
    let release;
    const held = new Promise((ok) => (release = ok));
    const t = await openDashboard({ 'fs:writeTextFile': () => held.then(() => null) });
    try {
      const dialog = await openProfileSection(t.page);
      await dialog.getByRole('button', { name: 'Exportar perfil' }).click();
      await t.page.waitForFunction(() => [...document.querySelectorAll('.backup-buttons button')].every((b) => b.textContent === '…' && b.disabled));
      release();
      await dialog.getByRole('status').getByText('Perfil exportado.').waitFor();
      assert.deepEqual(await dialog.locator('.backup-buttons button').allTextContents(), ['Exportar perfil', 'Importar perfil']);
    } finally {
      await t.context.close();
    }
  });

  it('an import whose account went away in the meantime shows "Sin sesión."', async () => {
    let userId = null;
    const t = await openDashboard({
      'fs:readTextFile': async () => {
        await account.sql('delete from auth.users where id = $1', [userId]);
        return '{"version":1,"deck":{"name":"X"},"pages":[]}';
      },
    });
    userId = t.userId;
    try {
      const dialog = await openProfileSection(t.page);
      await dialog.getByRole('button', { name: 'Importar perfil' }).click();
      // The deleted account also ends the dashboard's session, which then goes back to the sign-in screen;
      // on a busy machine that may come before the import's own answer has been drawn.
      await dialog
        .getByRole('status')
        .getByText('Sin sesión.', { exact: true })
        .or(t.page.getByRole('button', { name: 'Entrar con Google' }))
        .first()
        .waitFor();
      assert.equal((await account.sql(`select count(*)::int as n from public.decks where name = 'X (importado)'`))[0].n, 0);
    } finally {
      await t.context.close();
    }
  });
});

describe('profile list and picture', () => {
  it('creates, switches and deletes profiles; the active one has no "✕"', async () => {
    const t = await openDashboard();
    try {
      const dialog = await openProfileSection(t.page);
      await dialog.getByText('Tus perfiles', { exact: true }).waitFor();
      assert.equal(await dialog.getByTitle('Borrar perfil').count(), 0, 'a single profile cannot be deleted');
      await dialog.getByTitle('Nuevo perfil').click();
      await t.page.waitForFunction(() => document.querySelectorAll('.profile-entry').length === 2);
      // The new profile becomes active (once the switch to it has landed); only the other one offers deletion.
      await dialog.locator('.profile-entry-card.active .profile-entry-name', { hasText: 'Perfil 2' }).waitFor();
      assert.equal(await dialog.getByTitle('Borrar perfil').count(), 1);
      assert.equal(await dialog.locator('.profile-entry').filter({ hasText: 'Perfil 1' }).getByTitle('Borrar perfil').count(), 1);

      await dialog.locator('.profile-entry-card').filter({ hasText: 'Perfil 1' }).click();
      await t.page.waitForFunction(() => document.querySelector('.profile-entry-card.active .profile-entry-name')?.textContent === 'Perfil 1');
      assert.equal(await dialog.getByRole('textbox', { name: 'Nombre del perfil' }).inputValue(), 'Perfil 1');
      await dialog.locator('.profile-entry').filter({ hasText: 'Perfil 2' }).getByTitle('Borrar perfil').click();
      await t.page.waitForFunction(() => document.querySelectorAll('.profile-entry').length === 1);
      const rows = await accountRows(account, t.email);
      assert.deepEqual(rows.decks.map((d) => d.name), ['Perfil 1']);

      // An empty or unchanged name is not saved.
      const name = dialog.getByRole('textbox', { name: 'Nombre del perfil' });
      await name.fill('   ');
      await name.press('Enter');
      assert.equal(await name.inputValue(), 'Perfil 1');
      assert.equal((await accountRows(account, t.email)).decks[0].name, 'Perfil 1');
    } finally {
      await t.context.close();
    }
  });

  it('"Cambiar foto" uploads the picture and shows it everywhere', async () => {
    const t = await openDashboard();
    try {
      let release;
      const held = new Promise((ok) => (release = ok));
      await t.page.route('**/storage/v1/object/**', async (route) => {
        await held;
        await route.continue();
      });
      const dialog = await openProfileSection(t.page);
      // Without a picture the avatar is drawn, not a character a font may lack.
      const empty = dialog.locator('.profile-top .profile-avatar');
      assert.equal(await empty.textContent(), '');
      await empty.locator('svg').waitFor();
      assert.equal(await dialog.locator('input[type=file]').getAttribute('accept'), 'image/png,image/jpeg,image/webp');
      const png = Buffer.from(PNG_BASE64, 'base64');
      await dialog.locator('input[type=file]').setInputFiles({ name: 'yo.webp', mimeType: 'image/webp', buffer: png });
      await dialog.getByText('Subiendo…').waitFor();
      assert.equal(await dialog.locator('input[type=file]').isDisabled(), true);
      release();
      await dialog.getByText('Cambiar foto').waitFor();
      await t.page.waitForFunction(() => document.querySelector('.profile-top .profile-avatar img') !== null);
      const [deck] = await account.sql('select avatar_url from public.decks where id = $1', [t.deckId]);
      assert.match(deck.avatar_url, new RegExp(`/storage/v1/object/public/deck-avatars/${t.userId}/${t.deckId}\\.png\\?t=\\d+$`));
      const [object] = await account.sql(`select name from storage.objects where bucket_id = 'deck-avatars'and name = $1`, [`${t.userId}/${t.deckId}.png`]);
      assert.ok(object, 'the picture is stored under the user and profile');
      assert.equal(await dialog.locator('.profile-top .profile-avatar img').getAttribute('src'), deck.avatar_url);
      await dialog.getByRole('button', { name: 'Atrás' }).click();
      assert.equal(await t.page.locator('.profile-card .profile-avatar img').getAttribute('src'), deck.avatar_url);
    } finally {
      await t.context.close();
    }
  });
});

describe('mobile access', () => {
  it('tells an account made with a password that it has one', async () => {
    const t = await openDashboard();
    try {
      await t.page.getByRole('button', { name: 'Ajustes' }).click();
      await t.page.getByRole('button', { name: /Acceso desde el móvil/ }).click();
      const section = t.page.locator('.mobile-access');
      await section.getByText('Tu cuenta ya tiene contraseña: en el móvil puedes entrar con', { exact: false }).waitFor();
      assert.equal(await section.getByText('se creó con Google', { exact: false }).count(), 0);
      assert.equal(await section.locator('strong', { hasText: t.email }).count(), 1);
    } finally {
      await t.context.close();
    }
  });
});

describe('OBS passwords left in the account', () => {
  it('move into the credential store after a load and leave the rows', async () => {
    const t = await openDashboard();
    try {
      await seedProfile(t);
      await t.page.waitForFunction(async () => true);
      const deadline = Date.now() + 20_000;
      let rows;
      do {
        rows = await account.sql(`select action_data from public.buttons where user_id = $1 and action_data ? 'password'`, [t.userId]);
        if (rows.length > 0) await new Promise((ok) => setTimeout(ok, 200));
      } while (rows.length > 0 && Date.now() < deadline);
      assert.deepEqual(rows, []);
      const stored = t.calls.filter((c) => c.cmd === 'obs_set_password');
      assert.deepEqual(stored[0].args, { password: 'contraseña-vieja' });
      const [escena] = await account.sql(`select action_data from public.buttons where user_id = $1 and label = 'Escena'`, [t.userId]);
      assert.deepEqual(escena.action_data, { command: 'set_scene', scene: 'Intro', port: 4455 });
    } finally {
      await t.context.close();
    }
  });
});
