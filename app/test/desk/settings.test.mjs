// The settings sheet: opening, tabs, filling for member and owner, the save in its steps.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, deskSession, texts } from '../support/browser.mjs';
import { signedInRoutes, job } from '../support/desk-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const RING = 'rgb(196, 92, 74)';
const OK = 'rgb(61, 154, 95)';

const OWNER = { handle: 'kestrel', role: 'owner', displayName: 'Kestrel', email: 'k@example.org', title: 'Editor', bio: 'Hello', orgName: 'Acme', loopback: true };
const MEMBER = { handle: 'wren', role: 'member', displayName: 'Wren', orgName: 'Acme' };

function settingsRecord() {
  return {
    options: { jobs: ['transcribe', 'translate'], software: ['whisper', 'sphinx'], tiers: ['fast', 'best'] },
    transcription: { job: 'translate', software: 'gone', tier: 'best', fallback: 'pocketsphinx', remote: 'never' },
    speakers: {
      allow: ['kestrel', 'wren'],
      generic_labels: ['Crowd', 'Audience'],
      match_threshold: 0.7,
      enroll_threshold: 0,
      enroll_min_ms: 3000,
      prints: [{ name: 'Ana', samples: 3, source: 'tape' }, { name: 'Bo', samples: 1, source: 'upload' }],
    },
    export: { txt: true, srt: false },
    remote: { provider: 'Acme ASR', status: 'off' },
    connections: [{ name: 'Reviewer', role: 'review', bind: 'localhost:9000' }],
    people: [
      { display_name: 'Kestrel', handle: 'kestrel', role: 'owner', email: 'k@example.org' },
      { display_name: 'Wren', handle: 'wren', role: 'member' },
    ],
  };
}

const RUNTIME = {
  glass: '0.1.0',
  dataRoot: { ok: true, path: '/srv/data', source: 'env' },
  mlxPython: { ok: false, mlx_whisper: false },
  diarPython: '',
  ffmpeg: null,
  ffprobe: { ok: true },
  whisperCli: { ok: true, path: '/usr/bin/whisper-cli', source: 'PATH', mlx_whisper: true },
  hfToken: { ok: true, source: 'keychain', token: 'hf_not_for_the_page' },
};

// The host answers a PATCH with the record as patched: `me` takes the profile, settings the patch.
function routesFor({ me, settings = settingsRecord(), runtime = RUNTIME, jobs = [job({ title: 'A tape' })] }) {
  const state = { me: { ...me }, settings };
  const routes = signedInRoutes({ jobs, me: state.me });
  Object.assign(routes, {
    'GET /api/me': () => ({ body: state.me }),
    'PATCH /api/me': (req) => ({ body: (state.me = { ...state.me, ...req.body }) }),
    'GET /api/settings': () => ({ body: state.settings }),
    'PATCH /api/settings': (req) => ({ body: (state.settings = { ...state.settings, ...req.body }) }),
    'GET /api/runtime': { body: runtime },
    'POST /api/password': { body: {} },
  });
  return routes;
}

async function open(t, routes) {
  const s = await deskSession(browser, routes);
  t.after(s.close);
  await s.page.waitForSelector('.card');
  return s;
}

// The cog sits in the navigation column, which shows only while it is open.
async function openSheet(page, button = 'Settings') {
  if (button === 'Settings' && !(await page.locator('.nav').isVisible())) await page.click('[data-collapse]');
  await page.click(`[data-pw][title="${button}"]`);
  await page.waitForSelector('#settings:not([hidden])');
}

async function save(s) {
  const before = s.host.requests.length;
  await s.page.click('[data-settings-save]');
  await s.page.waitForFunction(() => document.querySelector('[data-settings-err]').textContent !== '');
  return s.host.requests.slice(before).map((r) => `${r.method} ${r.path}`);
}

const shownSections = (page) => page.$$eval('[data-set]', (els) => els.filter((e) => !e.hidden).map((e) => e.dataset.set));
const tabs = (page) => page.$$eval('[data-settings-nav] button', (els) => els.map((e) => [e.dataset.tab, e.textContent, e.classList.contains('on')]));
const value = (page, name) => page.inputValue(`#settings [name="${name}"]`);
const note = (page) => page.$eval('[data-settings-err]', (e) => [e.textContent, getComputedStyle(e).color, e.style.color]);
const lastBody = (s, method, p) => JSON.stringify(s.host.requestsTo(method, p).at(-1).body);

