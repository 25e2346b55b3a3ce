// The deck editor of the main window against a real local account service: folders and templates, tile
// moves and catalogue drags with the pointer, files and links dropped from outside, page tabs, and the
// editor's own texts. Results are read back from the database.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { accountRows, startAccountService, storedSession } from './account.mjs';
import { chooseFromList, desktopContext, launchBrowser, serveDist, watchPage } from './harness.mjs';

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

const OBS_LABELS = [
  'Stream on/off', 'Grabar on/off', 'Pausar grabación', 'Silenciar micro', 'Silenciar escritorio', 'Cámara virtual',
  'Replay buffer', 'Guardar repetición', 'Escena 1', 'Escena 2', 'Escena 3', 'Escena 4',
];

// A signed-in main window of a new account on its first page, "Principal". `buttons` are stored on that
// page before the window shows it: [label, position, extra columns].
async function openDashboard({ answers: given = {}, buttons = [], viewport = { width: 1280, height: 800 } } = {}) {
  const { email, storage } = await storedSession();
  // Kept by reference, so a test can change an answer after the page opened.
  const answers = { ...given };
  const desktop = await desktopContext(browser, { answers, storage, viewport });
  const page = await desktop.context.newPage();
  const watch = watchPage(page);
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push({ type: d.type(), message: d.message() });
    void (d.type() === 'confirm' ? d.accept() : d.dismiss());
  });
  await page.goto(`${server.url}/dashboard.html`);
  await page.getByRole('navigation', { name: 'Páginas' }).getByText('Principal').waitFor();
  const rows = await accountRows(account, email);
  const principal = rows.pages.find((p) => p.name === 'Principal');
  if (buttons.length > 0) {
    for (const [label, position, extra = {}] of buttons) {
      await account.sql(
        `insert into public.buttons (id, user_id, page_id, label, icon, color, action_type, action_data, position)
         values (gen_random_uuid(), $1, $2, $3, $4, $5, $6, $7, $8)`,
        [rows.userId, principal.id, label, extra.icon ?? '⭐', extra.color ?? '#1e293b', extra.action_type ?? 'none', extra.action_data ?? {}, position],
      );
    }
    await page.reload();
    await tile(page, buttons[0][0]).waitFor();
    // Loads cut short by the reload are no fault of the page.
    watch.errors.length = 0;
  }
  return { ...desktop, answersRef: answers, page, watch, dialogs, email, userId: rows.userId, principalId: principal.id };
}

function tile(page, label) {
  return page.getByRole('main').getByRole('button', { name: label, exact: true });
}

async function buttonsOf(pageId) {
  return account.sql(
    'select id, label, icon, color, action_type, action_data, position, image_path, image_mode from public.buttons where page_id = $1 order by position',
    [pageId],
  );
}

// Polls the database until `check` passes (the page writes asynchronously).
async function eventually(check, what) {
  let last;
  for (let i = 0; i < 100; i++) {
    try {
      return await check();
    } catch (error) {
      last = error;
      await new Promise((ok) => setTimeout(ok, 100));
    }
  }
  throw new Error(`${what}: ${last?.message ?? last}`);
}

async function toggleEdit(page, to) {
  await page.getByRole('button', { name: to === 'on' ? 'Editar' : 'Listo', exact: true }).click();
}

// A pointer drag in small steps, as a hand does: past the 6 px start and onto the target's centre.
async function pointerDrag(page, from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  const start = { x: a.x + a.width / 2, y: a.y + a.height / 2 };
  const end = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + 10, start.y + 10, { steps: 4 });
  await page.mouse.move(end.x, end.y, { steps: 12 });
  await page.mouse.move(end.x + 1, end.y + 1);
  await page.mouse.up();
}

// Drops files (name and, as a web view may add it, path) or drag data on an element, as the system does.
async function dropOn(target, { files = [], data = {} }) {
  await target.evaluate(
    (element, [described, data]) => {
      const files = described.map(({ name, path }) => {
        const file = new File(['[Desktop Entry]\n'], name);
        if (path !== undefined) Object.defineProperty(file, 'path', { value: path });
        return file;
      });
      const types = [...(files.length > 0 ? ['Files'] : []), ...Object.keys(data)];
      const transfer = { types, files, getData: (f) => data[f] ?? '', dropEffect: 'none' };
      for (const type of ['dragover', 'drop']) {
        const event = new Event(type, { bubbles: true, cancelable: true });
        Object.defineProperty(event, 'dataTransfer', { value: transfer });
        element.dispatchEvent(event);
      }
    },
    [files, data],
  );
}

// The grid's own box, where outside drops land.
function grid(page) {
  return page.locator('.grid-area');
}

async function closeAll(ctx) {
  await ctx.context.close();
}

