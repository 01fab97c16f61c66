// Who may talk to the host: Host and Origin checks, health across origins, the desk's files,
// and clear errors for bad requests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { call, rawRequest, APP } from './helpers.mjs';
import { startRealHost } from '../support/real-host.mjs';

let host;
const TOKEN = 'hf_a_secret_that_must_stay_home';
before(async () => { host = await startRealHost({ env: { HF_TOKEN: TOKEN } }); });
after(() => host.stop());

test('health is readable by the splash page of the glass, and only by it across origins', async () => {
  const splash = await call(host, '/api/health', { headers: { Origin: 'vitre://localhost' } });
  assert.equal(splash.status, 200);
  assert.equal(splash.headers.get('access-control-allow-origin'), 'vitre://localhost');
  assert.equal(splash.headers.get('vary'), 'Origin');

  for (const origin of [undefined, 'http://evil.example', 'vitre://other']) {
    const res = await call(host, '/api/health', { headers: origin ? { Origin: origin } : {} });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('access-control-allow-origin'), null, `origin ${origin}`);
    assert.equal(res.headers.get('vary'), null, `origin ${origin}`);
  }
});

test('a Host header other than the host itself is refused (DNS rebinding)', async () => {
  for (const hostHeader of [`127.0.0.1:${host.port}`, `localhost:${host.port}`]) {
    assert.equal((await rawRequest(host, { path: '/api/me', headers: { Host: hostHeader } })).status, 200, hostHeader);
  }
  for (const hostHeader of ['evil.example', `evil.example:${host.port}`, '127.0.0.1', `127.0.0.1:${host.port + 1}`]) {
    const res = await rawRequest(host, { path: '/api/me', headers: { Host: hostHeader } });
    assert.equal(res.status, 421, hostHeader);
    assert.match(JSON.parse(res.body).error, /answers only as 127\.0\.0\.1/);
  }
});

test('state-changing requests from a foreign origin are refused (CSRF); reads and own origin pass', async () => {
  const foreign = await call(host, '/api/settings', {
    method: 'PATCH', json: { export: { srt: false } }, headers: { Origin: 'http://evil.example' },
  });
  assert.equal(foreign.status, 403);
  assert.match(foreign.body.error, /only from the desk/);
  assert.equal((await call(host, '/api/settings')).body.export.srt, true, 'nothing changed');

  const own = await call(host, '/api/settings', {
    method: 'PATCH', json: { export: { srt: true } }, headers: { Origin: host.url },
  });
  assert.equal(own.status, 200);
  const read = await call(host, '/api/jobs', { headers: { Origin: 'http://evil.example' } });
  assert.equal(read.status, 200, 'a read is not refused; the browser keeps its answer from the foreign page');
});

test('other sites get no API, whatever their request looks like; health and the page stay open', async () => {
  // [Sec-Fetch-Site, method, path, extra options, status]. Browsers label every request; the
  // glass's splash page asks for health from vitre://localhost, another site to WebKit.
  const cases = [
    ['cross-site', 'GET', '/api/me', {}, 403],
    ['same-site', 'GET', '/api/jobs', {}, 403],
    // A plain form or beacon sends no Origin a proxy could not strip, and text/plain.
    ['cross-site', 'PATCH', '/api/settings', { body: '{"export":{"srt":false}}', headers: { 'Content-Type': 'text/plain' } }, 403],
    ['cross-site', 'GET', '/api/health', {}, 200],
    ['cross-site', 'GET', '/', {}, 200],
    ['same-origin', 'GET', '/api/me', {}, 200],
    ['same-origin', 'PATCH', '/api/settings', { json: { export: { srt: true } } }, 200],
    ['none', 'GET', '/api/me', {}, 200],
  ];
  for (const [site, method, route, options, status] of cases) {
    const res = await call(host, route, { method, ...options, headers: { 'Sec-Fetch-Site': site, ...options.headers } });
    assert.equal(res.status, status, `${site} ${method} ${route}`);
  }
  assert.equal((await call(host, '/api/settings')).body.export.srt, true, 'nothing changed');
});

test('a change must carry the body type the desk sends: JSON, or multipart form data for the upload', async () => {
  const unknownJob = '/api/jobs/0123456789abcdef/trash';
  // [what, method, path, body, content type, status]; a 404 for the unknown job means the type passed.
  const cases = [
    ['the desk\'s "{}" action body', 'POST', unknownJob, '{}', 'application/json', 404],
    ['JSON with a charset', 'POST', unknownJob, '{}', 'application/json; charset=utf-8', 404],
    ['text/plain, as a cross-site form sends it', 'POST', unknownJob, '{}', 'text/plain', 415],
    ['a url-encoded form', 'PATCH', '/api/me', 'displayName=x', 'application/x-www-form-urlencoded', 415],
    ['no type at all', 'POST', '/api/password', '{"password":"long enough now"}', undefined, 415],
    ['a sign-in as text', 'POST', '/api/login', '{"handle":"kestrel","password":"x"}', 'text/plain;charset=UTF-8', 415],
    ['a recording sent as JSON', 'POST', '/api/jobs', '{}', 'application/json', 415],
  ];
  for (const [what, method, route, body, type, status] of cases) {
    const res = await call(host, route, { method, body, headers: type ? { 'Content-Type': type } : {} });
    assert.equal(res.status, status, what);
    if (status === 415) assert.match(res.body.error, /application\/json|multipart form data/, what);
  }
  assert.equal((await call(host, '/api/me')).body.displayName, 'Kestrel', 'nothing changed');
});

