// The formatting helpers, seen where the desk shows them, under a fixed clock, zone and locale.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, deskSession } from '../support/browser.mjs';
import { signedInRoutes, job } from '../support/desk-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

// Monday 31 March 2025, noon in Berlin, the day after the switch to summer time.
const NOW = new Date('2025-03-31T12:00:00+02:00');
const ZONE = 'Europe/Berlin';

// created_at, then the card's day in en-US and in de-DE.
const DAYS = [
  ['2025-03-31T00:05:00+02:00', 'Today', 'Today'],
  ['2025-03-30T22:30:00Z', 'Today', 'Today'], // already the 31st in Berlin
  ['2025-03-30T23:59:00+02:00', 'Yesterday', 'Yesterday'],
  ['2025-03-30T01:30:00+01:00', 'Yesterday', 'Yesterday'], // before the clocks moved
  ['2025-03-26T10:00:00+01:00', 'Wednesday', 'Mittwoch'], // five days back
  ['2025-03-25T23:00:00+01:00', 'Tuesday', 'Dienstag'], // six days back
  ['2025-03-24T10:00:00+01:00', 'Mar 24', '24. März'], // seven days back
  ['2024-12-25T10:00:00Z', 'Dec 25', '25. Dez.'], // another year: no year shown
  ['2025-04-01T09:00:00+02:00', 'Tuesday', 'Dienstag'], // tomorrow
  ['2025-04-30T09:00:00+02:00', 'Wednesday', 'Mittwoch'], // any day ahead
  ['not a date', '', ''],
];

async function cardFeet(locale) {
  const jobs = DAYS.map(([created_at], i) => job({ id: `d${i}`, created_at }));
  const s = await deskSession(browser, signedInRoutes({ jobs }), {
    locale,
    timezoneId: ZONE,
    before: (page) => page.clock.setFixedTime(NOW),
  });
  try {
    await s.page.waitForSelector('.card');
    return await s.page.$$eval('.card .foot > span:first-child', (els) => els.map((e) => e.textContent));
  } finally {
    await s.close();
  }
}

test('relativeDay counts local calendar days, across a clock change, in the user locale', async () => {
  assert.deepEqual(await cardFeet('en-US'), DAYS.map((d) => d[1]));
  assert.deepEqual(await cardFeet('de-DE'), DAYS.map((d) => d[2]));
});

test('fmtClock and escapeHtml, through the cards', async (t) => {
  const lengths = [
    [0, '0:00'],
    [-5000, '0:00'],
    [59990, '0:59'],
    [75900, '1:15'],
    [3600000, '60:00'],
    [3725000, '62:05'],
    ['soon', '—'],
    [null, ''],
  ];
  const titles = [
    ['a<b & c', 'a&lt;b &amp; c'],
    ['say "hi" > bye', 'say "hi" &gt; bye'],
    ['&amp; stays', '&amp;amp; stays'],
    [null, 'null'],
  ];
  const jobs = [
    ...lengths.map(([duration_ms], i) => job({ id: `l${i}`, duration_ms })),
    ...titles.map(([title], i) => job({ id: `t${i}`, title })),
  ];
  const nav = [{ id: 'q', label: 'say "hi"', filter: 'all" x="y', icon: 'list' }];
  const s = await deskSession(browser, signedInRoutes({ jobs, nav }));
  t.after(s.close);
  await s.page.waitForSelector('.card');
  const seen = await s.page.$$eval('.card', (els) => els.map((e) => [e.querySelector('.foot > span:nth-child(2)').textContent, e.querySelector('h3').innerHTML, e.querySelector('h3').textContent]));
  assert.deepEqual(seen.slice(0, lengths.length).map((c) => c[0]), lengths.map((l) => l[1]));
  assert.deepEqual(seen.slice(lengths.length).map((c) => c[1]), titles.map((c) => c[1]));
  assert.deepEqual(seen.slice(lengths.length).map((c) => c[2]), titles.map((c) => String(c[0])));
  const nav0 = await s.page.$eval('.nav-item', (e) => [e.getAttribute('data-filter'), e.hasAttribute('x'), e.children[1].textContent]);
  assert.deepEqual(nav0, ['all" x="y', false, 'say "hi"']);
});

test('fmtWhen in the tape meta line, and fmtClock of a missing time', async (t) => {
  const jobs = [job({ id: 'w1', created_at: '2025-03-26T09:00:00Z', duration_ms: 75900 }), job({ id: 'w2', created_at: 'garbage', duration_ms: null })];
  const routes = {
    ...signedInRoutes({ jobs }),
    'GET /api/jobs/w1': { body: { id: 'w1', status: 'ready', transcript: { segments: [{ text: 'no start here' }] } } },
  };
  const s = await deskSession(browser, routes, { locale: 'en-US', timezoneId: ZONE, hash: 'w1' });
  t.after(s.close);
  await s.page.waitForSelector('.turn');
  const meta = (await s.page.textContent('[data-meta]')).replace(/\s/g, ' ');
  assert.equal(meta, 'Mar 26, 2025, 10:00 AM · 1:15 · ready');
  assert.equal(await s.page.textContent('.turn .t'), '▶—');
  await s.page.click('.card[data-id="w2"]');
  await s.page.waitForFunction(() => document.querySelector('[data-meta]').textContent.startsWith(' · '));
  assert.equal(await s.page.textContent('[data-meta]'), ' · ready');
});
