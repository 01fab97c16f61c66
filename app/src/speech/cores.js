// The machine's cores shared among the jobs in work: at most `size` tasks run at once, and a free
// core goes to the job served least recently among those with waiting tasks, so a short job
// started beside a long one is not held up until the long one ends.
import os from 'node:os';

export function createCorePool(size = os.availableParallelism()) {
  const waiting = new Map(); // owner -> tasks not started
  const owners = new Map(); // owner -> { lastServed, running }, while it has tasks
  let running = 0;
  let tick = 0;

  function pick() {
    let best = null;
    for (const owner of waiting.keys()) {
      if (best === null || owners.get(owner).lastServed < owners.get(best).lastServed) best = owner;
    }
    return best;
  }

  function next() {
    for (let owner = pick(); owner !== null && running < size; owner = pick()) {
      const tasks = waiting.get(owner);
      const task = tasks.shift();
      if (tasks.length === 0) waiting.delete(owner);
      const state = owners.get(owner);
      state.lastServed = ++tick;
      state.running += 1;
      running += 1;
      task().finally(() => {
        running -= 1;
        state.running -= 1;
        if (state.running === 0 && !waiting.has(owner)) owners.delete(owner);
        next();
      });
    }
  }

  return {
    size,
    // Runs `work()` when a core is free and it is `owner`'s turn; a task whose `signal` has
    // fired by then does not start.
    run(owner, work, signal) {
      return new Promise((resolve, reject) => {
        const task = async () => {
          if (signal?.aborted) {
            reject(signal.reason);
            return;
          }
          try {
            resolve(await work());
          } catch (err) {
            reject(err);
          }
        };
        if (!owners.has(owner)) owners.set(owner, { lastServed: 0, running: 0 });
        if (waiting.has(owner)) waiting.get(owner).push(task);
        else waiting.set(owner, [task]);
        next();
      });
    },
  };
}
