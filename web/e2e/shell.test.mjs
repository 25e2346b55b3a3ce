// The main window's page in Chromium with a fake of the program's bridge, signed in to a local account
// service: appearance at start, the first-run switch-on of start at log-in, the settings switch and the
// update banner.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAccountService, storedSession } from './account.mjs';
import { desktopContext, fakeShellState, launchBrowser, serveDist, watchPage } from './harness.mjs';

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

// A desktop context whose page starts signed in to a new account.
async function signedInContext(options = {}) {
  const { storage } = await storedSession();
  return desktopContext(browser, { ...options, storage: { ...options.storage, ...storage } });
}

async function openDashboard(options) {
  const desktop = await signedInContext(options);
  const page = await desktop.context.newPage();
  const watch = watchPage(page);
  await page.goto(`${server.url}/dashboard.html`);
  await page.getByRole('navigation', { name: 'Páginas' }).waitFor();
  return { ...desktop, page, watch };
}

function autostartCalls(calls) {
  return calls.map((c) => c.cmd).filter((c) => c.startsWith('autostart:'));
}

describe('appearance at start', () => {
  const cases = [
    { name: 'nothing stored, dark system', storage: {}, scheme: 'dark', theme: 'dark', accent: '#14D39A', dim: '#10ad7e', glow: 'rgba(20, 211, 154, 0.25)' },
    { name: 'nothing stored, light system', storage: {}, scheme: 'light', theme: 'light', accent: '#14D39A', dim: '#10ad7e', glow: 'rgba(20, 211, 154, 0.25)' },
    { name: 'earlier default accent in upper case', storage: { vyk_accent: '#10B981', vyk_theme: 'dark' }, scheme: 'light', theme: 'dark', accent: '#14D39A', dim: '#10ad7e', glow: 'rgba(20, 211, 154, 0.25)' },
    { name: 'accent without "#"', storage: { vyk_accent: '14d39a' }, scheme: 'dark', theme: 'dark', accent: '#14D39A', dim: '#10ad7e', glow: 'rgba(20, 211, 154, 0.25)' },
    { name: 'stored blue accent and light theme', storage: { vyk_accent: '#3b82f6', vyk_theme: 'light' }, scheme: 'dark', theme: 'light', accent: '#3b82f6', dim: '#306bca', glow: 'rgba(59, 130, 246, 0.25)' },
    { name: 'stored red accent, unknown theme, light system', storage: { vyk_accent: '#ef4444', vyk_theme: 'sepia' }, scheme: 'light', theme: 'light', accent: '#ef4444', dim: '#c43838', glow: 'rgba(239, 68, 68, 0.25)' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { context, page, watch } = await openDashboard({ storage: c.storage, colorScheme: c.scheme });
      try {
        const seen = await page.evaluate(() => {
          const root = document.documentElement;
          const style = root.style;
          return {
            theme: root.getAttribute('data-theme'),
            stored: localStorage.getItem('vyk_theme'),
            storedAccent: localStorage.getItem('vyk_accent'),
            accent: style.getPropertyValue('--green'),
            dim: style.getPropertyValue('--green-dim'),
            glow: style.getPropertyValue('--green-glow'),
            bg: getComputedStyle(document.body).backgroundColor,
          };
        });
        assert.equal(seen.theme, c.theme);
        assert.equal(seen.stored, c.theme);
        assert.equal(seen.accent, c.accent);
        assert.equal(seen.dim, c.dim);
        assert.equal(seen.glow, c.glow);
        // A migrated or refused accent is not written back; only the user's pick is stored.
        assert.equal(seen.storedAccent, c.storage.vyk_accent ?? null);
        assert.equal(seen.bg, c.theme === 'light' ? 'rgb(243, 244, 246)' : 'rgb(11, 15, 22)');
        assert.deepEqual(watch.errors, []);
      } finally {
        await context.close();
      }
    });
  }

  it('picking an accent and a theme in the settings applies and stores them', async () => {
    const { context, page } = await openDashboard({});
    try {
      await page.getByRole('button', { name: 'Ajustes' }).click();
      await page.getByRole('button', { name: 'Apariencia' }).click();
      await page.getByRole('button', { name: '☀️ Claro' }).click();
      await page.getByRole('button', { name: 'Violeta' }).click();
      const seen = await page.evaluate(() => ({
        theme: document.documentElement.getAttribute('data-theme'),
        accent: document.documentElement.style.getPropertyValue('--green'),
        stored: [localStorage.getItem('vyk_theme'), localStorage.getItem('vyk_accent')],
      }));
      assert.deepEqual(seen, { theme: 'light', accent: '#8b5cf6', stored: ['light', '#8b5cf6'] });
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
    } finally {
      await context.close();
    }
  });
});

