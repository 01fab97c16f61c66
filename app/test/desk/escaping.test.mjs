// Texts from the host or the user, full of markup, show literally and run nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, deskSession } from '../support/browser.mjs';
import { signedInRoutes, job } from '../support/desk-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const IMG = '<img src=x onerror="window.__pwned=1">';
const BREAKOUT = '"><svg onload=window.__pwned=2>';
const TITLE = `${IMG} & "quoted" 'single' &amp; done`;
const PREVIEW = `<b>bold</b> ${BREAKOUT}`;
const ERROR = '<script>window.__pwned=3</script>';
const LABEL = `${IMG}<i>label</i>`;
const FILTER = 'x" data-evil="1" onclick="window.__pwned=4';
const NAME = `${BREAKOUT}&lt;`;

// Elements that only injected markup could have made, and the nav icons (one drawing per entry).
const injected = (page) => page.evaluate(() => ({
  tags: document.querySelectorAll('#desk :is(img, b, i, script), .cards svg, [data-evil]').length,
  navIcons: document.querySelectorAll('.nav-items svg').length,
}));

test('job texts, nav labels and filters, and speaker names show literally', async (t) => {
  const jobs = [
    job({ id: 'e1', title: TITLE, preview: PREVIEW }),
    job({ id: 'e2', title: 'plain', status: 'failed', error: ERROR }),
  ];
  const nav = [{ id: 'n', label: LABEL, filter: 'all', icon: IMG }, { id: 'f', label: 'Evil filter', filter: FILTER, icon: 'list' }];
  const speakers = { generics: [NAME], prints: [{ name: NAME }], book: [{ name: IMG }] };
  const s = await deskSession(browser, signedInRoutes({ jobs, nav, speakers }));
  t.after(s.close);
  await s.page.waitForSelector('.card');
  await s.page.click('[data-collapse]');

  assert.deepEqual(await s.page.locator('.card h3').allTextContents(), [TITLE, 'plain']);
  assert.deepEqual(await s.page.locator('.card .snip').allTextContents(), [PREVIEW, ERROR]);
  assert.equal(await s.page.textContent('.rail-head h1'), LABEL);
  assert.deepEqual(await s.page.locator('.nav-item span:not(.n)').allTextContents(), [LABEL, 'Evil filter']);
  assert.equal(await s.page.textContent('[data-title]'), TITLE);
  const attrs = await s.page.evaluate(() => ({
    filters: [...document.querySelectorAll('.nav-item')].map((b) => b.getAttribute('data-filter')),
    options: [...document.querySelectorAll('#namebook option')].map((o) => o.value),
    generics: [...document.querySelectorAll('[data-generics] button')].map((b) => [b.dataset.g, b.textContent]),
  }));
  assert.deepEqual(attrs, { filters: ['all', FILTER], options: [NAME, IMG], generics: [[NAME, NAME]] });

  // The odd filter is set verbatim: an unknown filter lists the jobs not trashed.
  await s.page.click('.nav-item >> text=Evil filter');
  assert.equal(await s.page.locator('.card').count(), 2);
  assert.deepEqual(await injected(s.page), { tags: 0, navIcons: 2 });
  assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(s.problems, []);
});

test('a sign-in error full of markup shows as text', async (t) => {
  const message = `${IMG} & "nope" <b>bold</b>`;
  const s = await deskSession(browser, { 'GET /api/me': { status: 401, body: {} }, 'POST /api/login': { status: 401, body: { error: message } } });
  t.after(s.close);
  await s.page.waitForSelector('#gate form');
  await s.page.click('#login button');
  await s.page.waitForFunction(() => document.querySelector('[data-err]').textContent !== '');
  assert.equal(await s.page.textContent('[data-err]'), message);
  assert.equal(await s.page.locator('[data-err] *').count(), 0);
  assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(s.problems, []);
});
