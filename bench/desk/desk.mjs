// The desk in headless Chromium on a three-hour tape (1,500 turns, about 27,000 words) and a
// library of 5,000 jobs, served by a bench-only stand-in host with the real app/public files.
// The desk's own code runs unchanged and is reached only the way a user or the media element
// reaches it; in the same page, the npm package hyperaudio-lite runs its word highlighting on
// the same words in its own markup.
//
//   node bench/desk/desk.mjs <out.json>
//
// Every figure is performance.now() inside the page around the work and the layout it causes
// (a forced layout closes each timed region):
//   selection   click on the three-hour job's card, coming from another job, until its tape is
//               laid out: the rail rebuilt, the tape fetched from the host and rendered
//               peer: fetch the same tape, build its markup, set it, create the instance
//   renderTape  click on the card of the job already open, with the rail narrowed to that card by
//               a search, so the synchronous work is the tape's render (the rail holds one card)
//               peer: build its markup from the same words, set it, create the instance
//   highlight   one "timeupdate" of the desk's media element at 10%, 50% and 99% of the tape, each
//               0.25 s after the last, as during playback; the element is never put into the page,
//               so it is found when the desk sets its source, and its currentTime is made to
//               report the bench's clock (there is no media to play)
//               peer: one step of its playback loop (clearTimer, currentTime, checkStatus) at the
//               same times, autoscroll off
//               Updates run in batches of 50, each batch timed whole, so that the figure does not
//               depend on the page's coarse clock; the figure is the median batch's mean.
//   search      one keystroke in the rail's search box ("m" ... "meeting") over the 5,000 jobs
//               reference: setting the same cards' markup into the list again (the DOM's share)
import fs from 'node:fs';
import { chromium } from 'playwright-core';
import { ROOT, deskRoutes, startStandin } from '../lib/standin.mjs';
import { jobId, library, threeHourTape, TAPE_SECONDS } from '../lib/tape.mjs';

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required', '--mute-audio',
];
const REPS = 5;
const BATCHES = 12;
const BATCH = 50;
const STEP_S = 0.25;
const POSITIONS = [0.1, 0.5, 0.99];
const QUERY = 'meeting';
const QUERY_ROUNDS = 3;

const outFile = process.argv[2];
if (!outFile) {
  console.error('usage: desk.mjs <out.json>');
  process.exit(2);
}

const segments = threeHourTape();
const wordCount = segments.reduce((n, s) => n + s.words.length, 0);
const long = {
  id: jobId(1),
  title: 'Three-hour board meeting',
  kind: 'audio',
  status: 'ready',
  error: null,
  preview: segments[0].text.slice(0, 140),
  duration_ms: TAPE_SECONDS * 1000,
  created_at: new Date().toISOString(),
  trashed: false,
  speakers_error: null,
  progress: null,
};
const jobs = library(5000, long);
const short = jobs.find((job, i) => i > 0 && job.status === 'ready' && !job.trashed);
const shortSegments = segments.slice(0, 3);
const tapeJson = (job, segs) => JSON.stringify({ ...job, confidence: { badge: '—' }, transcript: { segments: segs } });
const longTape = tapeJson(long, segments);
const shortTape = tapeJson(short, shortSegments);

