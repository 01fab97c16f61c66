// Boot and the sign-in gate against a fake host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, deskSession, waitForBoot, texts } from '../support/browser.mjs';
import { signedInRoutes, job, NAV_ITEMS } from '../support/desk-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const NOT_SIGNED_IN = { status: 401, body: { error: 'sign in first' } };

async function visible(page, selector) {
  return page.locator(selector).isVisible();
}

test('signed in: the desk shows after the boot calls, in order, each with the JSON header', async (t) => {
  const jobs = [job({ id: 'a1', title: 'Board meeting' })];
  const s = await deskSession(browser, signedInRoutes({ jobs }));
  t.after(s.close);
  await s.page.waitForSelector('.card');
  assert.equal(await visible(s.page, '#desk'), true);
  assert.equal(await visible(s.page, '#gate'), false);
  assert.equal(await visible(s.page, '#settings'), false);
  await s.host.waitForRequests('GET', '/api/jobs/a1');
  // The recording itself is the audio element's business, not a call of the desk's.
  const calls = s.host.requests.filter((r) => !r.path.endsWith('/media'));
  assert.deepEqual(calls.map((r) => `${r.method} ${r.path}`), ['GET /api/me', 'GET /api/desk', 'GET /api/nav', 'GET /api/speakers', 'GET /api/jobs', 'GET /api/jobs/a1']);
  for (const r of calls) assert.equal(r.headers['content-type'], 'application/json');
  assert.deepEqual(await texts(s.page, '.nav-item span:not(.n)'), NAV_ITEMS.map((i) => i.label));
  assert.deepEqual(s.problems, []);
});

test('not signed in: the gate with a fresh form, and nothing else asked', async (t) => {
  const s = await deskSession(browser, { 'GET /api/me': NOT_SIGNED_IN });
  t.after(s.close);
  await waitForBoot(s.page);
  assert.equal(await visible(s.page, '#gate'), true);
  assert.equal(await visible(s.page, '#desk'), false);
  const form = s.page.locator('#gate form#login');
  assert.equal(await form.locator('h1').textContent(), 'Vuvurezidud');
  assert.equal(await form.locator('p.lede').textContent(), 'Local desk. One org.');
  assert.deepEqual(await form.locator('label').allTextContents(), ['Handle', 'Password']);
  const handle = form.locator('input#handle');
  assert.equal(await handle.inputValue(), 'kestrel');
  assert.equal(await handle.getAttribute('name'), 'handle');
  assert.equal(await handle.getAttribute('autocomplete'), 'username');
  const password = form.locator('input#password');
  assert.equal(await password.getAttribute('type'), 'password');
  assert.equal(await password.getAttribute('autocomplete'), 'current-password');
  assert.equal(await password.inputValue(), '');
  assert.equal(await form.locator('p.err[data-err]').textContent(), '');
  assert.equal(await form.locator('button[type=submit]').textContent(), 'Sign in');
  assert.deepEqual(s.host.requests.map((r) => r.path), ['/api/me']);
  assert.deepEqual(s.problems, []);
});

// A label's text is read to the letter: a field's label holds its text and then the field, with
// no blank around the text; a check box comes first, then one blank and the text.
test('settings labels: the text alone before each field, the box and one blank before each check text', async (t) => {
  const s = await deskSession(browser, { 'GET /api/me': NOT_SIGNED_IN });
  t.after(s.close);
  await waitForBoot(s.page);
  const labels = await s.page.$$eval('#settings label', (els) =>
    els.map((l) => ({
      check: l.classList.contains('check'),
      nodes: [...l.childNodes].map((n) => (n.nodeType === Node.TEXT_NODE ? `text:${n.nodeValue}` : `${n.localName}${n.type ? `:${n.type}` : ''}`)),
    })),
  );
  assert.equal(labels.length, 21);
  for (const { check, nodes } of labels) {
    if (check) {
      assert.equal(nodes.length, 2, nodes.join(' | '));
      assert.equal(nodes[0], 'input:checkbox');
      assert.match(nodes[1], /^text: \S(.*\S)?$/);
    } else {
      assert.equal(nodes.length, 2, nodes.join(' | '));
      assert.match(nodes[0], /^text:\S(.*\S)?$/);
      assert.match(nodes[1], /^(input|select|textarea)/);
    }
  }
});

