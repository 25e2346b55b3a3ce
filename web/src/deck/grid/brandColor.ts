// The dominant colour of a button's logo image, kept per image address in memory and in local storage.

export const BRAND_COLOR_KEY_PREFIX = 'vyk-brand-color:';
const NO_COLOR = 'none';
const SAMPLE_SIDE = 32;

const HUE_BUCKETS = 24;
const MIN_ALPHA = 200;
const MIN_SATURATION = 0.3;
const MIN_LIGHTNESS = 0.15;
const MAX_LIGHTNESS = 0.88;
// A logo whose colourful pixels are only a sliver (anti-aliasing, a small badge) counts as colourless.
const MIN_KEPT_SHARE = 0.08;

function toHsl(r: number, g: number, b: number): { h: number; s: number; l: number } {
  const rs = r / 255;
  const gs = g / 255;
  const bs = b / 255;
  const max = Math.max(rs, gs, bs);
  const min = Math.min(rs, gs, bs);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l };
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === rs) h = ((gs - bs) / d) % 6;
  else if (max === gs) h = (bs - rs) / d + 2;
  else h = (rs - gs) / d + 4;
  h *= 60;
  if (h < 0) h += 360;
  return { h, s, l };
}

function hex2(v: number): string {
  return Math.round(v).toString(16).padStart(2, '0');
}

// Pixels as canvas image data gives them: red, green, blue, alpha per pixel.
export function extractBrandColor(rgba: ArrayLike<number>): string | null {
  const buckets = Array.from({ length: HUE_BUCKETS }, () => ({ weight: 0, r: 0, g: 0, b: 0 }));
  let opaque = 0;
  let kept = 0;
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    if (rgba[i + 3] < MIN_ALPHA) continue;
    opaque++;
    const [r, g, b] = [rgba[i], rgba[i + 1], rgba[i + 2]];
    const { h, s, l } = toHsl(r, g, b);
    if (s < MIN_SATURATION || l < MIN_LIGHTNESS || l > MAX_LIGHTNESS) continue;
    kept++;
    const bucket = buckets[Math.min(HUE_BUCKETS - 1, Math.floor(h / 15))];
    const w = s * s;
    bucket.weight += w;
    bucket.r += r * w;
    bucket.g += g * w;
    bucket.b += b * w;
  }
  if (opaque === 0 || kept < MIN_KEPT_SHARE * opaque) return null;
  let best = buckets[0];
  for (const bucket of buckets) if (bucket.weight > best.weight) best = bucket;
  if (best.weight === 0) return null;
  return `#${hex2(best.r / best.weight)}${hex2(best.g / best.weight)}${hex2(best.b / best.weight)}`;
}

const known = new Map<string, string | null>();
const inProgress = new Map<string, Promise<string | null>>();

// undefined: not known yet; null: known to have no colour.
export function knownBrandColor(url: string): string | null | undefined {
  if (known.has(url)) return known.get(url);
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(BRAND_COLOR_KEY_PREFIX + url);
  } catch {
    // Storage can be unavailable; the colour is then extracted again.
  }
  if (stored === null) return undefined;
  const colour = stored === NO_COLOR ? null : stored;
  known.set(url, colour);
  return colour;
}

function sampleImage(url: string): Promise<string | null> {
  return new Promise((resolve) => {
    const img = new Image();
    // Anonymous cross-origin loading lets the canvas be read for images from the storage bucket.
    img.crossOrigin = 'anonymous';
    img.onload = () => {
      try {
        const canvas = document.createElement('canvas');
        canvas.width = SAMPLE_SIDE;
        canvas.height = SAMPLE_SIDE;
        const ctx = canvas.getContext('2d');
        if (ctx === null) return resolve(null);
        ctx.drawImage(img, 0, 0, SAMPLE_SIDE, SAMPLE_SIDE);
        resolve(extractBrandColor(ctx.getImageData(0, 0, SAMPLE_SIDE, SAMPLE_SIDE).data));
      } catch {
        // A tainted canvas refuses the read: no colour.
        resolve(null);
      }
    };
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

// One extraction per address; later callers share it.
export function loadBrandColor(url: string): Promise<string | null> {
  const cached = knownBrandColor(url);
  if (cached !== undefined) return Promise.resolve(cached);
  let pending = inProgress.get(url);
  if (pending === undefined) {
    pending = sampleImage(url).then((colour) => {
      known.set(url, colour);
      try {
        localStorage.setItem(BRAND_COLOR_KEY_PREFIX + url, colour ?? NO_COLOR);
      } catch {
        // A full or unavailable storage only costs a new extraction on the next start.
      }
      inProgress.delete(url);
      return colour;
    });
    inProgress.set(url, pending);
  }
  return pending;
}

// Forgets what this page learnt (local storage stays), as a fresh page load would.
export function clearBrandColorMemory(): void {
  known.clear();
  inProgress.clear();
}