test('owner: ten tabs in order, every section filled, the patches in order with exact bodies', async (t) => {
  const s = await open(t, routesFor({ me: OWNER }));
  const { page } = s;
  const opened = s.host.requests.length;
  await openSheet(page);
  assert.deepEqual(s.host.requests.slice(opened).map((r) => `${r.method} ${r.path}`), ['GET /api/me', 'GET /api/settings', 'GET /api/runtime']);
  assert.deepEqual(await tabs(page), [
    ['profile', 'Profile', true], ['account', 'Account', false], ['workspace', 'Workspace', false],
    ['transcription', 'Transcription', false], ['speakers', 'Speakers', false], ['export', 'Export', false],
    ['remote', 'Remote', false], ['connections', 'Connections', false], ['people', 'People', false], ['app', 'App', false],
  ]);
  assert.deepEqual(await shownSections(page), ['profile']);
  for (const [name, want] of [['displayName', 'Kestrel'], ['handle', 'kestrel'], ['email', 'k@example.org'], ['title', 'Editor'], ['bio', 'Hello'], ['orgName', 'Acme']]) {
    assert.equal(await value(page, name), want, name);
  }
  assert.equal(await page.textContent('[data-account-role]'), 'Signed in as kestrel · owner · this Mac');
  await page.click('[data-tab="workspace"]');
  assert.deepEqual(await shownSections(page), ['workspace']);
  assert.equal(await page.locator('.lede.owner-only').isVisible(), true);
  assert.equal(await page.locator('.lede.member-only').isVisible(), false);
  assert.equal(await page.locator('label.owner-only').isVisible(), true);

  // transcription: a chosen value that is no option leaves the first one chosen
  const selects = await page.$$eval('#settings select', (els) => els.map((e) => [e.name, [...e.options].map((o) => `${o.value}=${o.textContent}`), e.value]));
  assert.deepEqual(selects, [
    ['txJob', ['transcribe=transcribe', 'translate=translate'], 'translate'],
    ['txSoftware', ['whisper=whisper', 'sphinx=sphinx'], 'whisper'],
    ['txTier', ['fast=fast', 'best=best'], 'best'],
  ]);
  assert.equal(await page.textContent('[data-tx-fallback]'), 'Fallback: pocketsphinx. Remote is never, not the default.');
  for (const [name, want] of [['spAllow', 'kestrel, wren'], ['spGeneric', 'Crowd, Audience'], ['spMatch', '0.7'], ['spEnroll', '0'], ['spMinMs', '3000']]) {
    assert.equal(await value(page, name), want, name);
  }
  assert.equal(await page.textContent('[data-sp-prints]'), 'Ana (3 · tape) · Bo (1 · upload)');
  const checks = await page.$$eval('#settings input[type=checkbox]', (els) => els.map((e) => [e.name, e.checked]));
  assert.deepEqual(checks, [['exTxt', true], ['exSrt', false], ['exJson', false], ['exVtt', false], ['remoteOn', false]]);
  assert.equal(await page.textContent('[data-remote-status]'), 'Provider: Acme ASR. Status: off.');
  assert.equal(await page.innerHTML('[data-connections]'), '<li><b>Reviewer</b> — review. localhost:9000</li>');
  assert.deepEqual(await texts(page, '[data-people] li'), ['Kestrel · @kestrel · owner · k@example.org', 'Wren · @wren · member']);
  assert.deepEqual(await texts(page, '[data-runtime] li'), [
    'Glass: 0.1.0',
    'Data: ok · /srv/data · env',
    'mlx Python: missing · no mlx_whisper',
    'diarize Python: —',
    'ffmpeg: —',
    'ffprobe: ok',
    'whisper-cli: ok · /usr/bin/whisper-cli · PATH',
    'ggml: —',
    'HF token: ok · keychain',
    'Bind: 127.0.0.1:8840',
  ]);
  assert.deepEqual(await texts(page, '[data-runtime] li b'), ['ok', 'missing', 'ok', 'ok', 'ok']);
  assert.equal((await page.content()).includes('hf_not_for_the_page'), false);

  await page.click('[data-tab="people"]');
  assert.deepEqual(await shownSections(page), ['people']);
  assert.deepEqual((await tabs(page)).filter(([, , on]) => on).map(([key]) => key), ['people']);

  // edits go out untrimmed, lists cut at every comma, numbers as their texts
  await page.click('[data-tab="profile"]');
  await page.fill('#settings [name="displayName"]', '  Kes  ');
  await page.click('[data-tab="speakers"]');
  await page.fill('#settings [name="spAllow"]', 'kestrel, wren,');
  await page.fill('#settings [name="spMatch"]', '');
  await page.click('[data-tab="export"]');
  await page.check('#settings [name="exJson"]');
  assert.deepEqual(await save(s), ['PATCH /api/me', 'PATCH /api/settings']);
  assert.equal(lastBody(s, 'PATCH', '/api/me'), JSON.stringify({ displayName: '  Kes  ', handle: 'kestrel', email: 'k@example.org', title: 'Editor', bio: 'Hello', orgName: 'Acme' }));
  assert.equal(lastBody(s, 'PATCH', '/api/settings'), JSON.stringify({
    transcription: { job: 'translate', software: 'whisper', tier: 'best' },
    export: { txt: true, srt: false, json: true },
    speakers: { allow: ['kestrel', ' wren', ''], generic_labels: ['Crowd', ' Audience'], match_threshold: '', enroll_threshold: '0', enroll_min_ms: '3000' },
  }));
  assert.deepEqual(await note(page), ['Saved.', OK, '']);
  // the sheet shows the records as answered
  assert.equal(await value(page, 'spAllow'), 'kestrel,  wren, ');
  assert.deepEqual(s.problems, []);
});

