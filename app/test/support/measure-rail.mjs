// Figures, not a test: how long the rail takes to rebuild over a large library in headless
// Chromium. Run: node app/test/support/measure-rail.mjs [jobs=5000] [rounds=15]
// Each figure is the median over the rounds of performance.now() around the input event that
// rebuilds the nav entries and the cards, once without and once with the layout that follows.

import { launchBrowser, deskSession } from './browser.mjs';
import { signedInRoutes, job } from './desk-fixtures.mjs';

const count = Number(process.argv[2] || 5000);
const rounds = Number(process.argv[3] || 15);
const TOPICS = ['standup', 'quarterly review', 'site walk', 'interview', 'board meeting', 'voice memo', 'podcast take', 'lecture'];
const STATUSES = ['ready', 'ready', 'ready', 'failed', 'queued', 'transcribing'];

const jobs = Array.from({ length: count }, (_, i) =>
  job({
    id: `m${i}`,
    title: `${TOPICS[i % TOPICS.length]} ${i}`,
    kind: i % 3 ? 'audio' : 'video',
    status: STATUSES[i % STATUSES.length],
    preview: i % 4 ? `so the first thing on the list for ${TOPICS[(i * 7) % TOPICS.length]} is the budget` : '',
    error: 'decoder gave up',
    created_at: new Date(Date.now() - (i % 40) * 86400000).toISOString(),
    trashed: i % 17 === 0,
  }),
);

const browser = await launchBrowser();
const s = await deskSession(browser, signedInRoutes({ jobs }), { timeout: 60000 });
await s.page.waitForSelector('.card');

const figures = await s.page.evaluate(({ rounds }) => {
  const q = document.querySelector('[data-q]');
  const list = document.querySelector('[data-list]');
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const type = (value, layout) => {
    q.value = value;
    const t0 = performance.now();
    q.dispatchEvent(new Event('input'));
    if (layout) list.getBoundingClientRect();
    return performance.now() - t0;
  };
  const out = {};
  for (const layout of [false, true]) {
    const full = [];
    const keys = [];
    for (let r = 0; r < rounds; r += 1) {
      full.push(type('', layout));
      for (const value of ['m', 'me', 'mee', 'meet', 'meeti', 'meetin', 'meeting']) keys.push(type(value, layout));
      full.push(type('', layout));
    }
    out[layout ? 'withLayout' : 'script'] = { fullList: median(full), keystroke: median(keys) };
  }
  out.cardsShown = (type('', true), list.children.length);
  return out;
}, { rounds });

console.log(JSON.stringify({ jobs: count, rounds, ...figures }, null, 2));
await s.close();
await browser.close();
