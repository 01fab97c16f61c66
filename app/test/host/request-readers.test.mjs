// The host's readers of hostile text meet generated input: Range headers, JSON bodies and
// multipart uploads each get the right status, change nothing when refused, and the host serves
// on. The generator is seeded: a failure names its seed, and PROPERTY_SEED=n runs another one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { call, waitForStatus } from './helpers.mjs';
import { startRealHost } from '../support/real-host.mjs';
import { seededRandom } from '../../src/seeded-random.js';

const SEED = Number(process.env.PROPERTY_SEED || 15);
const UPLOAD_LIMIT = 4096;
const JSON_LIMIT = 64 * 1024;

// The same seed gives the same cases.
function generator(seed) {
  const next = seededRandom(seed);
  const int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  const pick = (list) => list[int(0, list.length - 1)];
  const bytes = (n) => Buffer.from(Array.from({ length: n }, () => int(0, 255)));
  const text = (n, alphabet = 'abcdefghij klmnop') => Array.from({ length: n }, () => pick([...alphabet])).join('');
  return { next, int, pick, bytes, text, chance: (p) => next() < p };
}

let host;
before(async () => {
  host = await startRealHost({ env: { VUVUREZIDUD_UPLOAD_LIMIT: String(UPLOAD_LIMIT) } });
});
after(() => host.stop());

// A request with exactly these headers and body bytes; `chunked` sends the body without a length.
// `cutAfter` closes the connection after that many body bytes, answering 'cut'.
function send({ method = 'POST', route, headers = {}, body = Buffer.alloc(0), chunked = false, cutAfter }) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1',
      port: host.port,
      method,
      path: route,
      headers: chunked || cutAfter !== undefined ? headers : { ...headers, 'Content-Length': body.length },
    }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        const bytes = Buffer.concat(chunks);
        const json = (res.headers['content-type'] ?? '').startsWith('application/json') ? JSON.parse(bytes) : null;
        resolve({ status: res.statusCode, headers: res.headers, bytes, json });
      });
    });
    if (cutAfter !== undefined) {
      req.on('error', () => resolve('cut'));
      req.write(body.subarray(0, cutAfter), () => setTimeout(() => req.destroy(), 50));
      return;
    }
    req.on('error', reject);
    // In pieces of a prime size, so that chunk edges fall anywhere in the body's structure.
    for (let at = 0; at < body.length; at += 7919) req.write(body.subarray(at, at + 7919));
    req.end();
  });
}

async function assertServing(what) {
  assert.equal((await call(host, '/api/health')).status, 200, `health after ${what}`);
  assert.equal((await call(host, '/api/jobs')).status, 200, `the job list after ${what}`);
}

// ---- byte ranges ---------------------------------------------------------------------------

// Digit strings around the file's size, with leading zeros, and far beyond any file.
function positionDigits(rand, size) {
  return rand.pick([
    () => String(rand.int(0, size + 2)),
    () => String(rand.int(Math.max(0, size - 2), size + 2)),
    () => '0'.repeat(rand.int(1, 30)) + String(rand.int(0, size + 2)),
    () => String(rand.int(1, 9)) + rand.text(rand.int(15, rand.chance(0.2) ? 400 : 30), '0123456789'),
  ])();
}

const minBig = (a, b) => (a < b ? a : b);