test('member: four tabs, the member lead, a profile patch without orgName and nothing else', async (t) => {
  const s = await open(t, routesFor({ me: MEMBER }));
  const { page } = s;
  await openSheet(page, 'Account');
  assert.equal(s.host.requestsTo('GET', '/api/settings').length, 0);
  assert.deepEqual(await tabs(page), [['profile', 'Profile', true], ['account', 'Account', false], ['workspace', 'Workspace', false], ['app', 'App', false]]);
  assert.equal(await page.textContent('[data-account-role]'), 'Signed in as wren · member');
  await page.click('[data-tab="workspace"]');
  assert.deepEqual(await page.$$eval('[data-set="workspace"] > *', (els) => els.filter((e) => e.checkVisibility()).map((e) => e.textContent.trim())), [
    'Workspace',
    'Your workspace is set by the owner. Profile-only access.',
  ]);
  // filled all the same, behind its hidden label
  assert.equal(await value(page, 'orgName'), 'Acme');
  assert.deepEqual(await save(s), ['PATCH /api/me']);
  assert.equal(lastBody(s, 'PATCH', '/api/me'), JSON.stringify({ displayName: 'Wren', handle: 'wren', email: '', title: '', bio: '' }));
  assert.deepEqual(await note(page), ['Saved.', OK, '']);
  assert.deepEqual(s.problems, []);
});

test('defaults: no fallback, remote, prints, people, connections, options or port', async (t) => {
  const settings = { transcription: {}, speakers: { match_threshold: null }, export: {}, remote: null };
  const runtime = { glass: { ok: true }, port: 0 };
  const s = await open(t, routesFor({ me: OWNER, settings, runtime }));
  const { page } = s;
  await openSheet(page);
  assert.equal(await page.textContent('[data-tx-fallback]'), 'Fallback: whisper-cli. Remote is explicit, not the default.');
  assert.equal(await page.textContent('[data-sp-prints]'), 'No named prints in the house bank yet.');
  assert.deepEqual(await texts(page, '[data-people] li'), ['Only you so far.']);
  assert.equal(await page.innerHTML('[data-connections]'), '');
  assert.equal(await page.textContent('[data-remote-status]'), 'Provider: Remote ASR. Status: stub.');
  assert.equal((await page.textContent('label:has([name="remoteOn"])')).trim(), 'Enable Remote ASR (stub — not wired)');
  assert.equal(await page.locator('#settings select option').count(), 0);
  assert.equal(await value(page, 'spMatch'), '');
  assert.deepEqual((await texts(page, '[data-runtime] li')).slice(-2), ['HF token: —', 'Bind: 127.0.0.1:8840']);
  assert.deepEqual(await save(s), ['PATCH /api/me', 'PATCH /api/settings']);
  assert.equal(lastBody(s, 'PATCH', '/api/settings'), JSON.stringify({
    transcription: { job: '', software: '', tier: '' },
    export: { txt: false, srt: false, json: false },
    speakers: { allow: [''], generic_labels: [''], match_threshold: '', enroll_threshold: '', enroll_min_ms: '' },
  }));
  assert.deepEqual(s.problems, []);
});