test('optional boot calls fall back; a failed job list sends to the gate', async (t) => {
  const exportsShown = (page) => page.$$eval('[data-export]', (els) => els.filter((e) => !e.hidden).map((e) => e.dataset.export));
  const cases = [
    {
      name: 'desk fails: all three export buttons',
      routes: { 'GET /api/desk': { status: 500, body: { export: { srt: false } } } },
      check: async (page) => assert.deepEqual(await exportsShown(page), ['txt', 'srt', 'json']),
    },
    {
      name: 'desk without export: all three export buttons',
      routes: { 'GET /api/desk': { body: { theme: 'dark' } } },
      check: async (page) => assert.deepEqual(await exportsShown(page), ['txt', 'srt', 'json']),
    },
    {
      name: 'desk export is taken',
      routes: { 'GET /api/desk': { body: { export: { txt: true, srt: false } } } },
      check: async (page) => assert.deepEqual(await exportsShown(page), ['txt', 'json']),
    },
    {
      name: 'nav fails: the four fallback entries',
      routes: { 'GET /api/nav': { drop: true } },
      check: async (page) => {
        assert.deepEqual(await texts(page, '.nav-item span:not(.n)'), ['Transcriptions', 'Voice memos', 'Video', 'Trash']);
        const filters = await page.$$eval('.nav-item', (els) => els.map((e) => e.dataset.filter));
        assert.deepEqual(filters, ['all', 'audio', 'video', 'trash']);
      },
    },
    {
      name: 'nav without items: an empty column, the default heading',
      routes: { 'GET /api/nav': { body: {} } },
      check: async (page) => {
        assert.equal(await page.locator('.nav-item').count(), 0);
        assert.equal(await page.locator('.rail-head h1').textContent(), 'Transcriptions');
      },
    },
    {
      name: 'speakers fail: the name boxes stay empty',
      routes: { 'GET /api/speakers': { status: 503, body: { error: 'busy' } } },
      check: async (page) => {
        assert.equal(await page.locator('#namebook option').count(), 0);
        assert.equal(await page.locator('[data-generics] button').count(), 0);
        assert.equal(await page.locator('.card').count(), 1);
      },
    },
    {
      name: 'job list fails: the gate, the desk hidden again',
      routes: { 'GET /api/jobs': { status: 500, body: { error: 'db down' } } },
      gate: true,
    },
    {
      name: 'job list unreadable: counts as an empty list',
      routes: { 'GET /api/jobs': { body: 'not json' } },
      check: async (page) => assert.equal(await page.locator('.rail-empty').textContent(), 'No transcriptions yet.'),
    },
  ];
  const s = await deskSession(browser, {});
  t.after(s.close);
  for (const c of cases) {
    await t.test(c.name, async () => {
      s.host.reset({ ...signedInRoutes({ jobs: [job({ id: 'x1' })] }), ...c.routes });
      await s.page.goto(`${s.host.url}/`);
      await waitForBoot(s.page);
      if (c.gate) {
        await s.page.waitForSelector('#gate form');
        assert.equal(await visible(s.page, '#desk'), false);
        assert.equal(await s.page.locator('[data-err]').textContent(), '');
      } else {
        await s.page.waitForFunction(() => document.querySelector('[data-list]').children.length > 0);
        assert.equal(await visible(s.page, '#gate'), false);
        await c.check(s.page);
      }
    });
  }
  assert.deepEqual(s.problems, []);
});

test('speaker book: distinct names in the namebook, one button per generic label', async (t) => {
  const speakers = {
    generics: ['Speaker A', 'Crowd'],
    prints: [{ name: 'Ada' }, { name: 'Bo' }],
    book: [{ name: 'Bo' }, { name: 'Cy' }, { name: 'Ada' }],
  };
  const s = await deskSession(browser, signedInRoutes({ speakers }));
  t.after(s.close);
  await s.page.waitForSelector('.rail-empty');
  const options = await s.page.$$eval('#namebook option', (els) => els.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [['Ada', ''], ['Bo', ''], ['Cy', '']]);
  const buttons = await s.page.$$eval('[data-generics] button', (els) => els.map((b) => [b.type, b.dataset.g, b.textContent]));
  assert.deepEqual(buttons, [['button', 'Speaker A', 'Speaker A'], ['button', 'Crowd', 'Crowd']]);
});