test('ids shaped like paths are refused before any file is touched', async () => {
  // Sent raw: fetch would resolve dot segments before they reach the host.
  const ids = ['..%2F..%2Fvuvurezidud.db', '%2e%2e', '..', '.', 'ABCDEF0123456789', '0123', 'x'.repeat(16), '0123456789abcdef0'];
  for (const id of ids) {
    for (const suffix of ['', '/media', '/export/txt']) {
      const res = await rawRequest(host, { path: `/api/jobs/${id}${suffix}` });
      assert.equal(res.status, 404, `${id}${suffix}`);
      assert.equal(JSON.parse(res.body).error, 'There is no such job.', `${id}${suffix}`);
    }
  }
  const unknown = await call(host, '/api/jobs/0123456789abcdef/trash', { method: 'POST', json: {} });
  assert.equal(unknown.status, 404);
});

test('bad requests get a JSON error with the right status', async () => {
  const cases = [
    ['malformed JSON', '/api/login', { method: 'POST', body: '{"handle":', headers: { 'Content-Type': 'application/json' } }, 400, /not valid JSON/],
    ['JSON that is no object', '/api/settings', { method: 'PATCH', json: [1] }, 400, /must be a JSON object/],
    ['unknown path', '/api/nothing', {}, 404, /Nothing is served/],
    ['wrong method', '/api/jobs', { method: 'DELETE' }, 405, /use GET or POST/],
    ['body over the limit', '/api/me', { method: 'PATCH', json: { bio: 'x'.repeat(70_000) } }, 413, /larger than/],
    ['upload that is not a form', '/api/jobs', { method: 'POST', json: {} }, 415, /multipart form data/],
    ['form data without a boundary', '/api/jobs', { method: 'POST', body: 'x', headers: { 'Content-Type': 'multipart/form-data' } }, 400, /^The form data is not valid/],
  ];
  for (const [what, route, options, status, message] of cases) {
    const res = await call(host, route, options);
    assert.equal(res.status, status, what);
    assert.match(res.body.error, message, what);
  }
});

test('the desk files are served from app/public with their types, the page with its policy', async () => {
  const files = [['/', 'index.html', 'text/html'], ['/app.js', 'app.js', 'text/javascript'], ['/app.css', 'app.css', 'text/css']];
  for (const [route, name, type] of files) {
    const res = await call(host, route);
    if (!fs.existsSync(path.join(APP, 'public', name))) {
      assert.equal(res.status, 404, route);
      assert.match(res.body.error, new RegExp(`${name} is missing`));
      continue;
    }
    assert.equal(res.status, 200, route);
    assert.equal(res.headers.get('content-type').split(';')[0], type, route);
    assert.equal(res.body, fs.readFileSync(path.join(APP, 'public', name), 'utf8'), route);
    const policy = res.headers.get('content-security-policy');
    if (route === '/') assert.match(policy, /script-src 'self'/);
    else assert.equal(policy, null);
  }
  for (const route of ['/app_js', '/appXcss', '/index.html']) assert.equal((await call(host, route)).status, 404, route);
});

test('navigation, desk preferences and speaker names have the shapes the desk reads', async () => {
  const nav = await call(host, '/api/nav');
  assert.deepEqual(nav.body.items.map((item) => [item.id, item.filter, item.icon]), [
    ['transcriptions', 'all', 'list'], ['memos', 'audio', 'mic'], ['video', 'video', 'video'], ['trash', 'trash', 'trash'],
  ]);
  assert.deepEqual((await call(host, '/api/desk')).body.export, { txt: true, srt: true, json: true });
  const speakers = (await call(host, '/api/speakers')).body;
  assert.ok(Array.isArray(speakers.generics) && speakers.generics.length > 0);
  assert.deepEqual([speakers.prints, speakers.book], [[], []]);
});

test('the runtime report probes real programs and folders and never carries a token', async () => {
  const { status, body } = await call(host, '/api/runtime');
  assert.equal(status, 200);
  assert.equal(body.port, host.port);
  assert.deepEqual(body.ffmpeg, { ok: true, path: '/usr/bin/ffmpeg', source: 'PATH' });
  assert.equal(body.ffprobe.ok, true);
  assert.equal(body.pocketsphinx.ok, true);
  assert.deepEqual(body.dataRoot, { ok: true, path: host.dataDir, source: 'VUVUREZIDUD_DATA' });
  assert.deepEqual(body.hfToken, { ok: true, source: 'HF_TOKEN' });
  assert.ok(!JSON.stringify(body).includes(TOKEN));
});
