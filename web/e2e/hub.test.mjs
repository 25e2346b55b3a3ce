// The phone page as the hub serves it: the whole program runs (under a virtual display, in the loopback-only
// network namespace this suite is started in) and Chromium opens http://127.0.0.1:1430/ like a phone would.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { isLoopback, launchBrowser, tempDir, watchPage } from './harness.mjs';
import { eventually, isMissingPwaFileNoise } from './phone.mjs';

const binary = process.env.VELMORAN_BINARY;
const HUB = 'http://127.0.0.1:1430';

describe('phone page served by the hub', { skip: binary ? false : 'VELMORAN_BINARY is not set' }, () => {
  let hub;
  let home;
  let browser;
  let output = '';

  before(async () => {
    home = tempDir('qv-hub-');
    const env = { ...process.env, HOME: home.dir, XDG_DATA_HOME: home.dir, XDG_CONFIG_HOME: home.dir, XDG_RUNTIME_DIR: home.dir };
    hub = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24 -nolisten tcp', binary, '--minimized'], {
      env,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    hub.stdout.on('data', (d) => (output += d));
    hub.stderr.on('data', (d) => (output += d));
    await waitForHub();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    if (hub && hub.exitCode === null) {
      process.kill(-hub.pid, 'SIGTERM');
      await new Promise((ok) => hub.once('exit', ok));
    }
    home?.remove();
  });

  async function waitForHub() {
    for (let i = 0; i < 600; i++) {
      if (hub.exitCode !== null) throw new Error(`the hub ended early:\n${output}`);
      try {
        const r = await fetch(`${HUB}/`);
        if (r.ok) return;
      } catch {
        // not listening yet
      }
      await new Promise((ok) => setTimeout(ok, 100));
    }
    throw new Error(`the hub did not answer on ${HUB}:\n${output}`);
  }

  it('loads with no console error and no request leaving loopback', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    try {
      const page = await context.newPage();
      const watch = watchPage(page);
      const response = await page.goto(`${HUB}/`, { waitUntil: 'networkidle' });
      assert.equal(response.status(), 200);
      assert.equal(await page.title(), 'Quorvane');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'es');
      await page.getByText('Quorvane', { exact: true }).waitFor();
      // The font came from the hub too.
      assert.equal(await page.evaluate(() => document.fonts.check('13px "Inter Variable"')), true);
      // The hub holds no worker file and answers "/sw.js" with the page itself: the registration fails, and
      // the page only logs it (the browser adds its own line).
      await eventually(() => watch.errors.some((e) => e.startsWith('service worker:')), 'the worker registration to fail');
      assert.deepEqual(watch.errors.filter((e) => !isMissingPwaFileNoise(e)), []);
      assert.ok(watch.requests.length >= 4, watch.requests.join('\n'));
      assert.deepEqual(watch.requests.filter((u) => !isLoopback(u)), []);
    } finally {
      await context.close();
    }
  });

  it('serves every built file the phone page refers to', async () => {
    const html = await (await fetch(`${HUB}/index.html`)).text();
    const refs = [...html.matchAll(/(?:src|href)="\.\/(assets\/[^"]+)"/g)].map((m) => m[1]);
    assert.ok(refs.some((r) => /^assets\/mobile-[\w-]+\.js$/.test(r)), html);
    assert.ok(refs.some((r) => /^assets\/globals-[\w-]+\.css$/.test(r)), html);
    for (const ref of refs) {
      const r = await fetch(`${HUB}/${ref}`);
      assert.equal(r.status, 200, ref);
      assert.match(r.headers.get('content-type'), ref.endsWith('.css') ? /^text\/css/ : /javascript/, ref);
    }
  });
});