const host = await startStandin({
  routes: {
    ...deskRoutes(jobs),
    'GET /api/jobs/:id': (req, pathname) => ({ body: pathname.endsWith(long.id) ? longTape : shortTape }),
  },
  extraFiles: {
    '/bench/hyperaudio-lite.js': `${ROOT}bench/node_modules/hyperaudio-lite/js/hyperaudio-lite.js`,
    '/bench/peer.css': `${ROOT}bench/desk/peer.css`,
  },
});
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
const problems = [];
let result;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, locale: 'en-US', timezoneId: 'UTC' });
  context.setDefaultTimeout(180000);
  const page = await context.newPage();
  page.on('pageerror', (err) => problems.push(`pageerror: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) problems.push(`console: ${msg.text()}`);
  });
  // The desk's media element never enters the document: note it when the desk gives it a source.
  await page.addInitScript(() => {
    const desc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
    Object.defineProperty(HTMLMediaElement.prototype, 'src', {
      ...desc,
      set(value) {
        if (!this.isConnected) window.__deskMedia = this;
        desc.set.call(this, value);
      },
    });
  });
  await page.goto(`${host.url}/#${short.id}`);
  await page.waitForFunction((n) => document.querySelectorAll('[data-body] .turn').length === n, shortSegments.length);
  await page.addStyleTag({ url: '/bench/peer.css' });
  await page.addScriptTag({ url: '/bench/hyperaudio-lite.js' });
  await page.evaluate(installHelpers, { longId: long.id, shortId: short.id, turns: segments.length, shortTurns: shortSegments.length });

  const selection = await page.evaluate((reps) => window.__bench.selection(reps), REPS);
  const render = await page.evaluate((reps) => window.__bench.renderTape(reps), REPS);
  const highlight = {};
  for (const p of POSITIONS) {
    highlight[p] = await page.evaluate(
      ({ at, batches, batch, step }) => window.__bench.highlight(at, batches, batch, step),
      { at: p * TAPE_SECONDS, batches: BATCHES, batch: BATCH, step: STEP_S },
    );
  }
  const search = await page.evaluate(({ query, rounds }) => window.__bench.search(query, rounds), { query: QUERY, rounds: QUERY_ROUNDS });
  const cards = await page.evaluate(() => document.querySelectorAll('[data-list] .card').length);
  result = { words: wordCount, turns: segments.length, jobs: jobs.length, cards, tapeBytes: Buffer.byteLength(longTape), selection, render, highlight, search, problems };
} finally {
  await browser.close();
  await host.close();
}
fs.writeFileSync(outFile, JSON.stringify(result, null, 2));

// Runs in the page: the measuring helpers, window.__bench.
function installHelpers({ longId, shortId, turns, shortTurns }) {
  const body = document.querySelector('[data-body]');
  const list = document.querySelector('[data-list]');
  const q = document.querySelector('[data-q]');
  const layout = () => document.body.offsetHeight;
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const card = (id) => list.querySelector(`.card[data-id="${id}"]`);
  // Resolves once the tape body has been rebuilt with `count` turns (a mutation record arrives
  // after the render that made it has finished, setPlayer included).
  const bodyWith = (count) => new Promise((resolve) => {
    if (body.childElementCount === count) return resolve();
    const watch = new MutationObserver(() => {
      if (body.childElementCount === count) {
        watch.disconnect();
        resolve();
      }
    });
    watch.observe(body, { childList: true });
  });
  const nextBodyRender = () => new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      watch.disconnect();
      resolve();
    });
    watch.observe(body, { childList: true });
  });

  const pane = document.createElement('div');
  pane.id = 'peer-pane';
  document.body.append(pane);
  let peer = null;
  const escape = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  const peerMarkup = (tape) =>
    '<article id="peer-transcript"><section>' +
    tape.transcript.segments
      .map((seg) => `<p><span class="speaker">${escape(seg.speaker)}:</span> ${seg.words
        .map((w) => `<span data-m="${Math.round(w.start * 1000)}" data-d="${Math.round((w.end - w.start) * 1000)}">${escape(w.word)} </span>`)
        .join('')}</p>`)
      .join('') +
    '</section></article><audio id="peer-player"></audio>';
  const peerShow = (tape) => {
    pane.innerHTML = peerMarkup(tape);
    if (peer) peer.destroy();
    // eslint-disable-next-line no-undef
    peer = new HyperaudioLite({ transcript: 'peer-transcript', player: 'peer-player', autoScroll: false, playOnClick: false });
    layout();
  };

  window.__bench = {
    async selection(reps) {
      const ours = [];
      const theirs = [];
      for (let r = 0; r < reps; r += 1) {
        card(shortId).click();
        await bodyWith(shortTurns);
        layout();
        let t0 = performance.now();
        card(longId).click();
        await bodyWith(turns);
        layout();
        ours.push(performance.now() - t0);

        t0 = performance.now();
        const res = await fetch(`/api/jobs/${longId}`, { credentials: 'same-origin' });
        peerShow(JSON.parse(await res.text()));
        theirs.push(performance.now() - t0);
      }
      return { ours: median(ours), theirs: median(theirs), oursAll: ours, theirsAll: theirs };
    },

    async renderTape(reps) {
      const tape = await (await fetch(`/api/jobs/${longId}`)).json();
      q.value = 'three-hour';
      q.dispatchEvent(new Event('input'));
      const shown = list.querySelectorAll('.card').length;
      const ours = [];
      const theirs = [];
      for (let r = 0; r < reps; r += 1) {
        let t0 = performance.now();
        card(longId).click();
        layout();
        ours.push(performance.now() - t0);
        await nextBodyRender(); // the tape the click fetched again, rendered once more

        t0 = performance.now();
        peerShow(tape);
        theirs.push(performance.now() - t0);
      }
      q.value = '';
      q.dispatchEvent(new Event('input'));
      return { ours: median(ours), theirs: median(theirs), cardsShown: shown, oursAll: ours, theirsAll: theirs };
    },

    highlight(at, batches, batch, step) {
      const media = window.__deskMedia;
      let ourClock = at;
      Object.defineProperty(media, 'currentTime', { configurable: true, get: () => ourClock, set() {} });
      peer.myPlayer.paused = false; // as while it plays
      let peerClock = at;
      const peerStep = () => {
        peer.clearTimer();
        peer.currentTime = peerClock;
        peer.checkStatus();
      };
      // the seek to the position, not timed
      media.dispatchEvent(new Event('timeupdate'));
      peerStep();
      layout();
      const ours = [];
      const theirs = [];
      let disagree = 0;
      for (let b = 0; b < batches; b += 1) {
        let t0 = performance.now();
        for (let i = 0; i < batch; i += 1) {
          ourClock += step;
          media.dispatchEvent(new Event('timeupdate'));
          layout();
        }
        ours.push((performance.now() - t0) / batch);
        t0 = performance.now();
        for (let i = 0; i < batch; i += 1) {
          peerClock += step;
          peerStep();
          layout();
        }
        theirs.push((performance.now() - t0) / batch);
        const mine = body.querySelector('.w.now');
        const its = peer.activeWordElement;
        if (!mine || !its || Math.round(Number(mine.dataset.t) * 1000) !== Number(its.dataset.m)) disagree += 1;
      }
      peer.clearTimer();
      peer.myPlayer.paused = true;
      return { at, ours: median(ours), theirs: median(theirs), batch, updates: batches * batch, disagreeingBatches: disagree };
    },

    search(query, rounds) {
      const ours = [];
      const floor = [];
      for (let r = 0; r < rounds; r += 1) {
        for (let n = 1; n <= query.length; n += 1) {
          q.value = query.slice(0, n);
          let t0 = performance.now();
          q.dispatchEvent(new Event('input'));
          layout();
          ours.push(performance.now() - t0);
          const html = list.innerHTML;
          t0 = performance.now();
          list.innerHTML = html;
          layout();
          floor.push(performance.now() - t0);
        }
        q.value = '';
        q.dispatchEvent(new Event('input'));
        layout();
      }
      return { ours: median(ours), floor: median(floor), keystrokes: ours.length };
    },
  };
}
