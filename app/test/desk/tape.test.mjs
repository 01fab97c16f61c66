// The tape view and its dock: rendering, clicks, the player, highlighting on a long tape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, deskSession, texts } from '../support/browser.mjs';
import { signedInRoutes, job } from '../support/desk-fixtures.mjs';

let browser;
let mediaDir;
before(async () => {
  browser = await launchBrowser();
  mediaDir = fs.mkdtempSync(path.join(os.tmpdir(), 'desk-tape-'));
});
after(async () => {
  await browser.close();
  fs.rmSync(mediaDir, { recursive: true, force: true });
});

// A tone of the given length, small enough to write in milliseconds.
function toneWav(seconds) {
  const file = path.join(mediaDir, `tone-${seconds}.wav`);
  if (!fs.existsSync(file)) {
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=330:duration=${seconds}`, '-ac', '1', '-ar', '8000', '-c:a', 'pcm_s16le', file]);
  }
  return file;
}

// The page's one audio element is never put into the document: catch it when its source is set.
function catchMedia(page) {
  return page.addInitScript(() => {
    const desc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
    Object.defineProperty(HTMLMediaElement.prototype, 'src', {
      ...desc,
      set(value) {
        window.__media = this;
        if (!this.__counted) {
          this.__counted = true;
          this.__loads = 0;
          this.addEventListener('loadstart', () => { this.__loads += 1; });
        }
        desc.set.call(this, value);
      },
    });
  });
}

// The list answers each row under a placeholder title and the detail with the whole record, so a
// test can wait for the render that carries the tape: its heading shows the real title.
function tapeRoutes({ jobs, tapes = {}, ...rest }) {
  const routes = signedInRoutes({ jobs, ...rest });
  routes['GET /api/jobs'] = () => ({ body: { jobs: jobs.map((j) => ({ ...j, title: 'listed', transcript: undefined })) } });
  routes['GET /api/jobs/:id'] = (req) => {
    const row = jobs.find((j) => j.id === req.params.id);
    return row ? { body: { ...row, ...tapes[row.id] } } : { status: 404, body: { error: 'no such job' } };
  };
  return routes;
}

async function open(t, routes, opts = {}) {
  const s = await deskSession(browser, routes, { before: catchMedia, ...opts });
  t.after(s.close);
  await s.page.waitForSelector('#desk:not([hidden])');
  return s;
}

async function showJob(page, row) {
  await page.click(`.card[data-id="${row.id}"]`);
  await page.waitForFunction((title) => document.querySelector('[data-title]').textContent === title, row.title);
}

const body = (page) => page.locator('[data-body]');
const classesOf = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.className));

test('nothing selected: the placeholder, no tape document, no show-tape', async (t) => {
  const s = await open(t, tapeRoutes({ jobs: [] }));
  await s.page.waitForSelector('.rail-empty');
  assert.equal(await s.page.locator('[data-empty]').isVisible(), true);
  assert.equal(await s.page.textContent('.tape-empty p'), 'Select a transcription, or add one.');
  assert.equal(await s.page.locator('[data-doc]').isHidden(), true);
  assert.equal(await s.page.evaluate(() => document.getElementById('desk').classList.contains('show-tape')), false);
  assert.deepEqual(s.problems, []);
});

test('body edge cases: status texts, turns, chips, words, percentages, the identify row', async (t) => {
  const words = (list) => list.map(([word, start, p]) => (p === undefined ? { word, start } : { word, start, p }));
  const cases = [
    {
      row: job({ title: 'Empty ready' }),
      tape: { transcript: { segments: [] } },
      check: async (page) => {
        assert.equal(await body(page).innerHTML(), '<p class="none">No tape yet.</p>');
      },
    },
    {
      row: job({ title: 'Failed with text', status: 'failed', error: 'decoder gave up' }),
      tape: { transcript: null },
      check: async (page) => assert.equal(await body(page).innerHTML(), '<p class="none">decoder gave up</p>'),
    },
    {
      row: job({ title: 'Failed bare', status: 'failed' }),
      tape: {},
      check: async (page) => assert.equal(await body(page).innerHTML(), '<p class="none">Failed</p>'),
    },
    {
      row: job({ title: 'Running', status: 'transcribing' }),
      tape: { transcript: { segments: [] } },
      check: async (page) => assert.equal(await body(page).innerHTML(), '<p class="none">Transcribing…</p>'),
    },
    {
      row: job({ title: 'Unlabelled' }),
      tape: {
        transcript: {
          segments: [
            { start: 75.6, text: 'ignored', words: words([['hello', 75.6, 0.79], ['there', 76, 0.8], ['friend', 76.5]]) },
            { text: 'no words here', speaker: '' },
            { start: 90 },
          ],
        },
      },
      check: async (page) => {
        assert.deepEqual(await texts(page, '.turn .who'), ['Speaker', 'Speaker', 'Speaker']);
        assert.deepEqual(await classesOf(page, '.turn .who'), ['who generic', 'who generic', 'who generic']);
        assert.deepEqual(await page.$$eval('.turn .who', (els) => els.map((e) => e.getAttribute('data-speaker'))), ['', '', '']);
        // time cells: mini play with the start as written, then the clock; "—" without a start
        assert.deepEqual(await texts(page, '.turn .t'), ['▶1:15', '▶—', '▶1:30']);
        assert.deepEqual(await page.$$eval('.miniplay', (els) => els.map((e) => [e.dataset.t, e.getAttribute('aria-label')])), [
          ['75.6', 'Play from here'], ['undefined', 'Play from here'], ['90', 'Play from here'],
        ]);
        // words: buttons joined by one blank, low below 0.8 only
        assert.equal(await page.locator('.turn').first().locator('p').innerHTML(),
          '<button type="button" class="w low" data-t="75.6">hello</button> <button type="button" class="w" data-t="76">there</button> <button type="button" class="w" data-t="76.5">friend</button>');
        assert.deepEqual(await texts(page, '.turn p'), ['hello there friend', 'no words here', '']);
        // 0.79 and 0.8 give 79.5, rounded up
        assert.deepEqual(await texts(page, '.turn .p'), ['80%']);
        assert.deepEqual(await page.$$eval('.turn', (els) => els.map((e) => e.children.length)), [3, 2, 2]);
        const last = page.locator('[data-body] > :last-child');
        assert.equal(await last.evaluate((e) => e.outerHTML), '<p class="none"><button type="button" data-diarize="">Identify speakers</button></p>');
      },
    },
    {
      row: job({ title: 'Speakers failed', status: 'transcribing', speakers_error: 'no voices found' }),
      tape: { transcript: { segments: [{ start: 1, speaker: 'Ana', text: 'hi' }] } },
      check: async (page) => {
        const last = page.locator('[data-body] > :last-child');
        assert.equal(await last.evaluate((e) => e.outerHTML), '<p class="none">no voices found <button type="button" data-diarize="">Identify speakers</button></p>');
      },
    },
    {
      row: job({ title: 'Named', status: 'ready' }),
      tape: {
        confidence: { badge: 'High' },
        transcript: {
          segments: [
            { start: 0, speaker: 'CROWD', words: words([['a', 0, 0.9], ['b', 1, 0.8], ['c', 2]]) },
            { start: 3, speaker: 'Ana', words: words([['d', 3, 0.285]]) },
            { start: 4, speaker: 'Ana', words: words([['e', 4, 0.5], ['f', 5, 0.6], ['g', 6, 0.7]]) },
          ],
        },
      },
      check: async (page) => {
        assert.deepEqual(await texts(page, '.turn .who'), ['CROWD', 'Ana', 'Ana']);
        assert.deepEqual(await classesOf(page, '.turn .who'), ['who generic', 'who', 'who']);
        assert.deepEqual(await texts(page, '.turn .p'), ['85%', '29%', '60%']);
        assert.equal(await page.locator('[data-diarize]').count(), 0);
        assert.equal(await page.getAttribute('[data-badge]', 'class'), 'badge High');
        assert.equal(await page.textContent('[data-badge]'), 'High');
        assert.equal(await page.locator('[data-badge]').isVisible(), true);
      },
    },
    {
      row: job({ title: 'Badge dash', created_at: 'not a date', duration_ms: undefined }),
      tape: { confidence: { badge: '—' }, transcript: { segments: [{ start: 0, speaker: 'Bo', text: 'x' }] } },
      check: async (page) => {
        assert.equal(await page.textContent('[data-meta]'), ' · ready');
        assert.equal(await page.locator('[data-badge]').isHidden(), true);
      },
    },
  ];
  const jobs = cases.map((c) => c.row);
  const tapes = Object.fromEntries(cases.map((c) => [c.row.id, c.tape]));
  const s = await open(t, tapeRoutes({ jobs, tapes, speakers: { generics: ['crowd'], prints: [], book: [] } }));
  for (const c of cases) {
    await showJob(s.page, c.row);
    await c.check(s.page);
  }
  assert.deepEqual(s.problems, []);
});

test('head: title as text, meta line with date, length and status, badge classes', async (t) => {
  const created = '2025-03-04T09:05:00Z';
  const rows = [
    job({ title: 'Long one', created_at: created, duration_ms: 75600, status: 'diarizing' }),
    job({ title: 'No length', created_at: created, duration_ms: null }),
    job({ title: 'Odd badge' }),
  ];
  const tapes = { [rows[2].id]: { confidence: { badge: 'Medium' } } };
  const s = await open(t, tapeRoutes({ jobs: rows, tapes }), { timezoneId: 'UTC' });
  const when = await s.page.evaluate((iso) => new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' }).format(new Date(iso)), created);
  assert.match(when, /^Mar 4, 2025, 9:05\sAM$/);
  await showJob(s.page, rows[0]);
  assert.equal(await s.page.textContent('[data-meta]'), `${when} · 1:15 · diarizing`);
  assert.equal(await s.page.locator('[data-badge]').isHidden(), true);
  assert.equal(await s.page.evaluate(() => document.getElementById('desk').classList.contains('show-tape')), true);
  await showJob(s.page, rows[1]);
  assert.equal(await s.page.textContent('[data-meta]'), `${when} · ready`);
  await showJob(s.page, rows[2]);
  assert.equal(await s.page.getAttribute('[data-badge]', 'class'), 'badge Medium');
  assert.deepEqual(s.problems, []);
});

test('dock: export buttons follow the prefs and readiness; duration from the job, else the element', async (t) => {
  const short = job({ title: 'Short', duration_ms: undefined });
  const longer = job({ title: 'Longer', duration_ms: undefined });
  const working = job({ title: 'Working', status: 'queued', duration_ms: 3723000 });
  const jobs = [short, working, longer];
  const routes = tapeRoutes({ jobs, exportPrefs: { txt: true, srt: false } });
  routes[`GET /api/jobs/${short.id}/media`] = { file: toneWav(3), type: 'audio/wav' };
  routes[`GET /api/jobs/${longer.id}/media`] = { file: toneWav(5), type: 'audio/wav' };
  const s = await open(t, routes, { hash: short.id });
  const { page } = s;
  await page.waitForFunction(() => document.querySelector('[data-dur]').textContent === '0:03');
  const dock = () => page.$$eval('[data-export]', (els) => els.map((e) => [e.dataset.export, e.hidden, e.disabled]));
  assert.deepEqual(await dock(), [['txt', false, false], ['srt', true, true], ['json', false, false]]);
  assert.equal(await page.locator('.play').isEnabled(), true);
  assert.equal(await page.locator('.scrub input').isEnabled(), true);
  assert.equal(await page.getAttribute('.scrub input', 'max'), '3');

  await showJob(page, working);
  assert.deepEqual(await dock(), [['txt', false, true], ['srt', true, true], ['json', false, true]]);
  assert.equal(await page.locator('.play').isDisabled(), true);
  assert.equal(await page.locator('.scrub input').isDisabled(), true);
  assert.equal(await page.textContent('[data-dur]'), '62:03');
  assert.equal(await page.getAttribute('.scrub input', 'max'), '3723');
  // a job that is not ready leaves the element on the recording it had
  assert.equal(await page.evaluate(() => window.__media.getAttribute('data-src')), `/api/jobs/${short.id}/media`);

  // a ready job without a length first shows what the element holds, then its own length;
  // back on a ready job first, so that no poll of the working one lands in the record
  await showJob(page, short);
  await page.evaluate(() => {
    window.__durs = [];
    new MutationObserver(() => window.__durs.push(document.querySelector('[data-dur]').textContent))
      .observe(document.querySelector('[data-dur]'), { childList: true, characterData: true, subtree: true });
  });
  await showJob(page, longer);
  await page.waitForFunction(() => document.querySelector('[data-dur]').textContent === '0:05');
  const durs = await page.evaluate(() => window.__durs);
  assert.equal(durs[0], '0:03');
  assert.equal(durs.at(-1), '0:05');
  assert.equal(await page.getAttribute('.scrub input', 'max'), '5');
  assert.deepEqual(s.problems, []);
});

test('a word click seeks there and plays; the mark follows; play pauses and resumes; the scrub seeks', async (t) => {
  const row = job({ title: 'Playable', duration_ms: 20000 });
  const ws = [['one', 11.5], ['two', 12.34], ['three', 12.6], ['four', 12.9], ['five', 14]].map(([word, start]) => ({ word, start, p: 0.9 }));
  const routes = tapeRoutes({ jobs: [row], tapes: { [row.id]: { transcript: { segments: [{ start: 11.5, speaker: 'Ana', words: ws }] } } } });
  routes[`GET /api/jobs/${row.id}/media`] = { file: toneWav(20), type: 'audio/wav' };
  const s = await open(t, routes);
  const { page } = s;
  await page.waitForSelector('.w');
  const nowWords = () => texts(page, '.w.now');

  await page.click('.w:text-is("two")');
  await page.waitForFunction(() => !window.__media.paused && window.__media.currentTime >= 12.34);
  const started = await page.evaluate(() => window.__media.currentTime);
  // from the start it would take twelve seconds to get here; a loaded machine may look late
  assert.ok(started < 14, `started at ${started}`);
  await page.waitForFunction(() => document.querySelector('.w.now')?.textContent === 'four', null, { timeout: 5000 });
  assert.deepEqual(await nowWords(), ['four']);
  assert.ok(Number(await page.inputValue('.scrub input')) >= 12);

  await page.click('.play');
  await page.waitForFunction(() => window.__media.paused);
  await page.click('.play');
  await page.waitForFunction(() => !window.__media.paused);

  await page.$eval('.scrub input', (el) => { el.value = '3'; el.dispatchEvent(new Event('input', { bubbles: true })); });
  await page.waitForFunction(() => window.__media.currentTime >= 3 && window.__media.currentTime < 4);
  // before the first word's start no word is marked
  await page.waitForFunction(() => document.querySelectorAll('.w.now').length === 0);

  // a mini play button seeks to its turn's start
  await page.click('.miniplay');
  await page.waitForFunction(() => window.__media.currentTime >= 11.5 && window.__media.currentTime < 12.2);
  assert.deepEqual(s.problems, []);
});

test('an unreadable start does nothing; a refused start is swallowed', async (t) => {
  const row = job({ title: 'No media' });
  const tapes = { [row.id]: { transcript: { segments: [{ speaker: 'Ana', words: [{ word: 'lost' }, { word: 'found', start: 2 }] }] } } };
  const s = await open(t, tapeRoutes({ jobs: [row], tapes }));
  const { page } = s;
  await page.waitForSelector('.w');
  await page.click('.w:text-is("lost")');
  await page.click('.miniplay');
  assert.equal(await page.evaluate(() => window.__media.currentTime), 0);
  // no recording behind it: play() is refused, and nothing surfaces
  await page.click('.w:text-is("found")');
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__media.paused), true);
  assert.deepEqual(s.problems, []);
});

test('identify speakers: runs, refreshes, and polling re-renders never restart the recording', async (t) => {
  const row = job({ title: 'Dialog', duration_ms: 20000 });
  const jobs = [row];
  const ws = Array.from({ length: 30 }, (_, i) => ({ word: `w${i}`, start: i * 0.5 }));
  const tapes = { [row.id]: { transcript: { segments: [{ start: 0, words: ws }] } } };
  const routes = tapeRoutes({ jobs, tapes });
  routes[`GET /api/jobs/${row.id}/media`] = { file: toneWav(20), type: 'audio/wav' };
  routes[`POST /api/jobs/${row.id}/speakers/run`] = () => {
    row.status = 'diarizing';
    // ready again, with speakers, after two polls
    setTimeout(() => {
      row.status = 'ready';
      tapes[row.id].transcript.segments[0].speaker = 'SPEAKER_1';
    }, 3000);
    return { body: {} };
  };
  const s = await open(t, routes);
  const { page } = s;
  await page.waitForSelector('[data-diarize]');
  await page.click('.w:text-is("w2")');
  await page.waitForFunction(() => !window.__media.paused && window.__media.currentTime > 1);

  await page.click('[data-diarize]');
  const [run] = await s.host.waitForRequests('POST', `/api/jobs/${row.id}/speakers/run`);
  assert.equal(run.body && JSON.stringify(run.body), '{}');
  assert.equal(run.headers['content-type'], 'application/json');
  await s.host.waitForRequests('GET', '/api/jobs', 2);
  await page.waitForFunction(() => document.querySelector('[data-meta]').textContent.endsWith('diarizing'));
  await page.waitForFunction(() => document.querySelector('.who').textContent === 'SPEAKER_1', null, { timeout: 8000 });
  assert.ok(s.host.requestsTo('GET', `/api/jobs/${row.id}`).length >= 3);

  const media = await page.evaluate(() => ({ paused: window.__media.paused, t: window.__media.currentTime, loads: window.__media.__loads }));
  assert.equal(media.paused, false);
  assert.ok(media.t > 3, `playback went on: ${media.t}`);
  assert.equal(media.loads, 1);
  assert.equal(await page.locator('[data-diarize]').count(), 0);
  assert.deepEqual(s.problems, []);
});

test('a refused identify request refreshes nothing', async (t) => {
  const row = job({ title: 'Refused' });
  const routes = tapeRoutes({ jobs: [row], tapes: { [row.id]: { transcript: { segments: [{ start: 0, text: 'x' }] } } } });
  routes[`POST /api/jobs/${row.id}/speakers/run`] = { status: 409, body: { error: 'busy' } };
  const s = await open(t, routes);
  await s.page.waitForSelector('[data-diarize]');
  await s.page.click('[data-diarize]');
  await s.host.waitForRequests('POST', `/api/jobs/${row.id}/speakers/run`);
  await s.page.waitForTimeout(300);
  assert.equal(s.host.requestsTo('GET', '/api/jobs').length, 1);
  assert.equal(await s.page.locator('[data-diarize]').count(), 1);
  assert.deepEqual(s.problems, []);
});

test('export buttons navigate to the download and leave the desk on screen', async (t) => {
  const row = job({ title: 'Exportable' });
  const routes = tapeRoutes({ jobs: [row] });
  routes[`GET /api/jobs/${row.id}/export/:fmt`] = (req) => ({
    body: `file ${req.params.fmt}`,
    headers: { 'content-type': 'text/plain', 'content-disposition': `attachment; filename="a.${req.params.fmt}"` },
  });
  const s = await open(t, routes);
  const { page } = s;
  await showJob(page, row);
  for (const fmt of ['txt', 'srt', 'json']) {
    const download = page.waitForEvent('download');
    await page.click(`[data-export="${fmt}"]`);
    assert.equal((await download).suggestedFilename(), `a.${fmt}`);
  }
  assert.deepEqual(s.host.requests.filter((r) => r.path.includes('/export/')).map((r) => r.path),
    ['txt', 'srt', 'json'].map((fmt) => `/api/jobs/${row.id}/export/${fmt}`));
  assert.equal(await page.evaluate(() => location.pathname), '/');
  assert.equal(await page.locator('[data-doc]').isVisible(), true);
  assert.deepEqual(s.problems, []);
});

// The scan as written: the last word whose start is at or before t, stopping at the first that
// starts later; -1 for none.
function scanIndex(starts, t) {
  let kept = -1;
  for (let i = 0; i < starts.length; i += 1) {
    if (!(starts[i] <= t)) break;
    kept = i;
  }
  return kept;
}

// 27,000 words over three hours in 1,000 turns; with shuffle, starts jump back now and then.
function longTape(shuffle) {
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const segments = [];
  const starts = [];
  for (let s = 0; s < 1000; s += 1) {
    const words = [];
    for (let w = 0; w < 27; w += 1) {
      const i = s * 27 + w;
      let start = Math.round(i * 0.4 * 100) / 100;
      if (shuffle && random() < 0.1) start = Math.round((start + (random() - 0.6) * 20) * 100) / 100;
      words.push({ word: `w${i}`, start, p: 0.9 });
      starts.push(start);
    }
    segments.push({ start: words[0].start, speaker: `S${s % 3}`, words });
  }
  return { segments, starts };
}

async function highlightAt(page, t) {
  return page.evaluate((time) => {
    const media = window.__media;
    Object.defineProperty(media, 'currentTime', { configurable: true, get: () => time, set() {} });
    media.dispatchEvent(new Event('timeupdate'));
    const marked = [];
    const ws = document.querySelectorAll('[data-body] .w');
    for (let i = 0; i < ws.length; i += 1) if (ws[i].classList.contains('now')) marked.push(i);
    return marked;
  }, t);
}

test('highlight on a 27,000-word tape matches the scan at start, middle and end, sorted or not', async (t) => {
  for (const shuffle of [false, true]) {
    const { segments, starts } = longTape(shuffle);
    const row = job({ title: shuffle ? 'Long, unsorted' : 'Long', duration_ms: 10800000 });
    // laying out 27,000 buttons takes seconds on a loaded machine
    const s = await open(t, tapeRoutes({ jobs: [row], tapes: { [row.id]: { transcript: { segments } } } }), { timeout: 60000 });
    await s.page.waitForFunction(() => document.querySelectorAll('[data-body] .w').length === 27000);
    const last = starts.at(-1);
    const times = [-1, 0, 0.2, 0.4, 5400, 5400.3, 7777.77, last - 0.01, last, last + 50, 1234.5, 0.39, 10000];
    for (let i = 0; i < 40; i += 1) times.push(Math.round(((i * 7919) % 10800) * 100) / 100 + 0.05);
    for (const time of times) {
      const want = scanIndex(starts, time);
      assert.deepEqual(await highlightAt(s.page, time), want < 0 ? [] : [want], `t=${time} shuffle=${shuffle}`);
    }
    if (shuffle) assert.ok(times.some((time) => scanIndex(starts, time) !== starts.filter((x) => x <= time).length - 1), 'the unsorted tape differs from a plain count');
    assert.deepEqual(s.problems, []);
  }
});

test('host texts full of markup show literally in the tape, in attributes too', async (t) => {
  const evil = '<img src=x onerror="window.__hit=1">"&amp;';
  const named = job({ title: `t${evil}`, speakers_error: `e${evil}` });
  const failed = job({ title: 'Failed', status: 'failed', error: `f${evil}` });
  const tapes = {
    [named.id]: {
      confidence: { badge: `b${evil}` },
      transcript: {
        segments: [
          { start: `1${evil}`, speaker: `s${evil}`, words: [{ word: `w${evil}`, start: `2${evil}`, p: 0.5 }] },
          { start: 3, speaker: `s${evil}`, text: `x${evil}` },
        ],
      },
    },
  };
  const s = await open(t, tapeRoutes({ jobs: [named, failed], tapes }));
  const { page } = s;
  await showJob(page, named);
  assert.equal(await page.textContent('[data-badge]'), `b${evil}`);
  assert.deepEqual(await page.$$eval('.who', (els) => els.map((e) => [e.dataset.speaker, e.textContent])), [[`s${evil}`, `s${evil}`], [`s${evil}`, `s${evil}`]]);
  assert.deepEqual(await page.$$eval('.w', (els) => els.map((e) => [e.dataset.t, e.textContent])), [[`2${evil}`, `w${evil}`]]);
  assert.equal(await page.getAttribute('.miniplay', 'data-t'), `1${evil}`);
  assert.deepEqual(await texts(page, '.turn p'), [`w${evil}`, `x${evil}`]);
  assert.equal(await page.textContent('[data-body] > p.none'), `e${evil} Identify speakers`);
  // the chip's label goes into the name field as a value
  await page.click('.who >> nth=0');
  assert.equal(await page.inputValue('[data-assign-name]'), `s${evil}`);
  await showJob(page, failed);
  assert.equal(await page.textContent('[data-body]'), `f${evil}`);
  assert.equal(await page.locator('[data-doc] img').count(), 0);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  assert.deepEqual(s.problems, []);
});
