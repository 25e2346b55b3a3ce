// Pictures of the whole X screen at four places of the program, for comparing its look across builds:
// the sign-in screen on a fresh home (signin.png), the dashboard signed in on a deck of 10 pages × 24
// buttons in many icons and colours (dashboard.png), and the tray mini-menu opened from the screen's
// corner over it (tray.png), then left and opened again (tray-again.png, painted whole: the second opening
// draws over the first one's picture). Each picture is taken once the screen is still: two captures in a
// row alike. Endless animations are held at their first frame (and a window that had one is painted whole)
// before the captures, so that two builds compare by their look and not by the moment of a drift or the
// traces of its repaints; notes.txt names the animations held, if any.
// Usage (inside the loopback-only namespace; ports 54321, 1430 and 8788 must be free):
//   scripts/netns-run node bench/web/screens.mjs <path to velmoran> <output folder>
//   node bench/web/screens.mjs --compare <folder A> <folder B> [folder for difference pictures]
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { crc32, deflateSync, inflateSync } from 'node:zlib';
import { startAccountService } from '../../web/e2e/account.mjs';
import { installBrowser, startDisplay, startProgram, until } from '../../web/e2e/product.mjs';
import { SIGN_IN_SHOWN, homeFolder, signInWithDeck, sleep, trayAtCorner, trayFromCorner } from './hub_session.mjs';

const SHOTS = ['signin', 'dashboard', 'tray', 'tray-again'];
const PAGES = 10;
const BUTTONS = 24;
// One account for every run (each run has a fresh account service), so the name drawn is the same.
const EMAIL = 'pantallas@quorvane.test';

// Lucide icons from many first letters (they load by shard), brand logos and emoji; button colours across
// the palette, light and dark.
const ICONS = [
  'if:lucide:mic', '🎮', 'if:brands:discord', 'if:lucide:volume-2', 'if:lucide:play', '🎵', 'if:brands:github',
  'if:lucide:camera', 'if:lucide:zap', 'if:brands:spotify', '🔥', 'if:lucide:keyboard', 'if:lucide:monitor',
  'if:brands:obsstudio', 'if:lucide:terminal', 'if:lucide:globe', '⭐', 'if:lucide:settings', 'if:lucide:sun',
  'if:brands:twitch', 'if:lucide:heart', 'if:lucide:folder-open', '📁', 'if:lucide:bell',
];
const COLORS = ['#1e293b', '#7c3aed', '#16a34a', '#dc2626', '#f59e0b', '#0ea5e9', '#db2777', '#f8fafc', '#334155', '#14b8a6'];
const deckRow = (page, button) => ({
  icon: ICONS[(button + page * 5) % ICONS.length],
  color: COLORS[(button + page) % COLORS.length],
});

// The root window's pixels through Xlib (ZPixmap, 32 bits a pixel, blue-green-red-unused), written out as
// a line "width height bytes-per-line" and the rows.
const XGETIMAGE = `import ctypes, sys
class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int), ('format', ctypes.c_int),
                ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]
x11 = ctypes.CDLL('libX11.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
display = x11.XOpenDisplay(sys.argv[1].encode())
if not display: sys.exit('no display ' + sys.argv[1])
image = x11.XGetImage(display, x11.XDefaultRootWindow(display), 0, 0, int(sys.argv[2]), int(sys.argv[3]), 0xffffffff, 2)
if not image: sys.exit('no image')
i = image.contents
if i.bits_per_pixel != 32 or i.byte_order != 0: sys.exit('unexpected pixel layout')
out = sys.stdout.buffer
out.write(('%d %d %d\\n' % (i.width, i.height, i.bytes_per_line)).encode())
out.write(ctypes.string_at(i.data, i.bytes_per_line * i.height))
x11.XCloseDisplay(ctypes.c_void_p(display))`;