test('sign-in failure shows the host error, else the status text, else the network error; typed values stay', async (t) => {
  const cases = [
    { reply: { status: 401, body: { error: 'wrong password' } }, message: 'wrong password' },
    { reply: { status: 403, statusText: 'Go Away', body: {} }, message: 'Go Away' },
    { reply: { status: 500, statusText: 'Broken', body: '<html>oops</html>' }, message: 'Broken' },
    { reply: { drop: true }, message: 'Failed to fetch' },
  ];
  const routes = { 'GET /api/me': NOT_SIGNED_IN, 'POST /api/login': cases.map((c) => c.reply) };
  const s = await deskSession(browser, routes);
  t.after(s.close);
  await s.page.waitForSelector('#gate form');
  await s.page.fill('#handle', ' heron ');
  await s.page.fill('#password', 'pa ss');
  for (const c of cases) {
    await s.page.click('#login button');
    await s.page.waitForFunction((m) => document.querySelector('[data-err]').textContent === m, c.message);
    assert.equal(await s.page.inputValue('#handle'), ' heron ');
    assert.equal(await s.page.inputValue('#password'), 'pa ss');
  }
  const logins = s.host.requestsTo('POST', '/api/login');
  assert.ok(logins.length >= 4, 'one request per click; a cut connection may be retried');
  assert.deepEqual(logins[0].body, { handle: ' heron ', password: 'pa ss' });
  assert.equal(logins[0].headers['content-type'], 'application/json');
  assert.equal(await s.page.locator('#desk').isVisible(), false);
});

test('host down at load: the gate; signing in shows the network error', async (t) => {
  const s = await deskSession(browser, { 'GET /api/me': { drop: true }, 'POST /api/login': { drop: true } });
  t.after(s.close);
  await s.page.waitForSelector('#gate form');
  await s.page.fill('#password', 'secret-1');
  await s.page.click('#login button');
  await s.page.waitForFunction(() => document.querySelector('[data-err]').textContent !== '');
  assert.equal(await s.page.textContent('[data-err]'), 'Failed to fetch');
});

test('a sign-in that succeeds boots the desk; listeners are still bound only once', async (t) => {
  const jobs = [job({ id: 'k1' })];
  const routes = {
    ...signedInRoutes({ jobs }),
    'GET /api/me': [NOT_SIGNED_IN, { body: { handle: 'kestrel', role: 'owner' } }],
    'POST /api/login': { body: { ok: true } },
    'POST /api/jobs': { body: { id: 'k1' } },
  };
  const s = await deskSession(browser, routes);
  t.after(s.close);
  await s.page.waitForSelector('#gate form');
  await s.page.fill('#password', 'correct horse');
  await s.page.click('#login button');
  await s.page.waitForSelector('.card');
  assert.equal(await s.page.locator('#gate').isVisible(), false);
  assert.equal(await s.page.locator('#gate form#login').count(), 1, 'the form stays in the page, hidden');
  assert.deepEqual(s.host.requestsTo('POST', '/api/login')[0].body, { handle: 'kestrel', password: 'correct horse' });

  await s.page.setInputFiles('[data-file]', { name: 'memo.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF') });
  await s.host.waitForRequests('GET', '/api/jobs', 2);
  assert.equal(s.host.requestsTo('POST', '/api/jobs').length, 1);
  await s.page.click('[data-collapse]');
  assert.equal(await s.page.evaluate(() => document.getElementById('desk').classList.contains('nav-open')), true);
  assert.deepEqual(s.problems, []);
});

test('a sign-in whose boot then fails gives a fresh gate without a message', async (t) => {
  const routes = { 'GET /api/me': NOT_SIGNED_IN, 'POST /api/login': { body: {} } };
  const s = await deskSession(browser, routes);
  t.after(s.close);
  await s.page.waitForSelector('#gate form');
  await s.page.fill('#handle', 'heron');
  await s.page.fill('#password', 'x');
  await s.page.click('#login button');
  await s.page.waitForFunction(() => document.querySelector('#handle').value === 'kestrel');
  assert.equal(await s.page.inputValue('#password'), '');
  assert.equal(await s.page.textContent('[data-err]'), '');
  assert.equal(s.host.requestsTo('GET', '/api/me').length, 2);
});
