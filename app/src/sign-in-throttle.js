// Failed sign-ins slow down guessing: after a few wrong passwords for a handle, that handle is
// refused for a while, twice as long after each further failure, never longer than `maxMs`.
// Attempts for one handle are checked one after the other, so a burst sent at once is counted
// like attempts sent in turn. Nothing sleeps: a refused attempt is answered at once, and the
// server goes on serving everyone else. Since the wait is capped and the count is forgotten a
// while after the last lock ends, nobody can keep an account shut for good by failing on purpose.
const FREE_FAILURES = 3;
const TRACKED_HANDLES = 10_000;

export function createSignInThrottle({ baseMs, maxMs = 60 * baseMs, now = Date.now }) {
  const failures = new Map(); // handle key -> { count, until }, the entry changed longest ago first
  const turns = new Map(); // handle key -> the promise of the last attempt in line
  const keyOf = (handle) => handle.toLowerCase(); // handles compare without case

  // The live entry of a handle; one whose lock ended long enough ago starts over.
  function entry(key) {
    const found = failures.get(key);
    if (found && now() >= found.until + maxMs) {
      failures.delete(key);
      return null;
    }
    return found ?? null;
  }

  function fail(key) {
    const count = (entry(key)?.count ?? 0) + 1;
    const lockMs = count <= FREE_FAILURES ? 0 : Math.min(baseMs * 2 ** (count - FREE_FAILURES - 1), maxMs);
    failures.delete(key); // re-inserted at the back: the most recent
    failures.set(key, { count, until: now() + lockMs });
    // Bounded memory against a spray of made-up handles.
    if (failures.size > TRACKED_HANDLES) failures.delete(failures.keys().next().value);
  }

  // Runs `verify` (answering whether the password is right) in this handle's turn, unless the
  // handle is locked. Answers { ok } or { waitMs }: how long until the handle may try again.
  async function attempt(handle, verify) {
    const key = keyOf(handle);
    const before = turns.get(key);
    let done;
    const mine = new Promise((resolve) => { done = resolve; });
    turns.set(key, mine);
    try {
      await before;
      const found = entry(key);
      const waitMs = found ? found.until - now() : 0;
      if (waitMs > 0) return { ok: false, waitMs };
      const ok = await verify();
      if (ok) failures.delete(key);
      else fail(key);
      return { ok, waitMs: 0 };
    } finally {
      done();
      if (turns.get(key) === mine) turns.delete(key);
    }
  }

  return { attempt };
}
