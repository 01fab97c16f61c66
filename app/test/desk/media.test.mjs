// Real media: a recording too large to be fetched whole seeks to a word in its middle through
// byte ranges and plays from there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, deskSession } from '../support/browser.mjs';
import { signedInRoutes, job } from '../support/desk-fixtures.mjs';

const SECONDS = 70;
let browser;
let dir;
let wav;
before(async () => {
  browser = await launchBrowser();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-media-'));
  wav = path.join(dir, 'long.wav');
  // 70 s of CD-quality stereo: about 12 MB.
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=220:duration=${SECONDS}`, '-ac', '2', '-ar', '44100', '-c:a', 'pcm_s16le', wav]);
});
after(async () => {
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a 12 MB recording seeks to a mid-file word by byte range and plays on from it', async (t) => {
  const size = fs.statSync(wav).size;
  assert.ok(size >= 10 * 1024 * 1024, `recording is ${size} bytes`);
  const row = job({ title: 'Long recording', duration_ms: SECONDS * 1000 });
  const segments = [];
  for (let s = 0; s < SECONDS / 5; s += 1) {
    const words = Array.from({ length: 10 }, (_, i) => ({ word: `w${s * 10 + i}`, start: s * 5 + i * 0.5, p: 0.9 }));
    segments.push({ start: s * 5, speaker: 'Ana', words });
  }
  const routes = signedInRoutes({ jobs: [row] });
  routes[`GET /api/jobs/${row.id}`] = { body: { ...row, transcript: { segments } } };
  const mediaPath = `/api/jobs/${row.id}/media`;
  routes[`GET ${mediaPath}`] = { file: wav, type: 'audio/wav' };

  const s = await deskSession(browser, routes, {
    before: (page) => page.addInitScript(() => {
      const desc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
      Object.defineProperty(HTMLMediaElement.prototype, 'src', {
        ...desc,
        set(value) {
          window.__media = this;
          desc.set.call(this, value);
        },
      });
    }),
  });
  t.after(s.close);
  const { page } = s;
  await page.waitForSelector('.w:text-is("w90")');
  await page.waitForFunction(() => document.querySelector('[data-dur]').textContent === '1:10');

  await page.click('.w:text-is("w90")');
  await page.waitForFunction(() => !window.__media.paused && window.__media.currentTime >= 45);
  const first = await page.evaluate(() => window.__media.currentTime);
  assert.ok(first < 47, `playback starts at the word: ${first}`);
  // it plays on from there and the mark follows the words
  await page.waitForFunction(() => Number(document.querySelector('.w.now')?.textContent.slice(1)) >= 92, null, { timeout: 10000 });
  assert.ok((await page.evaluate(() => window.__media.currentTime)) >= 46);
  assert.equal(await page.evaluate(() => window.__media.error), null);

  // the seek was served from the middle of the file, not by reading it whole
  const offsets = s.host.requestsTo('GET', mediaPath)
    .map((r) => /^bytes=(\d+)-/.exec(r.headers.range || ''))
    .filter(Boolean)
    .map((m) => Number(m[1]));
  const mid = Math.round((45 / SECONDS) * size);
  assert.ok(offsets.some((o) => Math.abs(o - mid) < size * 0.02), `range starts ${offsets} near ${mid}`);
  assert.deepEqual(s.problems, []);
});