// A Range header from its parts, with the answer the parts call for: { start, end } for a 206,
// 'unsatisfiable' for a 416, 'whole' for a 200 (forms we do not serve, and invalid ones, which
// are ignored). Several ranges are served whole: a player asks for one at a time.
function rangeCase(rand, size) {
  const length = BigInt(size);
  const last = length - 1n;
  const single = () => {
    const kind = rand.pick(['int', 'open', 'suffix']);
    if (kind === 'suffix') {
      const digits = positionDigits(rand, size);
      const n = BigInt(digits);
      if (n === 0n) return [`-${digits}`, 'unsatisfiable'];
      if (size === 0) return [`-${digits}`, 'whole']; // satisfiable, but no byte to send
      return [`-${digits}`, { start: Number(n >= length ? 0n : length - n), end: size - 1 }];
    }
    let a = positionDigits(rand, size);
    let b = kind === 'int' ? positionDigits(rand, size) : '';
    if (b !== '' && BigInt(b) < BigInt(a)) [a, b] = [b, a];
    if (BigInt(a) >= length) return [`${a}-${b}`, 'unsatisfiable'];
    return [`${a}-${b}`, { start: Number(a), end: Number(b === '' ? last : minBig(BigInt(b), last)) }];
  };
  const unit = rand.pick(['bytes', 'bytes', 'Bytes', 'BYTES']);
  const kind = rand.pick(['single', 'single', 'single', 'reversed', 'twins', 'several', 'blank', 'garbage']);
  if (kind === 'single') {
    const [spec, expected] = single();
    return [`${unit}=${spec}`, expected];
  }
  if (kind === 'reversed') {
    const a = BigInt(positionDigits(rand, size));
    return [`${unit}=${a + BigInt(rand.int(1, 1000))}-${a}`, 'whole'];
  }
  if (kind === 'twins') {
    // A reversed pair too close to tell apart as floating-point numbers.
    const a = BigInt(`9007199254740${rand.int(100, 999)}${rand.text(rand.int(0, 6), '0123456789')}`);
    return [`${unit}=${a + 1n}-${a}`, 'whole'];
  }
  if (kind === 'several') {
    const specs = Array.from({ length: rand.int(2, 4) }, () => single()[0]);
    return [`${unit}=${specs.join(rand.pick([',', ', ', ' ,', ' , ']))}`, 'whole'];
  }
  if (kind === 'blank') {
    // Empty list elements count for nothing.
    const [spec, expected] = single();
    return [`${unit}=${rand.pick([`,${spec}`, `${spec},`, `, ,${spec}`, `${spec} , ,`])}`, expected];
  }
  return [rand.pick([
    'items=0-1', 'bytes 0-1', 'bytes=', 'bytes=-', 'bytes=,', 'bytes=a-b', 'bytes=1-2-3', 'bytes=+1-2', 'bytes=0x10-',
    'bytes=1.5-2', 'bytes=--1', 'bytes=1--2', '=0-1', 'bytes=1 - 2', 'bytes=-1-', 'bytes==0-1', 'bytes=0-1;x',
    `bytes=${rand.text(rand.int(1, 12), '0123456789-=,; abcxyz')}`,
  ]), 'whole'];
}