// The screen as packed RGB rows.
async function capture(display) {
  const { stdout } = await promisify(execFile)('python3', ['-c', XGETIMAGE, display.name, String(display.width), String(display.height)], {
    encoding: 'buffer',
    maxBuffer: 64 << 20,
  });
  const end = stdout.indexOf(10);
  const [width, height, stride] = stdout.subarray(0, end).toString().split(' ').map(Number);
  const raw = stdout.subarray(end + 1);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const s = y * stride + x * 4;
      const d = (y * width + x) * 3;
      rgb[d] = raw[s + 2];
      rgb[d + 1] = raw[s + 1];
      rgb[d + 2] = raw[s];
    }
  }
  return { width, height, rgb };
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng({ width, height, rgb }) {
  const rows = Buffer.alloc(height * (width * 3 + 1));
  for (let y = 0; y < height; y++) rgb.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, deflate, adaptive filters, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Reads an 8-bit RGB or RGBA PNG without interlacing (what encodePng and most tools write) into RGB rows.
function decodePng(file) {
  const bytes = readFileSync(file);
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || ![2, 6].includes(body[9]) || body[12] !== 0) throw new Error(`${file}: only 8-bit RGB(A) PNGs`);
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const packed = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = packed[y * (stride + 1)];
    const line = packed.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? rows[y * stride + x - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
      rows[y * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; i++) rows.copy(rgb, i * 3, i * channels, i * channels + 3);
  return { width, height, rgb };
}

const digest = (shot) => createHash('sha256').update(shot.rgb).digest('hex');

// Endless animations in a window's page: their names and targets, or, with `hold`, held at their first frame.
const endless = (hold) => `(() => {
  const found = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations === Infinity);
  if (${hold}) for (const a of found) { a.pause(); a.currentTime = 0; }
  return found.map((a) => (a.animationName ?? a.constructor.name) + ' on ' + (a.effect?.target?.getAttribute?.('class') ?? a.effect?.target?.tagName ?? '?'));
})()`;

// Covers the whole window for a moment: all of it is painted anew. The antialiased edges inside a region
// that was painted again (a drift's frames) come out a few levels off from a single painting; after a whole
// repaint two builds compare by what they draw, not by what they drew before.
const repaint = async (hub, window) => {
  await hub.evaluate(
    window,
    `(() => {
      const cover = document.createElement('div');
      cover.id = 'screens-cover';
      cover.style.cssText = 'position: fixed; inset: 0; z-index: 2147483647; background: #000';
      document.documentElement.append(cover);
      return true;
    })()`,
  );
  await sleep(300);
  await hub.evaluate(window, `(document.getElementById('screens-cover')?.remove(), true)`);
};

// Captures until two captures in a row are alike, holding before each the endless animations of `windows`
// at their first frame (a page that starts one anew, e.g. on a new element, has it held too); a window that
// had one is painted whole once it is held.
async function still(hub, display, windows, notes, name) {
  const held = new Set();
  for (const window of windows) {
    const found = await hub.evaluate(window, endless(true));
    for (const what of found) held.add(`${what} (${window})`);
    if (found.length) await repaint(hub, window);
  }
  const started = Date.now();
  let last = null;
  for (let captures = 1; ; captures++) {
    for (const window of windows) for (const what of await hub.evaluate(window, endless(true))) held.add(`${what} (${window})`);
    const shot = await capture(display);
    const hash = digest(shot);
    if (hash === last) {
      const holding = held.size ? `; endless animations held at their first frame: ${[...held].join(', ')}` : '';
      notes.push(`${name}: still after ${captures} captures, ${((Date.now() - started) / 1000).toFixed(1)} s${holding}`);
      return shot;
    }
    last = hash;
    if (Date.now() - started > 60_000) throw new Error(`${name}: the screen did not come to rest`);
    await sleep(300);
  }
}

async function takeScreens(binary, out) {
  mkdirSync(out, { recursive: true });
  const account = await startAccountService();
  const home = homeFolder('qv-screens-');
  installBrowser(home.dir, EMAIL);
  const display = await startDisplay();
  const notes = [`binary: ${binary}`];
  let hub;
  try {
    hub = await startProgram({ binary, home: home.dir, display: display.name });
    await until(() => hub.evaluate('main', SIGN_IN_SHOWN), 'sign-in screen');
    writeFileSync(join(out, 'signin.png'), encodePng(await still(hub, display, ['main'], notes, 'signin')));

    await signInWithDeck(hub, account, EMAIL, { pages: PAGES, buttons: BUTTONS, row: deckRow });
    writeFileSync(join(out, 'dashboard.png'), encodePng(await still(hub, display, ['main'], notes, 'dashboard')));

    await trayAtCorner(hub, display);
    writeFileSync(join(out, 'tray.png'), encodePng(await still(hub, display, ['main', 'tray-menu'], notes, 'tray')));
    // The pointer is at the corner already: this only leaves it, and the menu hides.
    await trayFromCorner(hub, display);
    await trayAtCorner(hub, display);
    // Painted whole once its opening has played: the second opening paints over the first one's picture,
    // and the edges that its last frames painted again would otherwise show as a build's difference.
    await until(() => hub.evaluate('tray-menu', 'document.getAnimations().length === 0'), 'the opening played');
    await repaint(hub, 'tray-menu');
    writeFileSync(join(out, 'tray-again.png'), encodePng(await still(hub, display, ['main', 'tray-menu'], notes, 'tray-again')));
    writeFileSync(join(out, 'notes.txt'), `${notes.join('\n')}\n`);
    console.log(notes.join('\n'));
  } finally {
    await hub?.stop();
    await display.stop();
    await account.stop();
    home.remove();
  }
}

// Pixels that differ at all, and those that differ by more than a trace (any channel by more than 16), with
// the box they lie in; a picture of the differences (red over the dimmed first picture) when asked.
function compare(a, b, diffs) {
  if (diffs) mkdirSync(diffs, { recursive: true });
  for (const name of SHOTS) {
    const one = decodePng(join(a, `${name}.png`));
    const two = decodePng(join(b, `${name}.png`));
    if (one.width !== two.width || one.height !== two.height) {
      console.log(`${name}: sizes differ (${one.width}×${one.height}, ${two.width}×${two.height})`);
      continue;
    }
    let any = 0;
    let clear = 0;
    const box = { x0: Infinity, y0: Infinity, x1: -1, y1: -1 };
    const picture = Buffer.alloc(one.rgb.length);
    for (let i = 0; i < one.width * one.height; i++) {
      let most = 0;
      for (let c = 0; c < 3; c++) most = Math.max(most, Math.abs(one.rgb[i * 3 + c] - two.rgb[i * 3 + c]));
      for (let c = 0; c < 3; c++) picture[i * 3 + c] = one.rgb[i * 3 + c] >> 2;
      if (most === 0) continue;
      any++;
      picture[i * 3] = most > 16 ? 255 : 128;
      if (most <= 16) continue;
      clear++;
      const x = i % one.width;
      const y = Math.floor(i / one.width);
      Object.assign(box, { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) });
    }
    const where = clear ? `, within x ${box.x0}–${box.x1}, y ${box.y0}–${box.y1}` : '';
    console.log(`${name}: ${any} pixels differ, ${clear} by more than 16 in a channel${where} (of ${one.width * one.height})`);
    if (diffs) writeFileSync(join(diffs, `${name}.png`), encodePng({ ...one, rgb: picture }));
  }
}

const args = process.argv.slice(2);
if (args[0] === '--compare') {
  if (args.length < 3) throw new Error('usage: screens.mjs --compare <folder A> <folder B> [difference folder]');
  compare(resolve(args[1]), resolve(args[2]), args[3] && resolve(args[3]));
} else {
  if (args.length !== 2) throw new Error('usage: screens.mjs <path to velmoran> <output folder>');
  await takeScreens(resolve(args[0]), resolve(args[1]));
}
