// Every built page loads on its own in Chromium: document language, title, root element, the bundled font,
// no console error, nothing fetched from outside; only the main window's page applies a stored theme and
// accent, the others keep the dark tokens and the default accent.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { desktopContext, isLoopback, launchBrowser, serveDist, watchPage } from './harness.mjs';
import { isMissingPwaFileNoise } from './phone.mjs';

let browser;
let server;
before(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const STORED = { vyk_theme: 'light', vyk_accent: '#3b82f6' };

describe('built pages', () => {
  const cases = [
    { page: 'dashboard.html', desktop: true, theme: 'light', accent: '#3b82f6', bg: 'rgb(243, 244, 246)' },
    { page: 'tray-menu.html', desktop: true, theme: null, accent: '#14d39a', bg: 'rgb(11, 15, 22)' },
    { page: 'index.html', desktop: false, theme: null, accent: '#14d39a', bg: 'rgb(11, 15, 22)' },
  ];
  for (const c of cases) {
    it(`${c.page} loads with a stored light theme and blue accent`, async () => {
      const { context } = c.desktop
        ? await desktopContext(browser, { storage: STORED })
        : { context: await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true }) };
      try {
        const page = await context.newPage();
        const watch = watchPage(page);
        if (!c.desktop) await page.addInitScript((items) => Object.entries(items).forEach(([k, v]) => localStorage.setItem(k, v)), STORED);
        await page.goto(`${server.url}/${c.page}`, { waitUntil: 'networkidle' });
        await page.locator('#root > *').first().waitFor();
        const seen = await page.evaluate(async () => {
          await document.fonts.ready;
          const root = document.documentElement;
          return {
            lang: root.lang,
            title: document.title,
            theme: root.getAttribute('data-theme'),
            accent: (root.style.getPropertyValue('--green') || getComputedStyle(root).getPropertyValue('--green')).trim().toLowerCase(),
            bg: getComputedStyle(document.body).backgroundColor,
            font: document.fonts.check('13px "Inter Variable"'),
            family: getComputedStyle(document.body).fontFamily.split(',')[0].replaceAll('"', '').trim(),
          };
        });
        assert.deepEqual(seen, {
          lang: 'es',
          title: 'Quorvane',
          theme: c.theme,
          accent: c.accent,
          bg: c.bg,
          font: true,
          family: 'Inter Variable',
        });
        // The phone page registers a service worker that the test server does not hold.
        assert.deepEqual(c.desktop ? watch.errors : watch.errors.filter((e) => !isMissingPwaFileNoise(e)), []);
        assert.deepEqual(watch.requests.filter((u) => !isLoopback(u)), []);
      } finally {
        await context.close();
      }
    });
  }
});
