// The library rail: filters, counts, search, cards, selection, polling, adding, trash and restore.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, deskSession, texts } from '../support/browser.mjs';
import { signedInRoutes, job, NAV_ITEMS } from '../support/desk-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const NAV_WITH_ODD = [...NAV_ITEMS, { id: 'odd', label: 'Odd', filter: 'weird', icon: 'star' }];

const cardIds = (page) => page.$$eval('.card', (els) => els.map((e) => e.dataset.id));
const selectedId = (page) => page.$$eval('.card.on', (els) => els.map((e) => e.dataset.id));
const railText = (page) => page.textContent('[data-list]');

// The navigation column shows only while the desk has "nav-open".
async function chooseFilter(page, filter) {
  if (!(await page.locator('.nav').isVisible())) await page.click('[data-collapse]');
  await page.click(`.nav-item[data-filter="${filter}"] >> nth=0`);
}

async function open(t, routes, opts) {
  const s = await deskSession(browser, routes, opts);
  t.after(s.close);
  await s.page.waitForFunction(() => document.querySelector('[data-list]').children.length > 0);
  return s;
}

test('empty states under each filter', async (t) => {
  const s = await open(t, signedInRoutes({ jobs: [], nav: NAV_WITH_ODD }));
  for (const [filter, text] of [['all', 'No transcriptions yet.'], ['audio', 'No transcriptions yet.'], ['video', 'No transcriptions yet.'], ['weird', 'No transcriptions yet.'], ['trash', 'Trash bin is empty']]) {
    await chooseFilter(s.page, filter);
    assert.equal(await railText(s.page), text, filter);
  }
  assert.equal(await s.page.getAttribute('.rail-empty', 'class'), 'rail-empty bin');
  assert.equal(await s.page.locator('[data-doc]').isVisible(), false);
  assert.equal(await s.page.locator('[data-empty]').isVisible(), true);
  assert.equal(await s.page.evaluate(() => location.href), `${s.host.url}/`);

  const trashed = [job({ trashed: true }), job({ trashed: true, kind: 'video' })];
  s.host.reset(signedInRoutes({ jobs: trashed }));
  await s.page.reload();
  await s.page.waitForSelector('.rail-empty');
  assert.equal(await s.page.getAttribute('.rail-empty', 'class'), 'rail-empty');
  assert.equal(await railText(s.page), 'No matches.');
  await chooseFilter(s.page, 'trash');
  assert.deepEqual(await cardIds(s.page), trashed.map((j) => j.id));
});

test('counts and lists per filter, unknown filters and icons, the heading follows the entry', async (t) => {
  const jobs = [
    job({ id: 'a1', kind: 'audio' }),
    job({ id: 'a2', kind: 'audio', trashed: true }),
    job({ id: 'v1', kind: 'video' }),
    job({ id: 'v2', kind: 'video', trashed: true }),
    job({ id: 'p1', kind: 'podcast' }),
  ];
  const nav = [...NAV_WITH_ODD, { id: 'dup', label: '', filter: 'audio', icon: 'mic' }];
  const s = await open(t, signedInRoutes({ jobs, nav }));
  const entries = await s.page.$$eval('.nav-item', (els) => els.map((e) => [e.type, e.dataset.filter, e.children[1].textContent, e.querySelector('.n').textContent]));
  assert.deepEqual(entries, [
    ['button', 'all', 'Transcriptions', '3'],
    ['button', 'audio', 'Voice memos', '1'],
    ['button', 'video', 'Video', '1'],
    ['button', 'trash', 'Trash', '2'],
    ['button', 'weird', 'Odd', '0'],
    ['button', 'audio', '', '1'],
  ]);
  const icons = await s.page.$$eval('.nav-item svg', (els) => els.map((e) => e.outerHTML));
  assert.equal(icons[4], icons[0], 'an unknown icon draws the list');
  assert.equal(new Set(icons.slice(0, 4)).size, 4);

  const expected = { all: ['a1', 'v1', 'p1'], audio: ['a1'], video: ['v1'], trash: ['a2', 'v2'], weird: ['a1', 'v1', 'p1'] };
  const headings = { all: 'Transcriptions', audio: 'Voice memos', video: 'Video', trash: 'Trash', weird: 'Odd' };
  for (const [filter, ids] of Object.entries(expected)) {
    await chooseFilter(s.page, filter);
    assert.deepEqual(await cardIds(s.page), ids, filter);
    assert.equal(await s.page.textContent('.rail-head h1'), headings[filter]);
    const on = await s.page.$$eval('.nav-item.on', (els) => els.map((e) => e.dataset.filter));
    assert.deepEqual(on, filter === 'audio' ? ['audio', 'audio'] : [filter], 'every entry of the active filter is marked');
  }
  // The selection does not follow the filter.
  assert.equal(await s.page.evaluate(() => location.hash), '#a1');
  assert.equal(await s.page.locator('[data-doc]').isVisible(), true);
});