test('passwords: a mismatch after the profile and settings were saved; an empty one skips; a match is sent', async (t) => {
  const s = await open(t, routesFor({ me: OWNER }));
  const { page } = s;
  await openSheet(page);
  await page.click('[data-tab="account"]');
  await page.fill('#settings [name="password"]', 'longpassword');
  await page.fill('#settings [name="password2"]', 'longpasswort');
  assert.deepEqual(await save(s), ['PATCH /api/me', 'PATCH /api/settings']);
  assert.deepEqual(await note(page), ['passwords do not match', RING, 'var(--ring)']);
  assert.equal(await value(page, 'password'), 'longpassword');
  assert.equal(await value(page, 'password2'), 'longpasswort');

  await page.fill('#settings [name="password"]', '');
  assert.deepEqual(await save(s), ['PATCH /api/me', 'PATCH /api/settings']);
  assert.deepEqual(await note(page), ['Saved.', OK, '']);
  assert.equal(await value(page, 'password2'), 'longpasswort');

  await page.fill('#settings [name="password"]', 'longpasswort');
  assert.deepEqual(await save(s), ['PATCH /api/me', 'PATCH /api/settings', 'POST /api/password']);
  assert.equal(lastBody(s, 'POST', '/api/password'), '{"password":"longpasswort"}');
  assert.equal(await value(page, 'password'), '');
  assert.equal(await value(page, 'password2'), '');
  assert.deepEqual(await note(page), ['Saved.', OK, '']);
  assert.deepEqual(s.problems, []);
});

test('a failing step stops the rest and shows the host text, else the status text, in the ring colour', async (t) => {
  const s = await open(t, routesFor({ me: OWNER }));
  const { page } = s;
  await openSheet(page);
  await page.click('[data-tab="account"]');
  await page.fill('#settings [name="password"]', 'longpassword');
  await page.fill('#settings [name="password2"]', 'longpassword');
  const cases = [
    ['PATCH /api/me', { status: 409, body: { error: 'handle <taken>' } }, 'handle <taken>', ['PATCH /api/me']],
    ['PATCH /api/settings', { status: 500, body: 'not json' }, 'Internal Server Error', ['PATCH /api/me', 'PATCH /api/settings']],
    ['POST /api/password', { status: 400, body: { error: 'too short' } }, 'too short', ['PATCH /api/me', 'PATCH /api/settings', 'POST /api/password']],
  ];
  for (const [route, reply, message, calls] of cases) {
    const kept = s.host.routes[route];
    s.host.routes[route] = reply;
    assert.deepEqual(await save(s), calls, route);
    assert.deepEqual(await note(page), [message, RING, 'var(--ring)'], route);
    assert.equal(await value(page, 'password'), 'longpassword');
    s.host.routes[route] = kept;
  }
  assert.deepEqual(s.problems, []);
});

test('a save that clears SRT hides the dock button at the next render', async (t) => {
  const settings = { ...settingsRecord(), export: { txt: true, srt: true, json: true } };
  const rows = [job({ title: 'A tape' })];
  const s = await open(t, routesFor({ me: OWNER, settings, jobs: rows }));
  const { page } = s;
  assert.equal(await page.locator('[data-export="srt"]').isVisible(), true);
  await openSheet(page);
  await page.click('[data-tab="export"]');
  await page.uncheck('#settings [name="exSrt"]');
  await save(s);
  await page.click('[data-settings-close]');
  assert.equal(await page.locator('#settings').isHidden(), true);
  await page.click(`.card[data-id="${rows[0].id}"]`);
  await page.waitForFunction(() => document.querySelector('[data-export="srt"]').hidden);
  assert.deepEqual(await page.$$eval('[data-export]', (els) => els.map((e) => [e.dataset.export, e.hidden])), [['txt', false], ['srt', true], ['json', false]]);
  assert.deepEqual(s.problems, []);
});

