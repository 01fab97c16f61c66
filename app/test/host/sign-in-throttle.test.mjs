// The lock on a handle after failed sign-ins, on a clock of the test's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSignInThrottle } from '../../src/sign-in-throttle.js';

const wrong = async () => false;
const right = async () => true;

function throttleAt(start = 0) {
  const clock = { t: start };
  return { clock, throttle: createSignInThrottle({ baseMs: 100, maxMs: 1000, now: () => clock.t }) };
}

test('each failure past the free ones doubles the lock, up to the cap; a locked handle is not checked', async () => {
  const { clock, throttle } = throttleAt();
  const seen = [];
  for (let i = 0; i < 15; i++) {
    const answer = await throttle.attempt('wren', async () => { seen.push('checked'); return false; });
    if (answer.waitMs > 0) {
      seen.push(answer.waitMs);
      clock.t += answer.waitMs; // the caller waits exactly as told
    }
  }
  assert.deepEqual(seen, ['checked', 'checked', 'checked', 'checked', 100, 'checked', 200, 'checked', 400, 'checked', 800,
    'checked', 1000, 'checked', 1000]);
});

test('the count is forgotten a while after the lock ends, and on success; handles compare without case', async () => {
  const { clock, throttle } = throttleAt();
  for (let i = 0; i < 4; i++) await throttle.attempt('wren', wrong);
  assert.equal((await throttle.attempt('WREN', right)).waitMs, 100);
  assert.equal((await throttle.attempt('kestrel', right)).ok, true, 'another handle is free');

  clock.t += 100 + 1000; // the lock, then the cap
  for (let i = 0; i < 3; i++) assert.equal((await throttle.attempt('wren', wrong)).waitMs, 0, 'free failures again');
  assert.equal((await throttle.attempt('wren', right)).ok, true);
  for (let i = 0; i < 3; i++) await throttle.attempt('wren', wrong);
  assert.equal((await throttle.attempt('wren', wrong)).waitMs, 0, 'the success started the count over');
});

test('attempts sent at once are checked one after the other', async () => {
  const { throttle } = throttleAt();
  let checking = 0;
  let most = 0;
  const slowWrong = async () => {
    most = Math.max(most, ++checking);
    await new Promise((resolve) => setTimeout(resolve, 5));
    checking -= 1;
    return false;
  };
  const answers = await Promise.all(Array.from({ length: 10 }, () => throttle.attempt('wren', slowWrong)));
  assert.equal(most, 1);
  assert.deepEqual(answers.map((answer) => answer.waitMs > 0), [false, false, false, false, true, true, true, true, true, true]);
});