describe('folders and templates', () => {
  it('a folder "Stream" with two buttons gets the OBS template appended: 4 × 4, 14 buttons', async () => {
    const ctx = await openDashboard();
    const { page } = ctx;
    try {
      await toggleEdit(page, 'on');
      await page.getByText('Editar: Principal').waitFor();
      await page.getByRole('button', { name: 'Añadir acción' }).click();
      const editor = page.getByRole('region', { name: 'Nuevo botón' });
      await chooseFromList(editor, 'Acción', 'Carpeta (navegación)');
      await editor.getByPlaceholder('Nombre del botón').fill('Stream');
      await editor.getByRole('button', { name: 'Crear' }).click();
      const folderButton = await eventually(async () => {
        const [b] = await buttonsOf(ctx.principalId);
        assert.equal(b?.action_type, 'folder');
        return b;
      }, 'the folder button');
      assert.equal(folderButton.label, 'Stream');
      const folderId = folderButton.action_data.target_page_id;
      const [folder] = await account.sql('select name, rows, cols, is_folder_page from public.pages where id = $1', [folderId]);
      assert.deepEqual(folder, { name: 'Carpeta: Stream', rows: 3, cols: 3, is_folder_page: true });

      // Outside edit mode the folder opens; inside it two buttons are added.
      await toggleEdit(page, 'off');
      await tile(page, 'Stream').click();
      await page.getByRole('tab', { name: '‹ Volver a Principal' }).waitFor();
      await toggleEdit(page, 'on');
      for (const name of ['Uno', 'Dos']) {
        await page.getByRole('button', { name: 'Añadir acción' }).click();
        await page.getByRole('region', { name: 'Nuevo botón' }).getByPlaceholder('Nombre del botón').fill(name);
        await page.getByRole('region', { name: 'Nuevo botón' }).getByRole('button', { name: 'Crear' }).click();
        await tile(page, name).waitFor();
      }

      await page.getByRole('tab', { name: '‹ Volver a Principal' }).click();
      await page.getByRole('button', { name: 'Nueva página' }).click();
      const newPage = page.getByRole('dialog', { name: 'Nueva página' });
      for (const text of ['En blanco', 'Empieza sin botones y añade los que quieras.', 'Usar una plantilla', 'Botones ya preparados para Discord, OBS, el sistema…']) {
        await newPage.getByText(text, { exact: true }).waitFor();
      }
      await newPage.getByText('Usar una plantilla', { exact: true }).click();
      const templates = page.getByRole('dialog', { name: 'Plantillas' });
      for (const [label, count] of [['Discord', 9], ['OBS', 12], ['Sistema', 9]]) {
        await templates.getByRole('button', { name: `${label} ${count} botones` }).waitFor();
      }
      await templates.getByRole('button', { name: 'OBS 12 botones' }).click();
      const apply = page.getByRole('dialog', { name: 'Aplicar "OBS"' });
      await apply.getByText('¿Dónde quieres poner los 12 botones de "OBS"?').waitFor();
      await apply.getByText('＋ Página nueva').waitFor();
      await apply.getByText('O en una carpeta que ya tengas:').waitFor();
      await apply.getByRole('button', { name: '📁 Carpeta: Stream' }).click();
      await apply.waitFor({ state: 'detached' });

      // The folder is shown at once, with its 14 buttons.
      await page.getByRole('tab', { name: '‹ Volver a Principal' }).waitFor();
      await tile(page, 'Escena 4').waitFor();
      const [grown] = await account.sql('select rows, cols from public.pages where id = $1', [folderId]);
      assert.deepEqual(grown, { rows: 4, cols: 4 });
      const inside = await buttonsOf(folderId);
      assert.equal(inside.length, 14);
      assert.deepEqual(inside.slice(0, 2).map((b) => [b.label, b.position]), [['Uno', 0], ['Dos', 1]]);
      assert.deepEqual(inside.slice(2).map((b) => [b.label, b.position]), OBS_LABELS.map((l, i) => [l, i + 2]));
      assert.ok(inside.slice(2).every((b) => b.action_type === 'obs' && b.action_data.port === 4455 && b.color === '#302e31' && b.image_mode === 'cover'));
      assert.deepEqual(inside[13].action_data, { command: 'set_scene', scene: 'Escena 4', port: 4455 });
      assert.deepEqual(ctx.watch.errors, []);
    } finally {
      await closeAll(ctx);
    }
  });

  it('a template onto a new page makes that page active; a deleted folder shows its message', async () => {
    const ctx = await openDashboard({ buttons: [['Perdida', 0, { action_type: 'folder', action_data: { target_page_id: '00000000-0000-4000-8000-000000000000' } }]] });
    const { page } = ctx;
    try {
      await tile(page, 'Perdida').click();
      await page.getByText('Esta carpeta ya no existe', { exact: true }).waitFor();
      await page.getByText('El botón apunta a una página que se borró. Vuelve atrás y edita o borra este botón.', { exact: true }).waitFor();
      await page.getByRole('tab', { name: '‹ Volver a Principal' }).click();

      await page.getByRole('button', { name: 'Nueva página' }).click();
      await page.getByText('Usar una plantilla', { exact: true }).click();
      await page.getByRole('button', { name: 'Sistema 9 botones' }).click();
      await page.getByRole('button', { name: '＋ Página nueva' }).click();
      await page.getByRole('tab', { name: 'Sistema', selected: true }).waitFor();
      await tile(page, 'Alternar tema').waitFor();
      const rows = await accountRows(account, ctx.email);
      const sistema = rows.pages.find((p) => p.name === 'Sistema');
      assert.deepEqual([sistema.rows, sistema.cols, sistema.is_folder_page], [3, 3, false]);
      assert.equal((await buttonsOf(sistema.id)).length, 9);
    } finally {
      await closeAll(ctx);
    }
  });
});