test('an entry with an empty label leaves the heading at its default', async (t) => {
  const nav = [{ id: 'x', label: '', filter: 'all', icon: 'list' }];
  const s = await open(t, signedInRoutes({ jobs: [job()], nav }));
  assert.equal(await s.page.textContent('.rail-head h1'), 'Transcriptions');
});

test('search: title and preview only, case and surrounding blanks ignored, under trash too', async (t) => {
  const jobs = [
    job({ id: 's1', title: 'Quarterly Review', preview: 'numbers went up' }),
    job({ id: 's2', title: 'Standup', preview: 'the REVIEW is late' }),
    job({ id: 's3', title: 'Interview', status: 'failed', error: 'review failed' }),
    job({ id: 's4', title: 'Old review', trashed: true }),
    job({ id: 's5', title: 'Transcribing now', status: 'transcribing' }),
  ];
  const s = await open(t, signedInRoutes({ jobs }));
  await s.host.waitForRequests('GET', '/api/jobs/s1');
  // Calls of the desk's own; the audio element fetches the recording on its own schedule.
  const calls = () => s.host.requests.filter((r) => !r.path.endsWith('/media')).length;
  const asked = calls();
  const cases = [
    ['all', '', ['s1', 's2', 's3', 's5']],
    ['all', '  REVIEW ', ['s1', 's2']],
    ['all', 'numbers WENT', ['s1']],
    ['all', 'failed', []],
    ['all', 'transcribing…', []],
    ['all', '   ', ['s1', 's2', 's3', 's5']],
    ['trash', 'review', ['s4']],
    ['trash', 'standup', []],
  ];
  for (const [filter, q, ids] of cases) {
    await chooseFilter(s.page, filter);
    await s.page.fill('[data-q]', q);
    assert.deepEqual(await cardIds(s.page), ids, `${filter} "${q}"`);
  }
  assert.equal(calls(), asked, 'the search asks the host nothing');
  await chooseFilter(s.page, 'all');
  await s.page.fill('[data-q]', 'nothing like it');
  assert.equal(await railText(s.page), 'No matches.');
});

test('cards: title, snippet, day, length and action', async (t) => {
  const jobs = [
    job({ id: 'c1', title: 'With preview', preview: 'hello there', error: 'ignored', duration_ms: 75900 }),
    job({ id: 'c2', title: 'Failed', status: 'failed', preview: '', error: 'ffmpeg could not read it', duration_ms: null }),
    job({ id: 'c3', title: 'Failed quietly', status: 'failed' }),
    job({ id: 'c4', title: 'Ready', status: 'ready', duration_ms: undefined }),
    job({ id: 'c5', title: 'Queued', status: 'queued' }),
    job({ id: 'c6', title: 'Ingesting', status: 'ingesting' }),
    job({ id: 'c7', title: 'Transcribing', status: 'transcribing' }),
    job({ id: 'c8', title: 'Diarizing', status: 'diarizing' }),
    job({ id: 'c9', title: 'Odd status', status: 'paused', created_at: 'not a date' }),
  ];
  const s = await open(t, signedInRoutes({ jobs }));
  const cards = await s.page.$$eval('.card', (els) =>
    els.map((e) => ({
      type: e.type,
      title: e.querySelector('h3').textContent,
      snip: e.querySelector('p.snip') ? e.querySelector('p.snip').textContent : null,
      foot: [...e.querySelectorAll('.foot > span')].map((f) => f.textContent),
      act: [e.querySelector('.gone').dataset.act, e.querySelector('.gone').dataset.id],
      on: e.classList.contains('on'),
    })),
  );
  assert.deepEqual(cards.map((c) => c.snip), [
    'hello there', 'ffmpeg could not read it', 'Failed', null, 'Queued.', 'Ingesting…', 'Transcribing…', 'Identifying speakers…', null,
  ]);
  assert.deepEqual(cards[0].foot, ['Today', '1:15', 'Trash']);
  assert.deepEqual(cards[1].foot, ['Today', '', 'Trash']);
  assert.deepEqual(cards[3].foot, ['Today', '', 'Trash']);
  assert.deepEqual(cards[8].foot, ['', '1:05', 'Trash']);
  assert.deepEqual(cards[0].act, ['trash', 'c1']);
  assert.deepEqual(cards.map((c) => c.on), [true, false, false, false, false, false, false, false, false]);
  assert.equal(cards[0].type, 'button');

  await chooseFilter(s.page, 'trash');
  s.host.reset(signedInRoutes({ jobs: [job({ id: 'r1', trashed: true })] }));
  await s.page.reload();
  await s.page.waitForSelector('.rail-empty');
  await chooseFilter(s.page, 'trash');
  assert.deepEqual(await texts(s.page, '.card .gone'), ['Restore']);
  assert.equal(await s.page.getAttribute('.card .gone', 'data-act'), 'restore');
});