describe('window-wide drop guards', () => {
  it('a file dragged over or dropped on an empty part of the window is refused and changes nothing', async () => {
    const { context, page, watch } = await openDashboard({});
    try {
      const before = page.url();
      const seen = await page.evaluate(() => {
        const data = new DataTransfer();
        data.items.add(new File(['hola'], 'nota.txt', { type: 'text/plain' }));
        const target = document.querySelector('.main-area');
        const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data });
        target.dispatchEvent(over);
        const effect = data.dropEffect;
        const drop = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data });
        target.dispatchEvent(drop);
        return { over: over.defaultPrevented, effect, drop: drop.defaultPrevented };
      });
      assert.deepEqual(seen, { over: true, effect: 'none', drop: true });
      assert.equal(page.url(), before);
      assert.deepEqual(watch.errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('start at log-in', () => {
  it('the first run switches it on once and never again', async () => {
    const state = fakeShellState({ autostart: false });
    const { context, page, calls } = await openDashboard({ state });
    try {
      await page.waitForFunction(() => localStorage.getItem('quorvane:autostart-initialized') === '1');
      assert.deepEqual(autostartCalls(calls), ['autostart:isEnabled', 'autostart:enable']);
      assert.equal(state.autostart, true);

      // The user switches it off in the settings; the next start leaves that choice alone.
      await page.getByRole('button', { name: 'Ajustes' }).click();
      const toggle = page.getByRole('switch', { name: 'Iniciar con Windows' });
      await assertSwitch(toggle, 'true');
      await toggle.click();
      await assertSwitch(toggle, 'false');
      assert.equal(state.autostart, false);

      calls.length = 0;
      await page.reload();
      await page.getByRole('navigation', { name: 'Páginas' }).waitFor();
      await page.getByRole('button', { name: 'Ajustes' }).click();
      await assertSwitch(page.getByRole('switch', { name: 'Iniciar con Windows' }), 'false');
      // Only the settings switch asked; the first-run step did nothing.
      assert.deepEqual(autostartCalls(calls), ['autostart:isEnabled']);
      assert.equal(state.autostart, false);
    } finally {
      await context.close();
    }
  });

  it('a failing first run stores nothing and is tried again at the next start', async () => {
    let failing = true;
    const answers = {
      'autostart:isEnabled': (_args, state) => {
        if (failing) throw 'servicio no disponible';
        return state.autostart;
      },
    };
    const { context, page, calls, watch } = await openDashboard({ answers });
    try {
      await page.waitForFunction(() => window.__quorvane && true);
      await waitFor(() => watch.errors.some((e) => e.startsWith('No se pudo activar el autoarranque inicial:')));
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane:autostart-initialized')), null);
      failing = false;
      calls.length = 0;
      await page.reload();
      await page.waitForFunction(() => localStorage.getItem('quorvane:autostart-initialized') === '1');
      assert.deepEqual(autostartCalls(calls), ['autostart:isEnabled', 'autostart:enable']);
    } finally {
      await context.close();
    }
  });

  it('a failing switch shows the error under the label and keeps the last state', async () => {
    const answers = {
      'autostart:disable': () => {
        throw 'no se pudo borrar el arranque automático: permiso denegado';
      },
    };
    const { context, page } = await openDashboard({ answers, state: fakeShellState({ autostart: true }) });
    try {
      await page.getByRole('button', { name: 'Ajustes' }).click();
      const toggle = page.getByRole('switch', { name: 'Iniciar con Windows' });
      await assertSwitch(toggle, 'true');
      await toggle.click();
      const error = page.getByText('no se pudo borrar el arranque automático: permiso denegado');
      await error.waitFor();
      assert.equal(await error.evaluate((e) => getComputedStyle(e).color), 'rgb(248, 113, 113)');
      await assertSwitch(toggle, 'true');
      assert.equal(await toggle.isEnabled(), true);
    } finally {
      await context.close();
    }
  });
});

const START = Date.UTC(2026, 0, 1);

describe('update banner', () => {
  it('checks 3.5 s after the panel shows, offers the version, and a failed install can be pressed again', async () => {
    let installs = 0;
    const answers = {
      check_for_update: '1.4.0',
      install_update: () => {
        installs += 1;
        throw 'descarga fallida';
      },
    };
    const desktop = await signedInContext({ answers });
    const page = await desktop.context.newPage();
    try {
      // The page's clock stands still until the test moves it.
      await page.clock.install({ time: START });
      await page.clock.pauseAt(START + 1000);
      await page.goto(`${server.url}/dashboard.html`);
      await page.getByRole('navigation', { name: 'Páginas' }).waitFor();
      await page.clock.runFor(3400);
      assert.equal(desktop.calls.filter((c) => c.cmd === 'check_for_update').length, 0);
      await page.clock.runFor(200);
      const banner = page.getByRole('status');
      await banner.waitFor();
      assert.equal((await banner.innerText()).replace(/\s+/g, ' '), 'Hay una versión nueva (1.4.0) · Actualizar ahora');
      assert.deepEqual(
        await banner.evaluate((e) => {
          const s = getComputedStyle(e);
          return [s.position, s.top, s.right, s.zIndex];
        }),
        ['fixed', '14px', '16px', '90'],
      );
      await page.getByRole('button', { name: 'Actualizar ahora' }).click();
      await page.getByRole('button', { name: 'Actualizar ahora' }).waitFor();
      await page.getByRole('button', { name: 'Actualizar ahora' }).click();
      await page.getByRole('button', { name: 'Actualizar ahora' }).waitFor();
      assert.equal(installs, 2);
    } finally {
      await desktop.context.close();
    }
  });

  it('shows nothing when there is no new version or the check fails', async () => {
    for (const check of [null, () => { throw 'sin red'; }]) {
      const desktop = await signedInContext({ answers: { check_for_update: check } });
      const page = await desktop.context.newPage();
      try {
        await page.clock.install({ time: START });
        await page.clock.pauseAt(START + 1000);
        await page.goto(`${server.url}/dashboard.html`);
        await page.getByRole('navigation', { name: 'Páginas' }).waitFor();
        await page.clock.runFor(4000);
        await waitFor(() => desktop.calls.some((c) => c.cmd === 'check_for_update'));
        await page.clock.runFor(100);
        assert.equal(await page.getByRole('status').count(), 0);
      } finally {
        await desktop.context.close();
      }
    }
  });
});

async function assertSwitch(locator, checked) {
  await locator.and(locator.page().locator(`[aria-checked="${checked}"]:not([disabled])`)).waitFor();
}

async function waitFor(predicate, tries = 200) {
  for (let i = 0; i < tries; i++) {
    if (predicate()) return;
    await new Promise((ok) => setTimeout(ok, 25));
  }
  throw new Error('condition not met');
}