describe('page tabs', () => {
  it('adds a blank page, renames it with a double click, and deletes it after confirming', async () => {
    const ctx = await openDashboard();
    const { page, dialogs } = ctx;
    try {
      // With one page there is nothing to delete.
      await toggleEdit(page, 'on');
      assert.equal(await page.getByRole('button', { name: 'Borrar página' }).count(), 0);

      await page.getByRole('button', { name: 'Nueva página' }).click();
      await page.getByText('En blanco', { exact: true }).click();
      await page.getByRole('tab', { name: 'Página 2', selected: true }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Borrar página' }).count(), 2);

      await page.getByRole('tab', { name: 'Página 2' }).dblclick();
      const field = page.getByRole('textbox', { name: 'Nombre de la página' });
      assert.equal(await field.evaluate((el) => el.selectionEnd - el.selectionStart), 'Página 2'.length);
      await field.fill('  Juegos  ');
      await field.press('Enter');
      await page.getByRole('tab', { name: 'Juegos' }).waitFor();
      await eventually(async () => assert.ok((await accountRows(account, ctx.email)).pages.some((p) => p.name === 'Juegos')), 'renamed');

      // Escape leaves the name as it was; an empty name is not saved.
      await page.getByRole('tab', { name: 'Juegos' }).dblclick();
      await field.fill('Otra cosa');
      await field.press('Escape');
      await page.getByRole('tab', { name: 'Juegos' }).dblclick();
      await field.fill('   ');
      await field.blur();
      await page.getByRole('tab', { name: 'Juegos' }).waitFor();

      // The second tab's "×".
      await page.getByRole('button', { name: 'Borrar página' }).nth(1).click();
      await page.getByRole('tab', { name: 'Juegos' }).waitFor({ state: 'detached' });
      assert.deepEqual(dialogs.map((d) => d.message), ['¿Borrar "Juegos" y todos sus botones? Esta acción no se puede deshacer.']);
      assert.deepEqual((await accountRows(account, ctx.email)).pages.map((p) => p.name), ['Principal']);
      await page.getByRole('tab', { name: 'Principal', selected: true }).waitFor();
    } finally {
      await closeAll(ctx);
    }
  });
});

describe('dragging with the pointer', () => {
  it('entering and leaving edit mode keeps the page\'s elements; the drag texts for screen readers are there only while editing', async () => {
    const ctx = await openDashboard({ buttons: [['A', 0]] });
    const { page } = ctx;
    const liveRegions = page.locator('[id^="DndLiveRegion"]');
    try {
      await tile(page, 'A').evaluate((el) => {
        window.__keptTile = el;
      });
      assert.equal(await liveRegions.count(), 0);
      await toggleEdit(page, 'on');
      await liveRegions.waitFor({ state: 'attached' });
      await toggleEdit(page, 'off');
      await page.getByRole('button', { name: 'Editar', exact: true }).waitFor();
      assert.equal(await liveRegions.count(), 0);
      assert.equal(await tile(page, 'A').evaluate((el) => el === window.__keptTile), true);
    } finally {
      await closeAll(ctx);
    }
  });

  it('a tile dropped on another swaps their positions', async () => {
    const ctx = await openDashboard({ buttons: [['A', 0], ['B', 1], ['C', 2]] });
    const { page } = ctx;
    try {
      await toggleEdit(page, 'on');
      await pointerDrag(page, tile(page, 'A'), tile(page, 'C'));
      await eventually(async () => {
        const stored = await buttonsOf(ctx.principalId);
        assert.deepEqual(stored.map((b) => [b.label, b.position]), [['C', 0], ['B', 1], ['A', 2]]);
      }, 'the swap');
      // A click without travel still opens the editor.
      await tile(page, 'B').click({ force: true });
      await page.getByRole('region', { name: 'Editar botón' }).waitFor();
    } finally {
      await closeAll(ctx);
    }
  });

  for (const row of [
    { name: 'onto the add cell: a new button with the entry\'s defaults', entryLabel: 'Bloquear pantalla', target: null, expected: { label: 'Bloquear pantalla', icon: 'if:lucide:lock', color: '#1e293b', action_type: 'system', action_data: { command: 'lock' }, position: 1 }, heading: 'Nuevo botón', save: 'Crear' },
    { name: 'an OBS entry stores its command, no scene or source, and the port', entryLabel: 'Grabar on/off', target: null, expected: { label: 'Grabar on/off', action_type: 'obs', action_data: { command: 'toggle_record', scene: '', source: '', port: 4455 }, position: 1 }, heading: 'Nuevo botón', save: 'Crear' },
    { name: 'onto a tile: that button takes the action, keeping its colour', entryLabel: 'Salir de la llamada de voz', target: 'Viejo', expected: { label: 'Salir de la llamada de voz', color: '#ef4444', action_type: 'discord_action', action_data: { command: 'leave_call' }, position: 0 }, heading: 'Editar botón', save: 'Guardar' },
  ]) {
    it(`a catalogue entry dragged ${row.name}`, async () => {
      const ctx = await openDashboard({ buttons: [['Viejo', 0, { color: '#ef4444', action_type: 'open_app', action_data: { target: 'x' } }]] });
      const { page } = ctx;
      try {
        await toggleEdit(page, 'on');
        const source = page.getByRole('region', { name: 'Acciones' }).getByRole('button', { name: row.entryLabel, exact: true });
        await source.scrollIntoViewIfNeeded();
        const target = tile(page, row.target ?? 'Añadir acción');
        await pointerDrag(page, source, target);
        const editor = page.getByRole('region', { name: row.heading });
        await editor.getByRole('button', { name: row.save }).click();
        await editor.waitFor({ state: 'detached' });
        const stored = await buttonsOf(ctx.principalId);
        assert.equal(stored.length, row.target === null ? 2 : 1);
        const saved = stored.find((b) => b.position === row.expected.position);
        assert.deepEqual(Object.fromEntries(Object.keys(row.expected).map((k) => [k, saved[k]])), row.expected);
        assert.deepEqual(ctx.watch.errors, []);
      } finally {
        await closeAll(ctx);
      }
    });
  }
});

describe('files and links dropped from outside', () => {
  const firefox = { target: '/usr/bin/firefox', name: 'Firefox', icon_base64: '', args: '' };

  it('a desktop entry with its path becomes an open_app button through resolve_shortcut', async () => {
    const ctx = await openDashboard({ answers: { resolve_shortcut: () => firefox } });
    const { page, calls } = ctx;
    try {
      await grid(page).waitFor();
      await dropOn(grid(page), { files: [{ name: 'firefox.desktop', path: '/usr/share/applications/firefox.desktop' }] });
      await tile(page, 'Firefox').waitFor();
      const [saved] = await buttonsOf(ctx.principalId);
      assert.deepEqual(
        { label: saved.label, icon: saved.icon, color: saved.color, action_type: saved.action_type, action_data: saved.action_data, position: saved.position, image_mode: saved.image_mode },
        { label: 'Firefox', icon: 'if:lucide:rocket', color: '#1e293b', action_type: 'open_app', action_data: { target: '/usr/bin/firefox' }, position: 0, image_mode: 'cover' },
      );
      assert.deepEqual(calls.filter((c) => c.cmd.startsWith('resolve_')), [{ cmd: 'resolve_shortcut', args: { path: '/usr/share/applications/firefox.desktop' } }]);
    } finally {
      await closeAll(ctx);
    }
  });

  for (const row of [
    {
      name: 'a browser link: its title names an open_url button with the link icon',
      drop: { data: { 'text/uri-list': 'https://ejemplo.com/x', 'text/html': '<a href="https://ejemplo.com/x">Ejemplo</a>' } },
      answer: { target: 'https://ejemplo.com/x', name: 'ejemplo.com', icon_base64: '', args: '' },
      expected: { label: 'Ejemplo', icon: 'if:lucide:link', action_type: 'open_url', action_data: { target: 'https://ejemplo.com/x' } },
    },
    {
      name: 'a program with arguments and a 40-character name',
      drop: { files: [{ name: 'x.desktop', path: '/x.desktop' }] },
      answer: { target: '/opt/juego/run', name: 'J'.repeat(40), icon_base64: '', args: '--fullscreen' },
      expected: { label: 'J'.repeat(30), icon: 'if:lucide:rocket', action_type: 'open_app', action_data: { target: '/opt/juego/run', args: '--fullscreen' } },
    },
  ]) {
    it(row.name, async () => {
      const ctx = await openDashboard({ answers: { resolve_shortcut: () => row.answer } });
      try {
        await grid(ctx.page).waitFor();
        await dropOn(grid(ctx.page), row.drop);
        const saved = await eventually(async () => {
          const [b] = await buttonsOf(ctx.principalId);
          assert.ok(b);
          return b;
        }, 'the dropped button');
        assert.deepEqual(Object.fromEntries(Object.keys(row.expected).map((k) => [k, saved[k]])), row.expected);
      } finally {
        await closeAll(ctx);
      }
    });
  }

  for (const row of [
    { name: 'a loose program', file: 'Spotify.exe', text: 'No puedo saber dónde está "Spotify.exe" al arrastrarlo suelto. Arrastra su acceso directo (el del escritorio o el menú Inicio) o, en el editor del botón, pulsa "Elegir programa o archivo…".' },
    { name: 'another file', file: 'notas.txt', text: '"notas.txt" no es un acceso directo ni un enlace. Para abrir un archivo concreto, edita el botón y pulsa "Elegir programa o archivo…".' },
  ]) {
    it(`${row.name} on the grid is refused with an alert; in the editor's drop zone the same text shows in red`, async () => {
      const ctx = await openDashboard();
      const { page, dialogs } = ctx;
      try {
        await grid(page).waitFor();
        await dropOn(grid(page), { files: [{ name: row.file }] });
        await eventually(async () => assert.deepEqual(dialogs, [{ type: 'alert', message: row.text }]), 'the alert');
        assert.equal((await buttonsOf(ctx.principalId)).length, 0);

        await toggleEdit(page, 'on');
        await page.getByRole('button', { name: 'Añadir acción' }).click();
        const editor = page.getByRole('region', { name: 'Nuevo botón' });
        await dropOn(editor, { files: [{ name: row.file }] });
        await editor.getByText(row.text, { exact: true }).waitFor();
      } finally {
        await closeAll(ctx);
      }
    });
  }
});

// A 1 × 1 PNG, as the resolver sends a program's icon.
const PIXEL_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

describe('the button editor', () => {
  it('shows its fields, cuts names at 24, and saves the icon, emoji and colour chosen', async () => {
    const ctx = await openDashboard();
    const { page } = ctx;
    try {
      await toggleEdit(page, 'on');
      await page.getByRole('button', { name: 'Añadir acción' }).click();
      const editor = page.getByRole('region', { name: 'Nuevo botón' });
      for (const text of ['Nuevo botón', 'Nombre', 'Icono', 'Color del filo', 'App', 'Acción', 'Arrastra aquí', 'Suelta una app, un juego o un enlace', 'Acceso directo del escritorio, o enlace desde el navegador — detecta nombre, icono y acción']) {
        await editor.getByText(text, { exact: true }).waitFor();
      }
      for (const name of ['Cambiar icono', 'Subir imagen…', 'Elegir programa o archivo…', 'Crear', 'Cerrar', '#10b981', '#1e293b']) {
        await editor.getByRole('button', { name }).waitFor();
      }
      assert.equal(await editor.getByRole('button', { name: /^#[0-9a-f]{6}$/ }).count(), 16);
      assert.equal(await editor.getByRole('button', { name: 'Eliminar botón' }).count(), 0);
      // Name 30 characters long: the field keeps 24.
      const name = editor.getByPlaceholder('Nombre del botón');
      await name.fill('');
      await name.pressSequentially('abcdefghijklmnopqrstuvwxyz1234');
      assert.equal(await name.inputValue(), 'abcdefghijklmnopqrstuvwx');

      // The picker: three tabs, searches with their own hints, a message when nothing matches.
      await editor.getByRole('button', { name: 'Cambiar icono' }).click();
      const picker = page.getByRole('dialog', { name: 'Elegir icono' });
      await picker.getByPlaceholder('Buscar icono… (ej. microfono, volumen)').fill('zzqqxx');
      await picker.getByText('Sin resultados para "zzqqxx"', { exact: true }).waitFor();
      await picker.getByRole('tab', { name: 'Marcas' }).click();
      await picker.getByPlaceholder('Buscar marca… (ej. discord, spotify)').fill('discord');
      await picker.getByRole('button', { name: 'discord' }).first().click();
      await picker.waitFor({ state: 'detached' });
      await editor.getByRole('button', { name: 'Cambiar icono' }).click();
      await picker.getByRole('tab', { name: 'Emoji' }).click();
      assert.equal(await picker.getByRole('button').count(), 40);
      await picker.getByRole('button', { name: '🚀' }).click();
      // Escape closes the picker first, then the editor.
      await editor.getByRole('button', { name: 'Cambiar icono' }).click();
      await page.keyboard.press('Escape');
      await picker.waitFor({ state: 'detached' });
      await editor.getByRole('button', { name: '#ef4444' }).click();
      await editor.getByRole('button', { name: 'Crear' }).click();
      await editor.waitFor({ state: 'detached' });
      const [saved] = await buttonsOf(ctx.principalId);
      assert.deepEqual([saved.label, saved.icon, saved.color, saved.action_type], ['abcdefghijklmnopqrstuvwx', '🚀', '#ef4444', 'none']);

      // Reopened it is a stored button; Escape closes it.
      await tile(page, 'abcdefghijklmnopqrstuvwx').click({ force: true });
      const again = page.getByRole('region', { name: 'Editar botón' });
      await again.getByRole('button', { name: 'Guardar' }).waitFor();
      await page.keyboard.press('Escape');
      await again.waitFor({ state: 'detached' });
    } finally {
      await closeAll(ctx);
    }
  });

  it('a program chosen in the file dialog fills the action, name and image; "Limpiar" clears them', async () => {
    const ctx = await openDashboard({
      answers: {
        'dialog:open': '/usr/share/applications/gimp.desktop',
        resolve_shortcut: () => ({ target: '/usr/bin/gimp', name: 'GIMP', icon_base64: PIXEL_PNG, args: '--new-instance' }),
      },
    });
    const { page, calls } = ctx;
    try {
      await toggleEdit(page, 'on');
      await page.getByRole('button', { name: 'Añadir acción' }).click();
      const editor = page.getByRole('region', { name: 'Nuevo botón' });
      await editor.getByRole('button', { name: 'Elegir programa o archivo…' }).click();
      await editor.getByRole('img', { name: 'icono' }).waitFor();
      assert.equal(await editor.getByPlaceholder('Nombre del botón').inputValue(), 'GIMP');
      assert.equal(await editor.getByRole('combobox', { name: 'Acción', exact: true }).innerText(), 'Abrir aplicación');
      const dialog = calls.find((c) => c.cmd === 'dialog:open');
      assert.equal(dialog.args.title, 'Elige un programa, acceso directo o archivo');
      assert.deepEqual([dialog.args.multiple, dialog.args.directory], [false, false]);
      assert.deepEqual(dialog.args.filters.map((f) => f.name), ['Programas y accesos directos', 'Todos los archivos']);
      assert.deepEqual(calls.filter((c) => c.cmd === 'resolve_shortcut').map((c) => c.args), [{ path: '/usr/share/applications/gimp.desktop' }]);
      await editor.getByRole('button', { name: 'Crear' }).click();
      await editor.waitFor({ state: 'detached' });
      const [saved] = await buttonsOf(ctx.principalId);
      assert.deepEqual([saved.label, saved.action_type, saved.action_data, saved.image_mode], ['GIMP', 'open_app', { target: '/usr/bin/gimp', args: '--new-instance' }, 'icon']);
      assert.ok(saved.image_path, 'the icon is stored');

      await tile(page, 'GIMP').click({ force: true });
      const again = page.getByRole('region', { name: 'Editar botón' });
      await again.getByRole('button', { name: 'Limpiar' }).click();
      await again.getByRole('img', { name: 'icono' }).waitFor({ state: 'detached' });
      await again.getByRole('button', { name: 'Guardar' }).click();
      await again.waitFor({ state: 'detached' });
      const [cleared] = await buttonsOf(ctx.principalId);
      assert.deepEqual([cleared.action_data, cleared.image_path], [{ target: '' }, null]);
    } finally {
      await closeAll(ctx);
    }
  });

  const withPath = [{ name: 'x.desktop', path: '/x.desktop' }];
  for (const row of [
    { name: 'a shortcut that points nowhere', command: 'resolve_shortcut', files: withPath, answer: () => ({ target: '', name: 'x', icon_base64: '', args: '' }), text: 'No he podido leer a qué apunta ese acceso directo.', console: null },
    { name: 'a resolver failure shows its own text', command: 'resolve_shortcut', files: withPath, answer: () => { throw 'no se pudo leer el archivo: /x.desktop'; }, text: 'no se pudo leer el archivo: /x.desktop', console: 'resolve_shortcut: no se pudo leer el archivo: /x.desktop' },
    { name: 'a shortcut file without a path goes by its bytes', command: 'resolve_shortcut_bytes', files: [{ name: 'Juego.lnk' }], answer: () => { throw 'no es un acceso directo'; }, text: 'no es un acceso directo', console: 'resolve_shortcut_bytes: no es un acceso directo' },
  ]) {
    it(`dropped on the editor: ${row.name}`, async () => {
      const ctx = await openDashboard({ answers: { [row.command]: row.answer } });
      const { page } = ctx;
      try {
        await toggleEdit(page, 'on');
        await page.getByRole('button', { name: 'Añadir acción' }).click();
        const editor = page.getByRole('region', { name: 'Nuevo botón' });
        await dropOn(editor, { files: row.files });
        await editor.getByText(row.text, { exact: true }).waitFor();
        assert.deepEqual(ctx.watch.errors, row.console ? [row.console] : []);
        assert.deepEqual(ctx.calls.filter((c) => c.cmd.startsWith('resolve_')).map((c) => c.cmd), [row.command]);
        assert.equal(await editor.getByPlaceholder('Nombre del botón').inputValue(), 'Nuevo');
      } finally {
        await closeAll(ctx);
      }
    });
  }

  // The main window's smallest inner size.
  const SMALLEST_WINDOW = { width: 760, height: 500 };

  it('keeps a name the user typed when an action is chosen, and lists the actions inside the smallest window', async () => {
    const ctx = await openDashboard({ viewport: SMALLEST_WINDOW });
    const { page } = ctx;
    try {
      await toggleEdit(page, 'on');
      await page.getByRole('button', { name: 'Añadir acción' }).click();
      const editor = page.getByRole('region', { name: 'Nuevo botón' });
      const name = editor.getByPlaceholder('Nombre del botón');
      await name.fill('Web');

      await editor.getByRole('combobox', { name: 'Acción', exact: true }).click();
      const list = page.getByRole('listbox', { name: 'Acción', exact: true });
      await list.waitFor();
      const box = await list.boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= SMALLEST_WINDOW.height, `the list ${JSON.stringify(box)} fits the window`);
      assert.ok(box.x >= 0 && box.x + box.width <= SMALLEST_WINDOW.width, `the list ${JSON.stringify(box)} fits the window`);
      // Every entry can be reached: the list scrolls within its box.
      const options = list.getByRole('option');
      assert.ok((await options.count()) > 5);
      await options.last().scrollIntoViewIfNeeded();
      const last = await options.last().boundingBox();
      assert.ok(last.y >= box.y - 1 && last.y + last.height <= box.y + box.height + 1, 'the last entry shows inside the list');
      await list.getByRole('option', { name: 'Abrir URL', exact: true }).click();
      assert.equal(await name.inputValue(), 'Web');

      // A name the form gave follows the action; so does an empty one.
      await name.fill('');
      await chooseFromList(editor, 'Acción', 'Abrir aplicación');
      assert.equal(await name.inputValue(), 'Abrir aplicación');
      await chooseFromList(editor, 'Acción', 'Abrir URL');
      assert.equal(await name.inputValue(), 'Abrir URL');

      await name.fill('Web');
      await chooseFromList(editor, 'Acción', 'Abrir aplicación');
      await chooseFromList(editor, 'Acción', 'Abrir URL');
      await editor.getByRole('button', { name: 'Crear' }).click();
      await editor.waitFor({ state: 'detached' });
      const [saved] = await buttonsOf(ctx.principalId);
      assert.deepEqual([saved.label, saved.action_type], ['Web', 'open_url']);
    } finally {
      await closeAll(ctx);
    }
  });

  it('a folder saved without a name makes "Carpeta: Carpeta" and is called "Botón"', async () => {
    const ctx = await openDashboard();
    const { page } = ctx;
    try {
      await toggleEdit(page, 'on');
      await page.getByRole('button', { name: 'Añadir acción' }).click();
      const editor = page.getByRole('region', { name: 'Nuevo botón' });
      await chooseFromList(editor, 'Acción', 'Carpeta (navegación)');
      await editor.getByPlaceholder('Nombre del botón').fill('   ');
      await editor.getByRole('button', { name: 'Crear' }).click();
      await editor.waitFor({ state: 'detached' });
      const [saved] = await buttonsOf(ctx.principalId);
      assert.equal(saved.label, 'Botón');
      const [folder] = await account.sql('select name from public.pages where id = $1', [saved.action_data.target_page_id]);
      assert.equal(folder.name, 'Carpeta: Carpeta');
      // The sound view hides the edit toggle and leaves edit mode.
      await page.getByRole('navigation', { name: 'Páginas' }).getByRole('button', { name: 'Sonido' }).click();
      assert.equal(await page.getByRole('button', { name: 'Listo', exact: true }).count(), 0);
      await page.getByRole('navigation', { name: 'Páginas' }).getByRole('button', { name: 'Principal' }).click();
      await page.getByRole('button', { name: 'Editar', exact: true }).waitFor();
    } finally {
      await closeAll(ctx);
    }
  });

  it('save and create failures are alerted, and a failed save keeps the editor open', async () => {
    const folderId = '11111111-1111-4111-8111-111111111111';
    const ctx = await openDashboard({ buttons: [['Carpeta', 0, { action_type: 'folder', action_data: { target_page_id: folderId } }]] });
    const { page, dialogs } = ctx;
    const makeFolder = () =>
      account.sql(
        `insert into public.pages (id, user_id, deck_id, name, rows, cols, position, is_folder_page)
         select $1, user_id, deck_id, 'Carpeta: Carpeta', 3, 3, 0, true from public.pages where id = $2`,
        [folderId, ctx.principalId],
      );
    const dropFolder = () => account.sql('delete from public.pages where id = $1', [folderId]);
    try {
      await makeFolder();
      await page.reload();
      await tile(page, 'Carpeta').click();
      await page.getByRole('tab', { name: '‹ Volver a Principal' }).waitFor();
      await toggleEdit(page, 'on');
      await page.getByRole('button', { name: 'Añadir acción' }).click();
      const editor = page.getByRole('region', { name: 'Nuevo botón' });
      await dropFolder();
      await page.getByText('Esta carpeta ya no existe', { exact: true }).waitFor();
      await editor.getByRole('button', { name: 'Crear' }).click();
      await eventually(() => assert.equal(dialogs.length, 1), 'the save alert');
      assert.match(dialogs[0].message, /^No se pudo guardar el botón: ./);
      await editor.getByRole('button', { name: 'Crear' }).waitFor();
    } finally {
      await closeAll(ctx);
    }

    // The folder goes away while a dropped link is being resolved.
    const second = await openDashboard({ buttons: [['Carpeta', 0, { action_type: 'folder', action_data: { target_page_id: folderId } }]] });
    try {
      const { page: p2, dialogs: alerts } = second;
      await account.sql(
        `insert into public.pages (id, user_id, deck_id, name, rows, cols, position, is_folder_page)
         select $1, user_id, deck_id, 'Carpeta: Carpeta', 3, 3, 0, true from public.pages where id = $2`,
        [folderId, second.principalId],
      );
      await p2.reload();
      await tile(p2, 'Carpeta').click();
      await p2.getByRole('tab', { name: '‹ Volver a Principal' }).waitFor();
      second.answersRef.resolve_shortcut = async () => {
        await account.sql('delete from public.pages where id = $1', [folderId]);
        return { target: 'https://ejemplo.com', name: 'Ejemplo', icon_base64: '', args: '' };
      };
      await dropOn(grid(p2), { data: { 'text/plain': 'https://ejemplo.com' } });
      await eventually(() => assert.equal(alerts.length, 1), 'the create alert');
      assert.match(alerts[0].message, /^No se pudo crear el botón: ./);
    } finally {
      await closeAll(second);
    }
  });
});

describe('while a drop is being turned into a button', () => {
  it('the cell shows "Creando…", a second drop is ignored, and the editor shows "Procesando…"', async () => {
    let release;
    const gate = new Promise((ok) => (release = ok));
    const ctx = await openDashboard({
      answers: {
        resolve_shortcut: async ({ path }) => {
          await gate;
          return { target: path, name: 'Lento', icon_base64: '', args: '' };
        },
      },
    });
    const { page, calls } = ctx;
    try {
      await grid(page).waitFor();
      await dropOn(grid(page), { data: { 'text/plain': 'https://uno.com' } });
      await page.getByText('Creando…', { exact: true }).waitFor();
      await dropOn(grid(page), { data: { 'text/plain': 'https://dos.com' } });
      release();
      await tile(page, 'Lento').waitFor();
      const stored = await buttonsOf(ctx.principalId);
      assert.deepEqual(stored.map((b) => [b.label, b.action_data.target]), [['Lento', 'https://uno.com']]);
      assert.equal(calls.filter((c) => c.cmd === 'resolve_shortcut').length, 1);

      // An image file picked for the button is stored and shown instead of the icon.
      await toggleEdit(page, 'on');
      await page.getByRole('button', { name: 'Añadir acción' }).click();
      const editor = page.getByRole('region', { name: 'Nuevo botón' });
      const chooser = page.waitForEvent('filechooser');
      await editor.getByRole('button', { name: 'Subir imagen…' }).click();
      await (await chooser).setFiles({ name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from(PIXEL_PNG, 'base64') });
      await eventually(async () => assert.equal(await editor.getByRole('button', { name: 'Cambiar icono' }).locator('img').count(), 1), 'the image in the editor');
      await editor.getByRole('button', { name: 'Crear' }).click();
      await editor.waitFor({ state: 'detached' });
      const uploaded = (await buttonsOf(ctx.principalId)).find((b) => b.position === 1);
      assert.ok(uploaded.image_path);
      assert.equal(uploaded.image_mode, 'icon');
    } finally {
      release();
      await closeAll(ctx);
    }
  });

  it('the editor is busy with "Procesando…" while its drop resolves', async () => {
    let release;
    const gate = new Promise((ok) => (release = ok));
    const ctx = await openDashboard({
      answers: { resolve_shortcut: async () => (await gate, { target: '/usr/bin/x', name: 'X', icon_base64: '', args: '' }) },
    });
    const { page } = ctx;
    try {
      await toggleEdit(page, 'on');
      await page.getByRole('button', { name: 'Añadir acción' }).click();
      const editor = page.getByRole('region', { name: 'Nuevo botón' });
      await dropOn(editor, { files: [{ name: 'x.desktop', path: '/x.desktop' }] });
      // The drop zone and the save button both say so.
      await eventually(async () => assert.equal(await editor.getByText('Procesando…', { exact: true }).count(), 2), 'busy');
      assert.equal(await editor.getByRole('button', { name: 'Procesando…' }).isDisabled(), true);
      assert.equal(await editor.getByRole('button', { name: 'Elegir programa o archivo…' }).isDisabled(), true);
      release();
      await editor.getByRole('button', { name: 'Crear' }).waitFor();
      assert.equal(await editor.getByPlaceholder('Nombre del botón').inputValue(), 'X');
    } finally {
      release();
      await closeAll(ctx);
    }
  });
});