test('reopening: the last tab and message; fresh records, or what was shown when a load fails', async (t) => {
  const s = await open(t, routesFor({ me: OWNER }));
  const { page } = s;
  await openSheet(page);
  await page.click('[data-tab="account"]');
  await page.fill('#settings [name="password"]', 'longpassword');
  await page.click('[data-tab="app"]');
  await save(s);
  await page.$eval('#settings [name="displayName"]', (el) => { el.value = 'unsaved edit'; });
  await page.click('[data-settings-close]');

  s.host.routes['GET /api/runtime'] = { status: 503, body: {} };
  s.host.routes['GET /api/settings'] = { status: 500, body: {} };
  await openSheet(page, 'Account');
  assert.deepEqual(await shownSections(page), ['app']);
  assert.deepEqual((await tabs(page)).filter(([, , on]) => on).map(([key]) => key), ['app']);
  assert.equal((await tabs(page)).length, 10);
  assert.deepEqual(await note(page), ['passwords do not match', RING, 'var(--ring)']);
  assert.equal(await value(page, 'displayName'), 'Kestrel');
  assert.equal(await value(page, 'password'), 'longpassword');
  assert.equal((await texts(page, '[data-runtime] li'))[0], 'Glass: 0.1.0');
  assert.equal(await page.textContent('[data-tx-fallback]'), 'Fallback: pocketsphinx. Remote is never, not the default.');
  await page.click('[data-settings-close]');

  s.host.routes['GET /api/me'] = { status: 401, body: { error: 'signed out' } };
  await page.click('[data-pw][title="Account"]');
  await s.host.waitForRequests('GET', '/api/me', 4);
  await page.waitForTimeout(200);
  assert.equal(await page.locator('#settings').isHidden(), true);
  assert.deepEqual(s.problems, []);
});

test('host texts full of markup show literally in the sheet, in attributes too', async (t) => {
  const evil = '<img src=x onerror="window.__hit=1">"&amp;';
  const me = { ...OWNER, displayName: evil, handle: `h${evil}`, bio: `b${evil}`, orgName: `o${evil}`, role: 'owner' };
  const settings = {
    options: { jobs: [`j${evil}`], software: [`s${evil}`], tiers: [`t${evil}`] },
    transcription: { job: `j${evil}`, fallback: `f${evil}`, remote: `r${evil}` },
    speakers: { allow: [evil], generic_labels: [evil], prints: [{ name: evil, samples: evil, source: evil }] },
    export: {},
    remote: { provider: evil, status: evil },
    connections: [{ name: evil, role: evil, bind: evil }],
    people: [{ display_name: evil, handle: evil, role: evil, email: evil }],
  };
  const runtime = { glass: evil, dataRoot: { ok: true, path: evil, source: evil }, port: evil };
  const s = await open(t, routesFor({ me, settings, runtime }));
  const { page } = s;
  await openSheet(page);
  assert.equal(await value(page, 'displayName'), evil);
  assert.equal(await value(page, 'orgName'), `o${evil}`);
  assert.equal(await page.textContent('[data-account-role]'), `Signed in as h${evil} · owner · this Mac`);
  assert.deepEqual(await page.$$eval('#settings option', (els) => els.map((e) => [e.value, e.textContent])), [
    [`j${evil}`, `j${evil}`], [`s${evil}`, `s${evil}`], [`t${evil}`, `t${evil}`],
  ]);
  assert.equal(await page.textContent('[data-tx-fallback]'), `Fallback: f${evil}. Remote is r${evil}, not the default.`);
  assert.equal(await page.textContent('[data-sp-prints]'), `${evil} (${evil} · ${evil})`);
  assert.equal(await page.textContent('[data-remote-status]'), `Provider: ${evil}. Status: ${evil}.`);
  assert.deepEqual(await texts(page, '[data-connections] li'), [`${evil} — ${evil}. ${evil}`]);
  assert.deepEqual(await texts(page, '[data-people] li'), [`${evil} · @${evil} · ${evil} · ${evil}`]);
  const runtimeLines = await texts(page, '[data-runtime] li');
  assert.deepEqual([runtimeLines[0], runtimeLines[1], runtimeLines.at(-1)], [`Glass: ${evil}`, `Data: ok · ${evil} · ${evil}`, `Bind: 127.0.0.1:${evil}`]);
  assert.equal(await page.locator('#settings img').count(), 0);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  assert.deepEqual(s.problems, []);
});
