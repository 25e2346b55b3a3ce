// The button grid in Chromium, on a page built from a small fixture: layout, hostile texts, the position
// animation with and without reduced motion, and the logo colour of a tile read from a cross-origin image.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { crc32, deflateSync } from 'node:zlib';
import { launchBrowser, serveBuiltFixture, watchPage } from './harness.mjs';

const fixture = join(import.meta.dirname, 'grid-fixture');

// A PNG of one flat colour, so the logo colour is known exactly.
function solidPng(side, [r, g, b, a]) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(side).fill([r, g, b, a]).flat())]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(Array(side).fill(row)))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Images on another origin that allows anonymous reads, as the account's public storage does.
async function serveImages(images) {
  const loads = [];
  const server = createServer((req, res) => {
    loads.push(req.url);
    const png = images[req.url];
    if (!png) return res.writeHead(404).end();
    res.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*' }).end(png);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}`, loads, close: () => new Promise((ok) => server.close(ok)) };
}

let server;
let images;
let browser;
before(async () => {
  server = await serveBuiltFixture(fixture, 'grid.html', 'qv-grid-');
  images = await serveImages({ '/green.png': solidPng(8, [29, 185, 84, 255]), '/grey.png': solidPng(8, [120, 120, 120, 255]) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await images?.close();
  await server?.close();
});

async function openGrid(state, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 }, ...contextOptions });
  const page = await context.newPage();
  const watch = watchPage(page);
  await page.goto(`${server.url}/grid.html`);
  await page.locator('.grid-area').waitFor();
  await page.evaluate((s) => window.__grid.set(s), state);
  return { context, page, watch };
}

const cellBoxes = (page) =>
  page.$$eval('.auto-grid-cell', (cells) => cells.map((c) => c.getBoundingClientRect()).map((r) => ({ x: r.x, y: r.y, w: r.width })));

// Notes the slides the grid starts from now on, as they start: transitions of a cell's transform (the
// tiles' own looks live on the tiles inside). A move is over in a third of a second, so one looked for
// afterwards may already be gone on a busy machine.
const noteFlipAnimations = (page) =>
  page.evaluate(() => {
    window.__flips = [];
    document.addEventListener('transitionrun', (e) => {
      if (!(e.target instanceof Element) || !e.target.classList.contains('auto-grid-cell') || e.propertyName !== 'transform') return;
      const style = getComputedStyle(e.target);
      window.__flips.push({ duration: style.transitionDuration, easing: style.transitionTimingFunction });
    });
  });
const flipAnimations = (page) => page.evaluate(() => window.__flips);

describe('button grid in the browser', () => {
  it('lays out seven tiles as rows of four and three, the short row centred', async () => {
    const { context, page, watch } = await openGrid({ buttons: Array(7).fill({}) });
    try {
      await page.locator('.auto-grid-cell').nth(6).waitFor();
      const boxes = await cellBoxes(page);
      assert.deepEqual(new Set(boxes.map((b) => b.w)), new Set([168]));
      const rows = [...new Set(boxes.map((b) => b.y))];
      assert.equal(rows.length, 2);
      assert.deepEqual(rows.map((y) => boxes.filter((b) => b.y === y).length), [4, 3]);
      // Centred: the second row starts half a tile plus half a gap to the right of the first.
      assert.equal(boxes[4].x - boxes[0].x, (168 + 12) / 2);
      assert.deepEqual(watch.errors, []);
    } finally {
      await context.close();
    }
  });

  it('pushes a pressed tile down and scales the selected one once they have appeared', async () => {
    const { context, page } = await openGrid({ buttons: Array(3).fill({}) });
    try {
      await page.locator('.tile').nth(2).waitFor();
      await page.evaluate(() => window.__grid.set({ pressingId: 'b0', selectedId: 'b1', editMode: true }));
      const transformOf = (i) => page.locator('.tile').nth(i).evaluate((t) => getComputedStyle(t).transform);
      await page.waitForFunction(() => getComputedStyle(document.querySelectorAll('.tile')[0]).transform === 'matrix(1, 0, 0, 1, 0, 3)');
      await page.waitForFunction(() => getComputedStyle(document.querySelectorAll('.tile')[1]).transform === 'matrix(1.04, 0, 0, 1.04, 0, 0)');
      assert.equal(await transformOf(2), 'none');
    } finally {
      await context.close();
    }
  });

  it('shows hostile icon texts and labels as text', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const { context, page, watch } = await openGrid({ buttons: [{ emoji: hostile, label: hostile }, { emoji: 'if:lucide:mic' }] });
    try {
      await page.locator('.tile').nth(1).waitFor();
      assert.equal(await page.locator('.tile-emoji').textContent(), hostile);
      assert.equal(await page.locator('.tile-label').first().textContent(), hostile);
      assert.equal(await page.locator('.auto-grid img').count(), 0);
      await page.locator('.tile svg').first().waitFor(); // its icon shard comes after the page
      assert.equal(await page.locator('.tile svg').count(), 1);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.ok(watch.requests.every((u) => !u.endsWith('/x')), 'the hostile text requested its image');
    } finally {
      await context.close();
    }
  });

  for (const [motion, animated] of [['no-preference', true], ['reduce', false]]) {
    it(`moves tiles to their new places ${animated ? 'with' : 'without'} animation (reduced motion: ${motion})`, async () => {
      const { context, page } = await openGrid({ buttons: Array(7).fill({}) }, { reducedMotion: motion });
      try {
        await page.locator('.auto-grid-cell').nth(6).waitFor();
        // The grid has measured its box once the seven tiles make two rows.
        await page.locator('.auto-grid-break').waitFor({ state: 'attached' });
        await noteFlipAnimations(page);
        // Entering edit mode adds the add cell: 8 cells make two rows of four, so tiles 4 to 6 move left.
        await page.evaluate(() => window.__grid.set({ editMode: true }));
        await page.getByText('Añadir acción').waitFor();
        const animations = await flipAnimations(page);
        if (animated) {
          assert.ok(animations.length >= 3, `expected moving tiles, got ${JSON.stringify(animations)}`);
          for (const a of animations) assert.deepEqual(a, { duration: '0.32s', easing: 'cubic-bezier(0.22, 1, 0.36, 1)' });
        } else {
          assert.deepEqual(animations, []);
        }
        await page.getByText('Añadir acción').click();
        assert.deepEqual(await page.evaluate(() => window.__grid.clicks), [[null, 7]]);
      } finally {
        await context.close();
      }
    });
  }

  it('takes the edge colour of a default-coloured tile from its logo, and remembers a grey logo as "none"', async () => {
    const green = `${images.url}/green.png`;
    const grey = `${images.url}/grey.png`;
    const { context, page } = await openGrid({
      buttons: [
        { color: '#1E293B', image_path: green, image_mode: 'icon' },
        { color: '#1e293b', image_path: grey, image_mode: 'icon' },
      ],
    });
    try {
      const stored = (url) => page.evaluate((u) => localStorage.getItem(`vyk-brand-color:${u}`), url);
      await page.waitForFunction((u) => localStorage.getItem(`vyk-brand-color:${u}`) !== null, grey);
      await page.waitForFunction((u) => localStorage.getItem(`vyk-brand-color:${u}`) !== null, green);
      assert.equal(await stored(green), '#1db954');
      assert.equal(await stored(grey), 'none');
      const tiles = page.locator('.tile');
      assert.equal(await tiles.nth(0).evaluate((t) => getComputedStyle(t).getPropertyValue('--tile-color')), '#1db954');
      assert.match((await tiles.nth(1).getAttribute('class')) ?? '', /tile-neutral/);

      // The next page load knows both answers: the images are loaded only to be shown, never again for colour.
      const before = images.loads.length;
      await page.reload();
      await page.locator('.grid-area').waitFor();
      await page.evaluate((s) => window.__grid.set(s), {
        buttons: [{ image_path: grey, image_mode: 'icon' }],
      });
      await page.locator('.tile-image-icon').waitFor();
      await page.waitForTimeout(100);
      assert.match((await page.locator('.tile').getAttribute('class')) ?? '', /tile-neutral/);
      // One plain request for the shown image at most; no anonymous reload for the extraction.
      assert.ok(images.loads.length - before <= 1, `image requests after reload: ${images.loads.slice(before)}`);
    } finally {
      await context.close();
    }
  });

  // Every tile's label and icon against the tile's own background, by the WCAG contrast ratio: 4.5 for text,
  // 3 for a shape. The colours are read from the page, so the ratio is of what is drawn.
  const USER_COLOURS = ['#1e293b', '', '#ef4444', '#facc15', '#22c55e', '#3b82f6', '#ffffff', '#000000', '#8b5cf6'];
  for (const theme of ['dark', 'light']) {
    it(`keeps every tile's label and icon readable in the ${theme} theme, default and user colours`, async () => {
      const buttons = USER_COLOURS.flatMap((color, i) => [
        { label: `Abrir URL ${i}`, emoji: 'if:lucide:globe', color },
        { label: `Volumen ${i}`, action_type: 'volume_set', color },
      ]);
      const { context, page } = await openGrid({ buttons, theme, width: 1000, height: 640 });
      try {
        await page.waitForFunction((n) => document.querySelectorAll('.tile:not(.empty)').length === n, buttons.length);
        await page.locator('.tile-icon svg').first().waitFor();
        const parts = await page.evaluate(() => {
          const colours = (text) => [...text.matchAll(/rgba?\(([^)]*)\)/g)].map((m) => m[1].split(/[ ,/]+/).filter(Boolean).map(Number));
          const backgroundOf = (element) => {
            for (let e = element; e; e = e.parentElement) {
              const style = getComputedStyle(e);
              const stops = colours(style.backgroundImage);
              if (stops.length > 0) return stops;
              const [plain] = colours(style.backgroundColor);
              if (plain && (plain[3] ?? 1) > 0) return [plain];
            }
            return [[255, 255, 255]];
          };
          const found = [];
          for (const tile of document.querySelectorAll('.tile:not(.empty)')) {
            const background = backgroundOf(tile);
            for (const label of tile.querySelectorAll('.tile-label, .volume-tile-label, .volume-tile-level')) {
              found.push({ what: `label "${label.textContent}"`, kind: 'text', fg: getComputedStyle(label).color, background });
            }
            for (const icon of tile.querySelectorAll('.tile-icon svg')) {
              const drawn = icon.querySelector('[stroke]:not([stroke="none"]), path') ?? icon;
              const style = getComputedStyle(drawn);
              found.push({ what: `icon of "${tile.textContent}"`, kind: 'shape', fg: style.stroke !== 'none' ? style.stroke : style.fill, background });
            }
          }
          return found.map((f) => ({ ...f, fgParsed: colours(f.fg)[0] ?? null }));
        });
        assert.equal(parts.filter((p) => p.kind === 'text').length, buttons.length + USER_COLOURS.length, 'labels and levels');
        assert.equal(parts.filter((p) => p.kind === 'shape').length, USER_COLOURS.length, 'icons');
        const failures = [];
        for (const part of parts) {
          assert.ok(part.fgParsed, `${part.what}: colour "${part.fg}" is not rgb()`);
          const worst = Math.min(...part.background.map((bg) => contrast(over(part.fgParsed, bg), bg)));
          const needed = part.kind === 'text' ? 4.5 : 3;
          if (worst < needed) failures.push(`${part.what}: ${worst.toFixed(2)} < ${needed} (${part.fg} on ${JSON.stringify(part.background)})`);
        }
        assert.deepEqual(failures, []);
      } finally {
        await context.close();
      }
    });
  }
});

// A colour with alpha laid over an opaque background.
function over([r, g, b, a = 1], [br, bg, bb]) {
  return [r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a)];
}

function luminance([r, g, b]) {
  const lin = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
