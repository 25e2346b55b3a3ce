// Limits on what one caller may repeat: a rate (sign-ups, recovery mails, realtime joins) and a growing wait
// after failures (wrong passwords). Both keep their state in memory per key, bounded in size, and take the
// time as an argument so that tests can move it.

const MAX_KEYS = 20000;

function bound(map, isStale) {
  if (map.size < MAX_KEYS) return;
  for (const [key, entry] of map) if (isStale(entry)) map.delete(key);
  // Still full of live entries (someone inventing keys): the oldest go first.
  for (const key of map.keys()) {
    if (map.size < MAX_KEYS) break;
    map.delete(key);
  }
}

// A bucket of `burst` tokens per key, one token back every `everyMs`.
export class RateLimit {
  constructor({ burst, everyMs }) {
    this.burst = burst;
    this.everyMs = everyMs;
    this.buckets = new Map(); // key -> { tokens, at }
  }

  // 0 when the caller may go on (a token is spent), otherwise the milliseconds until the next token.
  take(key, now = Date.now()) {
    let bucket = this.buckets.get(key);
    if (!bucket) {
      bound(this.buckets, (b) => b.tokens + (now - b.at) / this.everyMs >= this.burst);
      bucket = { tokens: this.burst, at: now };
      this.buckets.set(key, bucket);
    }
    bucket.tokens = Math.min(this.burst, bucket.tokens + Math.max(0, now - bucket.at) / this.everyMs);
    bucket.at = now;
    if (bucket.tokens >= 1) {
      bucket.tokens -= 1;
      return 0;
    }
    return Math.ceil((1 - bucket.tokens) * this.everyMs);
  }
}

// Failures per key: the first `free` cost nothing, each further one makes the caller wait twice as long
// as the one before (from `firstDelayMs`, at most `lockMs`), and from the `stop`-th on every failure closes
// the key for `lockMs`. A key without failures for `forgetMs` starts over. Tries that run at the same time
// count as failures until they are settled, so a burst of parallel guesses gets no more than `free` checks.
export class Strikes {
  constructor({ free, stop, firstDelayMs, lockMs, forgetMs }) {
    Object.assign(this, { free, stop, firstDelayMs, lockMs, forgetMs });
    this.entries = new Map(); // key -> { count, pending, last, until }
  }

  entry(key, now) {
    let entry = this.entries.get(key);
    if (entry && entry.pending === 0 && now - entry.last > this.forgetMs) {
      this.entries.delete(key);
      entry = undefined;
    }
    if (!entry) {
      bound(this.entries, (e) => e.pending === 0 && now - e.last > this.forgetMs);
      entry = { count: 0, pending: 0, last: now, until: 0 };
      this.entries.set(key, entry);
    }
    return entry;
  }

  // 0 when the key may try now (the try is then pending until settled), otherwise the milliseconds to wait.
  attempt(key, now = Date.now()) {
    const entry = this.entry(key, now);
    if (entry.until > now) return entry.until - now;
    if (entry.pending > 0 && entry.count + entry.pending >= this.free) return this.firstDelayMs;
    entry.pending += 1;
    return 0;
  }

  settle(key, failed, now = Date.now()) {
    const entry = this.entry(key, now);
    entry.pending = Math.max(0, entry.pending - 1);
    if (!failed) return;
    entry.count += 1;
    entry.last = now;
    if (entry.count >= this.stop) entry.until = now + this.lockMs;
    else if (entry.count > this.free) {
      entry.until = now + Math.min(this.lockMs, this.firstDelayMs * 2 ** (entry.count - this.free - 1));
    }
  }

  // A right password: the account's failures are forgotten (tries still running keep their place).
  clear(key) {
    const entry = this.entries.get(key);
    if (!entry) return;
    Object.assign(entry, { count: 0, until: 0 });
    if (entry.pending === 0) this.entries.delete(key);
  }
}