async function uploadBytes(bytes, name) {
  const boundary = 'rangefile';
  const body = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${name}"\r\nContent-Type: audio/wav\r\n\r\n`),
    bytes,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  const res = await send({ route: '/api/jobs', headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}` }, body });
  assert.equal(res.status, 201, res.bytes.toString());
  return res.json.id;
}

test('byte ranges: a generated Range header gets exactly the bytes it asks for, 416, or the whole file', async () => {
  const rand = generator(SEED);
  for (const size of [0, 1, 1000]) {
    const bytes = rand.bytes(size);
    const media = `/api/jobs/${await uploadBytes(bytes, `noise-${size}.wav`)}/media`;
    for (let i = 0; i < 150; i++) {
      const [header, expected] = rangeCase(rand, size);
      const what = `Range: ${header.length > 80 ? `${header.slice(0, 80)}…` : header} on ${size} bytes (seed ${SEED})`;
      const res = await send({ method: 'GET', route: media, headers: { Range: header } });
      if (expected === 'whole') {
        assert.equal(res.status, 200, what);
        assert.equal(res.headers['content-range'], undefined, what);
        assert.ok(res.bytes.equals(bytes), what);
      } else if (expected === 'unsatisfiable') {
        assert.equal(res.status, 416, what);
        assert.equal(res.headers['content-range'], `bytes */${size}`, what);
        assert.equal(res.bytes.length, 0, what);
      } else {
        assert.equal(res.status, 206, what);
        assert.equal(res.headers['content-range'], `bytes ${expected.start}-${expected.end}/${size}`, what);
        assert.ok(res.bytes.equals(bytes.subarray(expected.start, expected.end + 1)), what);
      }
    }
  }
  await assertServing('generated ranges');
});

// ---- JSON bodies ---------------------------------------------------------------------------

// Names every object inherits, and the one that sets an object's prototype when assigned.
const PROTO_KEYS = ['__proto__', 'constructor', 'prototype', 'toString', 'valueOf', 'hasOwnProperty',
  '__defineSetter__', 'isPrototypeOf'];
const FIELD_KEYS = ['display_name', 'bio', 'title', 'email', 'orgName', 'handle', 'password', 'from', 'to',
  'speakers', 'allow', 'match_threshold', 'export', 'txt', 'transcription', 'job'];

// JSON text written by hand: objects are lists of [key, value] pairs, so that "__proto__" is a key
// like any other and never the prototype of an object in this test.
function jsonText(node) {
  if (node instanceof Map) return `{${[...node].map(([k, v]) => `${JSON.stringify(k)}:${jsonText(v)}`).join(',')}}`;
  if (Array.isArray(node)) return `[${node.map(jsonText).join(',')}]`;
  return JSON.stringify(node);
}

function jsonValue(rand, depth) {
  if (depth <= 0 || rand.chance(0.35)) {
    return rand.pick([null, true, false, 0, -1, 0.5, 1e308, 12345678901234567890, '', 'Speaker', 'Ada Park', 'wren',
      'a'.repeat(90), 'Transcribe', '0x1', '\u202e\u0000x', '\ud800', rand.text(rand.int(0, 12))]);
  }
  if (rand.chance(0.3)) return Array.from({ length: rand.int(0, 3) }, () => jsonValue(rand, depth - 1));
  return jsonObject(rand, depth - 1);
}

function jsonObject(rand, depth, keys = [...FIELD_KEYS, ...PROTO_KEYS]) {
  return new Map(Array.from({ length: rand.int(0, 4) }, () => [rand.pick(keys), jsonValue(rand, depth)]));
}

// Every route that reads a JSON body, with the answers a well-formed but arbitrary body may get.
function jsonRoutes(jobId) {
  return [
    { method: 'PATCH', route: '/api/me', answers: [200, 400, 409] },
    { method: 'PATCH', route: '/api/settings', answers: [200, 400] },
    { method: 'POST', route: `/api/jobs/${jobId}/speakers`, answers: [400, 404] },
    { method: 'POST', route: '/api/password', answers: [200, 400] },
    { method: 'POST', route: '/api/login', answers: [400, 401, 429] },
  ];
}

const sendJsonText = (target, body, options = {}) => send({
  method: target.method, route: target.route, headers: { 'Content-Type': 'application/json' }, body: Buffer.from(body), ...options,
});

async function deskState() {
  return { me: (await call(host, '/api/me')).body, settings: (await call(host, '/api/settings')).body };
}

function assertRefused(res, status, what) {
  assert.equal(res.status, status, `${what}: ${res.bytes}`);
  assert.equal(typeof res.json?.error, 'string', `${what}: a JSON error that says why`);
}

test('JSON bodies: generated objects get an ordinary answer; bodies that are no object are refused', async () => {
  const rand = generator(SEED + 1);
  // A job the host has finished with (noise fails), so that its renames get a settled answer.
  const jobId = await uploadBytes(rand.bytes(100), 'json-target.wav');
  await waitForStatus(host, jobId, ['failed']);
  const routes = jsonRoutes(jobId);
  for (let i = 0; i < 250; i++) {
    const target = routes[i % routes.length];
    // Few sign-ins: each one costs a password hash, and failures lock the handle for a while.
    if (target.route === '/api/login' && i % 25 !== 4) continue;
    const body = jsonText(jsonObject(rand, rand.int(0, 4)));
    const res = await sendJsonText(target, body);
    const what = `${target.method} ${target.route} ${body.slice(0, 200)} (seed ${SEED + 1})`;
    assert.ok(target.answers.includes(res.status), `${what}: ${res.status} ${res.bytes}`);
    if (res.status >= 400) assert.equal(typeof res.json?.error, 'string', what);
  }
  for (const target of routes) {
    for (const body of ['[]', '[{"bio":"x"}]', '"text"', '42', 'null', 'true', '{', '{"a":1}}', '{"a":1,}', "{'a':1}", 'NaN']) {
      assertRefused(await sendJsonText(target, body), 400, `${target.route} ${body}`);
    }
  }
  await assertServing('generated JSON');
});

test('JSON bodies: a key every object inherits refuses the whole change and changes nothing', async () => {
  const rand = generator(SEED + 2);
  await call(host, '/api/me', { method: 'PATCH', json: { bio: 'before' } });
  const state = await deskState();
  for (let i = 0; i < 120; i++) {
    const target = i % 2 ? { method: 'PATCH', route: '/api/me' } : { method: 'PATCH', route: '/api/settings' };
    const inner = jsonObject(rand, 2);
    inner.set(rand.pick(PROTO_KEYS), jsonObject(rand, 2, FIELD_KEYS));
    // At the top, or inside a settings section.
    const body = jsonText(rand.chance(0.5) || target.route === '/api/me'
      ? inner : new Map([[rand.pick(['speakers', 'export', 'transcription']), inner]]));
    assertRefused(await sendJsonText(target, body), 400, `${target.route} ${body.slice(0, 200)} (seed ${SEED + 2})`);
  }
  assert.deepEqual(await deskState(), state);
  await assertServing('inherited keys');
});

test('JSON bodies: over the size limit 413, at it read; deep nesting 400; invalid UTF-8 400 and nothing stored', async () => {
  const rand = generator(SEED + 3);
  const me = { method: 'PATCH', route: '/api/me' };
  const padded = (size) => {
    const core = '{"bio":"sized"}';
    return `${core.slice(0, -1)}${' '.repeat(size - core.length)}}`;
  };
  for (const size of [JSON_LIMIT - 1, JSON_LIMIT, JSON_LIMIT + 1, 2 * JSON_LIMIT, 4 * 1024 * 1024]) {
    for (const chunked of [false, true]) {
      const res = await sendJsonText(me, padded(size), { chunked });
      const what = `${size} bytes${chunked ? ', chunked' : ''}`;
      if (size <= JSON_LIMIT) assert.equal(res.status, 200, what);
      else assertRefused(res, 413, what);
    }
  }

  // As deep as fits in the limit, and shallower.
  const deepBodies = [['[', ']'], ['{"a":', '}'], ['{"__proto__":', '}']].flatMap(([open, close]) =>
    [100, 1000, Math.floor((JSON_LIMIT - 40) / (open.length + close.length))].map((depth) =>
      [depth, `${open.repeat(depth)}1${close.repeat(depth)}`]));
  for (const [depth, deep] of deepBodies) {
    for (const body of [deep, `{"bio":${deep}}`, `{"speakers":{"allow":${deep}}}`, `{"from":${deep},"to":"x"}`]) {
      for (const target of [me, { method: 'PATCH', route: '/api/settings' }]) {
        assertRefused(await sendJsonText(target, body), 400, `${target.route}: depth ${depth} ${body.slice(0, 40)}`);
      }
    }
  }

  // Bytes that are no UTF-8: stray continuation, overlong forms, surrogates, beyond U+10FFFF, cut
  // sequences. Read as text they would turn into U+FFFD and be stored as such.
  const invalid = [[0x80], [0xff], [0xc0, 0x80], [0xe0, 0x80, 0x80], [0xed, 0xa0, 0x80], [0xf4, 0x90, 0x80, 0x80],
    [0xf8, 0x88, 0x80, 0x80, 0x80], [0xe2, 0x82], [0xc3]];
  await call(host, '/api/me', { method: 'PATCH', json: { bio: 'before' } });
  const state = await deskState();
  for (let i = 0; i < 40; i++) {
    const bad = Buffer.from(rand.pick(invalid));
    const text = rand.text(rand.int(0, 20));
    const at = rand.int(0, text.length);
    const field = rand.pick(['bio', 'display_name', 'title']);
    const body = Buffer.concat([Buffer.from(`{"${field}":"${text.slice(0, at)}`), bad, Buffer.from(`${text.slice(at)}"}`)]);
    const res = await send({ method: 'PATCH', route: '/api/me', headers: { 'Content-Type': 'application/json' }, body });
    assertRefused(res, 400, `${body.toString('hex')} (seed ${SEED + 3})`);
  }
  assert.deepEqual(await deskState(), state);
  // Valid UTF-8 of every length passes.
  const res = await call(host, '/api/me', { method: 'PATCH', json: { bio: 'é € 𝄞 ok' } });
  assert.equal(res.body.bio, 'é € 𝄞 ok');
  await assertServing('sized, deep and mis-encoded bodies');
});

// ---- multipart uploads ---------------------------------------------------------------------

// A form of parts { name, filename?, filenameStar?, type?, data }.
function formBody(boundary, parts) {
  return Buffer.concat([...parts.flatMap((part) => {
    let disposition = `form-data; name="${part.name}"`;
    if (part.filename !== undefined) disposition += `; filename="${part.filename}"`;
    if (part.filenameStar !== undefined) disposition += `; filename*=UTF-8''${part.filenameStar}`;
    const type = part.filename !== undefined || part.filenameStar !== undefined ? `Content-Type: ${part.type ?? 'audio/wav'}\r\n` : '';
    return [Buffer.from(`--${boundary}\r\nContent-Disposition: ${disposition}\r\n${type}\r\n`), part.data, Buffer.from('\r\n')];
  }), Buffer.from(`--${boundary}--\r\n`)]);
}

const multipart = (boundary) => ({ 'Content-Type': `multipart/form-data; boundary=${boundary}` });

async function jobIds() {
  return (await call(host, '/api/jobs')).body.jobs.map((job) => job.id);
}

// Only stored jobs have a folder: a refused upload leaves none behind.
async function assertNoStrayFolder(what) {
  const ids = await jobIds();
  const folders = () => fs.readdirSync(path.join(host.dataDir, 'jobs')).sort();
  // A cut connection is noticed a moment after it closes.
  for (let tries = 0; folders().length !== ids.length && tries < 50; tries++) await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(folders(), ids.sort(), what);
}

test('multipart: cut or malformed forms get 400 and leave no job and no file', async () => {
  const rand = generator(SEED + 4);
  const before = await jobIds();
  const boundary = 'b0undary';
  const whole = formBody(boundary, [{ name: 'file', filename: 'talk.wav', data: rand.bytes(1500) }]);
  for (let i = 0; i < 30; i++) {
    // Every length short of the closing delimiter is a form that never ended.
    const cut = rand.int(0, whole.length - `--${boundary}--`.length - 3);
    const what = `form cut at ${cut} of ${whole.length} (seed ${SEED + 4})`;
    if (i % 3 === 0) {
      assert.equal(await send({ route: '/api/jobs', headers: multipart(boundary), body: whole, cutAfter: cut }), 'cut', what);
    } else {
      assertRefused(await send({ route: '/api/jobs', headers: multipart(boundary), body: whole.subarray(0, cut) }), 400, what);
    }
  }
  const file = { name: 'file', filename: 'talk.wav', data: rand.bytes(100) };
  const malformed = [
    ['no boundary', { 'Content-Type': 'multipart/form-data' }, formBody(boundary, [file])],
    ['an empty boundary', { 'Content-Type': 'multipart/form-data; boundary=' }, formBody(boundary, [file])],
    ['another boundary than the body\'s', multipart('other'), formBody(boundary, [file])],
    ['no field named file', multipart(boundary), formBody(boundary, [{ ...file, name: 'recording' }])],
    ['a text field named file', multipart(boundary), formBody(boundary, [{ name: 'file', data: Buffer.from('text') }])],
    ['an empty body', multipart(boundary), Buffer.alloc(0)],
    ['only the closing delimiter', multipart(boundary), Buffer.from(`--${boundary}--\r\n`)],
    ['garbage', multipart(boundary), rand.bytes(3000)],
  ];
  for (const [what, headers, body] of malformed) assertRefused(await send({ route: '/api/jobs', headers, body }), 400, what);
  assert.deepEqual(await jobIds(), before, 'no job from a refused upload');
  await assertNoStrayFolder('no folder from a refused upload');
  await assertServing('cut and malformed forms');
});

test('multipart: the limit holds to the byte, the first file field is the recording, and names never reach a path', async () => {
  const rand = generator(SEED + 5);
  const boundary = 'X-b0und';
  const upload = (parts) => send({ route: '/api/jobs', headers: multipart(boundary), body: formBody(boundary, parts) });
  const stored = async (id) => {
    const folder = path.join(host.dataDir, 'jobs', id);
    const files = fs.readdirSync(folder);
    assert.equal(files.length, 1, `one file in the job's folder: ${files}`);
    return fs.readFileSync(path.join(folder, files[0]));
  };

  const exact = rand.bytes(UPLOAD_LIMIT);
  const taken = await upload([{ name: 'file', filename: 'exact.wav', data: exact }]);
  assert.equal(taken.status, 201, 'an upload of exactly the limit is taken');
  assert.ok((await stored(taken.json.id)).equals(exact));
  assertRefused(await upload([{ name: 'file', filename: 'over.wav', data: rand.bytes(UPLOAD_LIMIT + 1) }]), 413, 'one byte over');
  await assertNoStrayFolder('nothing left of the upload over the limit');

  const first = rand.bytes(700);
  const two = await upload([
    { name: 'note', data: Buffer.from('a field before the file') },
    { name: 'file', filename: 'first.wav', data: first },
    { name: 'file', filename: 'second.wav', data: rand.bytes(900) },
  ]);
  assert.equal(two.status, 201);
  assert.equal(two.json.title, 'first');
  assert.ok((await stored(two.json.id)).equals(first), 'the first file field is the recording');

  // File names with folders, parent steps, drive letters and control characters: the title is
  // the last part without its extension and controls, and the file is stored under its own name.
  const parts = ['..', '.', 'etc', 'C:', 'Users', 'x y', 'Zoë', '\u0001', '\u001b[31m', '\u007f'];
  const controls = /[\u0000-\u001f\u007f]/g;
  for (let i = 0; i < 30; i++) {
    const base = `${rand.pick(['talk', 'Zoë’s talk', 'a\u0007b', '..', 'x\u0000y'])}${rand.pick(['', '\u0002', '\u009f'])}`;
    const segments = Array.from({ length: rand.int(1, 4) }, () => rand.pick(parts));
    const name = `${rand.pick(['', '/', '../'])}${segments.join(rand.pick(['/', '\\']))}${rand.pick(['/', '\\'])}${base}.wav`;
    const res = await upload([{ name: 'file', filenameStar: encodeURIComponent(name), data: rand.bytes(50) }]);
    const what = `file name ${JSON.stringify(name)} (seed ${SEED + 5})`;
    assert.equal(res.status, 201, `${what}: ${res.bytes}`);
    const expected = base.replace(/[\p{Cc}]/gu, '').trim() || 'Untitled recording';
    assert.equal(res.json.title, expected, what);
    assert.doesNotMatch(res.json.title, controls, what);
    await stored(res.json.id);
  }
  const dataFiles = fs.readdirSync(host.dataDir).filter((entry) => !/^(vuvurezidud\.db(-wal|-shm)?|jobs|owner-password\.txt|host\.pid)$/.test(entry));
  assert.deepEqual(dataFiles, [], 'nothing written beside the jobs');
  await assertNoStrayFolder('one folder per stored job');
  await assertServing('uploads with odd names');
});