test('selection: from the fragment, else the first job even when trashed and hidden; never a history entry', async (t) => {
  const jobs = [job({ id: 'f0', title: 'In the bin', trashed: true }), job({ id: 'f1', title: 'One' }), job({ id: 'f2', title: 'Two' })];
  const s = await open(t, signedInRoutes({ jobs }), { hash: 'f2' });
  assert.deepEqual(await selectedId(s.page), ['f2']);
  assert.equal(await s.page.textContent('[data-title]'), 'Two');

  for (const [hash, id, title] of [['nope', 'f0', 'In the bin'], ['', 'f0', 'In the bin']]) {
    await s.page.goto(`${s.host.url}/${hash ? `#${hash}` : ''}`);
    await s.page.reload();
    await s.page.waitForSelector('.card');
    assert.equal(await s.page.evaluate(() => location.hash), `#${id}`);
    assert.deepEqual(await selectedId(s.page), [], 'the selected card is hidden by the filter');
    assert.equal(await s.page.textContent('[data-title]'), title);
    assert.equal(await s.page.locator('[data-doc]').isVisible(), true);
  }

  const before = await s.page.evaluate(() => history.length);
  await s.page.click('.card[data-id="f1"]');
  await s.page.click('.card[data-id="f2"]');
  assert.equal(await s.page.evaluate(() => location.hash), '#f2');
  assert.deepEqual(await selectedId(s.page), ['f2']);
  assert.equal(await s.page.evaluate(() => history.length), before);

  const loads = s.host.requestsTo('GET', '/api/jobs/f2').length;
  await s.page.click('.card[data-id="f2"]');
  await s.host.waitForRequests('GET', '/api/jobs/f2', loads + 1);
});

test('an empty list selects nothing and drops the fragment', async (t) => {
  const s = await open(t, signedInRoutes({ jobs: [] }), { hash: 'gone?' });
  await s.page.waitForFunction(() => location.hash === '');
  assert.equal(await s.page.evaluate(() => location.pathname + location.search + location.hash), '/');
  assert.equal(await s.page.locator('[data-empty]').isVisible(), true);
  assert.equal(await s.page.evaluate(() => document.getElementById('desk').classList.contains('show-tape')), false);
});

test('trash keeps the selection, restore selects; the action click never selects the card', async (t) => {
  const jobs = [job({ id: 't1', title: 'First' }), job({ id: 't2', title: 'Second' }), job({ id: 't3', title: 'Third' })];
  const move = (trashed) => (req) => {
    jobs.find((j) => j.id === req.params.id).trashed = trashed;
    return { body: { ok: true } };
  };
  const routes = { ...signedInRoutes({ jobs }), 'POST /api/jobs/:id/trash': move(true), 'POST /api/jobs/:id/restore': move(false) };
  const s = await open(t, routes, { hash: 't2' });

  // Trash a card that is not selected: its action does not select it.
  await s.page.hover('.card[data-id="t3"]');
  await s.page.click('.card[data-id="t3"] .gone');
  await s.page.waitForFunction(() => !document.querySelector('.card[data-id="t3"]'));
  assert.equal(await s.page.evaluate(() => location.hash), '#t2');

  // Trash the selected one: it stays selected, its card leaves, its tape stays.
  await s.page.hover('.card[data-id="t2"]');
  await s.page.click('.card[data-id="t2"] .gone');
  await s.page.waitForFunction(() => !document.querySelector('.card[data-id="t2"]'));
  assert.equal(await s.page.evaluate(() => location.hash), '#t2');
  assert.equal(await s.page.textContent('[data-title]'), 'Second');
  const trashCalls = s.host.requests.filter((r) => r.path.endsWith('/trash'));
  assert.deepEqual(trashCalls.map((r) => [r.path, r.body, r.headers['content-type']]), [
    ['/api/jobs/t3/trash', {}, 'application/json'],
    ['/api/jobs/t2/trash', {}, 'application/json'],
  ]);

  // Restore from the trash selects the restored job.
  await chooseFilter(s.page, 'trash');
  await s.page.hover('.card[data-id="t3"]');
  await s.page.click('.card[data-id="t3"] .gone');
  await s.page.waitForFunction(() => location.hash === '#t3');
  assert.deepEqual(await cardIds(s.page), ['t2']);
  assert.equal(await s.page.textContent('[data-title]'), 'Third');
  assert.deepEqual(s.problems, []);
});

test('a refused trash changes nothing and shows nothing', async (t) => {
  const jobs = [job({ id: 'n1' }), job({ id: 'n2' })];
  const routes = { ...signedInRoutes({ jobs }), 'POST /api/jobs/:id/trash': { status: 409, body: { error: 'busy' } } };
  const s = await open(t, routes);
  await s.page.hover('.card[data-id="n2"]');
  await s.page.click('.card[data-id="n2"] .gone');
  await s.host.waitForRequests('POST', '/api/jobs/n2/trash');
  await s.page.waitForTimeout(100);
  assert.deepEqual(await cardIds(s.page), ['n1', 'n2']);
  assert.equal(await s.page.evaluate(() => location.hash), '#n1');
  assert.equal(s.host.requestsTo('GET', '/api/jobs').length, 1);
});

test('polling: every 2000 ms while the selected job works, through each state, stopping at ready', async (t) => {
  const steps = ['queued', 'ingesting', 'transcribing', 'diarizing', 'ready'];
  const jobs = [job({ id: 'p1', status: 'queued', preview: undefined }), job({ id: 'p2', status: 'transcribing' })];
  const tapes = steps.map((status) => ({ body: { id: 'p1', status } }));
  // The first answer is the load that selecting starts; each tick takes the next.
  const routes = { ...signedInRoutes({ jobs }), 'GET /api/jobs/p1': [{ body: { id: 'p1', status: 'queued' } }, ...tapes] };
  const start = new Date('2025-06-02T10:00:00Z');
  const s = await open(t, routes, {
    before: async (page) => {
      await page.clock.install({ time: start });
      await page.clock.pauseAt(new Date(start.getTime() + 1000));
    },
  });
  const loads = () => s.host.requestsTo('GET', '/api/jobs/p1').length;
  const snips = { queued: 'Queued.', ingesting: 'Ingesting…', transcribing: 'Transcribing…', diarizing: 'Identifying speakers…', ready: '' };
  await s.host.waitForRequests('GET', '/api/jobs/p1', 1);
  for (const [i, status] of steps.entries()) {
    await s.page.clock.runFor(1999);
    await s.page.waitForTimeout(50);
    assert.equal(loads(), i + 1, `no load before 2000 ms (tick ${i})`);
    await s.page.clock.runFor(1);
    await s.host.waitForRequests('GET', '/api/jobs/p1', i + 2);
    await s.page.waitForFunction((want) => (document.querySelector('.card[data-id="p1"] .snip')?.textContent ?? '') === want, snips[status]);
  }
  // Ready now: further ticks load nothing, and the other working job was never polled.
  await s.page.clock.runFor(10000);
  await s.page.waitForTimeout(100);
  assert.equal(loads(), steps.length + 1);
  assert.equal(s.host.requestsTo('GET', '/api/jobs/p2').length, 0);
  assert.equal(await s.page.locator('.card[data-id="p1"] .snip').count(), 0);
});

test('a tape answer merges into its row; a late answer for a job left behind only updates that row', async (t) => {
  const jobs = [job({ id: 'm1', title: 'Slow', preview: 'kept from the row', status: 'transcribing' }), job({ id: 'm2', title: 'Fast' })];
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const routes = {
    ...signedInRoutes({ jobs }),
    'GET /api/jobs/m1': [
      { body: { id: 'm1', status: 'transcribing' } },
      async () => { await held; return { body: { id: 'm1', status: 'ready', title: 'Slow, renamed' } }; },
    ],
  };
  const s = await open(t, routes, { hash: 'm1' });
  await s.page.click('.card[data-id="m1"]');
  await s.host.waitForRequests('GET', '/api/jobs/m1', 2);
  await s.page.click('.card[data-id="m2"]');
  await s.host.waitForRequests('GET', '/api/jobs/m2', 1);
  release();
  await s.page.waitForFunction(() => document.querySelector('.card[data-id="m1"] h3').textContent === 'Slow, renamed');
  assert.equal(await s.page.textContent('.card[data-id="m1"] .snip'), 'kept from the row');
  assert.equal(await s.page.evaluate(() => location.hash), '#m2');
  assert.equal(await s.page.textContent('[data-title]'), 'Fast');
  assert.deepEqual(await selectedId(s.page), ['m2']);
});

test('adding: the picker opens, the same file chosen twice uploads twice, each new job is selected', async (t) => {
  const jobs = [job({ id: 'u0' })];
  let n = 0;
  const routes = {
    ...signedInRoutes({ jobs }),
    'POST /api/jobs': () => {
      n += 1;
      const row = job({ id: `new${n}`, title: `Upload ${n}`, status: 'queued' });
      jobs.unshift(row);
      return { body: row };
    },
  };
  const s = await open(t, routes);
  const file = { name: 'interview.mp3', mimeType: 'audio/mpeg', buffer: Buffer.alloc(2048, 7) };
  for (const expected of ['new1', 'new2']) {
    const [chooser] = await Promise.all([s.page.waitForEvent('filechooser'), s.page.click('[data-add]')]);
    assert.equal(chooser.isMultiple(), false);
    await chooser.setFiles(file);
    await s.page.waitForFunction((id) => location.hash === `#${id}`, expected);
    assert.equal(await s.page.inputValue('[data-file]'), '', 'the input is cleared so the same file can come again');
    assert.deepEqual(await selectedId(s.page), [expected]);
  }
  const uploads = s.host.requestsTo('POST', '/api/jobs');
  assert.equal(uploads.length, 2);
  for (const u of uploads) {
    assert.match(u.headers['content-type'], /^multipart\/form-data; boundary=/);
    assert.deepEqual(u.body.files, [{ field: 'file', filename: 'interview.mp3', type: 'audio/mpeg', size: 2048 }]);
  }
  assert.equal(await s.page.getAttribute('[data-file]', 'accept'), 'audio/*,video/*,.mp3,.m4a,.wav,.mp4,.mov,.m4v');
});

test('a refused upload reports nothing and leaves the list', async (t) => {
  const routes = { ...signedInRoutes({ jobs: [job({ id: 'q1' })] }), 'POST /api/jobs': { status: 413, body: { error: 'too large' } } };
  const s = await open(t, routes);
  await s.page.setInputFiles('[data-file]', { name: 'big.wav', mimeType: 'audio/wav', buffer: Buffer.alloc(10) });
  await s.host.waitForRequests('POST', '/api/jobs');
  await s.page.waitForTimeout(100);
  assert.deepEqual(await cardIds(s.page), ['q1']);
  assert.equal(s.host.requestsTo('GET', '/api/jobs').length, 1);
  assert.deepEqual(s.problems, []);
});

test('collapse toggles the navigation; back leaves the tape', async (t) => {
  const s = await open(t, signedInRoutes({ jobs: [job()] }), { viewport: { width: 700, height: 800 } });
  const classes = () => s.page.evaluate(() => [...document.getElementById('desk').classList].sort().join(' '));
  assert.equal(await classes(), 'show-tape');
  await s.page.click('[data-back]');
  assert.equal(await classes(), '');
  await s.page.click('[data-collapse]');
  assert.equal(await classes(), 'nav-open');
  await s.page.click('.nav-item[data-filter="audio"]');
  await s.page.evaluate(() => document.querySelector('[data-collapse]').click());
  assert.equal(await classes(), '');
});
