// Connections that stall or pile up: the idle cut (uploads included), the deadline for request
// headers, and the cap on open connections. Timeouts come from the environment, so each cut
// shows within seconds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startRealHost } from '../support/real-host.mjs';

const IDLE_MS = 1000;
let host;
before(async () => { host = await startRealHost({ env: { VUVUREZIDUD_IDLE_TIMEOUT_MS: String(IDLE_MS) } }); });
after(() => host.stop());

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A raw connection: write to it, read what came back, and learn when the host closed it.
function connect(target) {
  const socket = net.connect(target.port, '127.0.0.1');
  let received = '';
  socket.on('data', (chunk) => { received += chunk; });
  socket.on('error', () => {});
  const closed = new Promise((resolve) => socket.on('close', resolve));
  return {
    socket,
    received: () => received,
    // Resolves true once the host has closed the connection, false if it is still open after `ms`.
    closedWithin: (ms) => Promise.race([closed.then(() => true), sleep(ms).then(() => false)]),
  };
}

const FORM_HEAD = '--edge\r\nContent-Disposition: form-data; name="file"; filename="slow.wav"\r\nContent-Type: audio/wav\r\n\r\n';
const FORM_TAIL = '\r\n--edge--\r\n';

// The request line, headers and the form up to the file's bytes.
function uploadHead(fileBytes) {
  const length = Buffer.byteLength(FORM_HEAD) + fileBytes + Buffer.byteLength(FORM_TAIL);
  return `POST /api/jobs HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nContent-Type: multipart/form-data; boundary=edge\r\n`
    + `Content-Length: ${length}\r\nConnection: close\r\n\r\n${FORM_HEAD}`;
}

test('a connection that sends nothing is cut after the idle timeout', async () => {
  const silent = connect(host);
  assert.equal(await silent.closedWithin(IDLE_MS * 5), true);
});

test('an upload that stalls is cut after the idle timeout and its partial recording removed', async () => {
  const jobs = path.join(host.dataDir, 'jobs');
  const upload = connect(host);
  upload.socket.write(uploadHead(1_000_000));
  upload.socket.write(Buffer.alloc(20_000, 1));
  const partial = await (async () => {
    for (let i = 0; i < 50 && fs.readdirSync(jobs).length === 0; i++) await sleep(20);
    return fs.readdirSync(jobs);
  })();
  assert.equal(partial.length, 1, 'the upload is being written');
  assert.equal(await upload.closedWithin(IDLE_MS * 5), true);
  for (let i = 0; i < 50 && fs.readdirSync(jobs).length > 0; i++) await sleep(20);
  assert.deepEqual(fs.readdirSync(jobs), []);
});

test('an upload whose bytes keep coming is not cut, however long it takes in all', async () => {
  const body = Buffer.alloc(5000, 1);
  const upload = connect(host);
  upload.socket.write(uploadHead(body.length));
  // Five pieces, IDLE_MS * 0.5 apart: longer than the idle timeout in all, never silent that long.
  for (let i = 0; i < 5; i++) {
    await sleep(IDLE_MS * 0.5);
    upload.socket.write(body.subarray(i * 1000, (i + 1) * 1000));
  }
  upload.socket.write(FORM_TAIL);
  await upload.closedWithin(IDLE_MS * 3);
  assert.match(upload.received(), /^HTTP\/1\.1 201 /);
  assert.match(upload.received(), /"title":"slow"/);
});

test('headers sent a byte at a time get 408 once the headers deadline passes', async () => {
  const slow = connect(host);
  const request = `GET /api/me HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nX-Padding: ${'x'.repeat(200)}\r\n\r\n`;
  let sent = 0;
  const drip = setInterval(() => {
    if (sent < request.length && !slow.socket.destroyed) slow.socket.write(request[sent++]);
  }, IDLE_MS / 5);
  try {
    assert.equal(await slow.closedWithin(IDLE_MS * 5), true);
    assert.ok(sent < request.length, 'cut before the headers were complete');
    assert.match(slow.received(), /^HTTP\/1\.1 408 /);
  } finally {
    clearInterval(drip);
  }
});

test('connections beyond the cap are closed at once; the ones open go on working', async () => {
  const capped = await startRealHost({ env: { VUVUREZIDUD_MAX_CONNECTIONS: '3' } });
  try {
    const open = [connect(capped), connect(capped), connect(capped)];
    await sleep(200);
    const extra = connect(capped);
    assert.equal(await extra.closedWithin(2000), true, 'the fourth connection is closed');
    assert.equal(extra.received(), '');
    for (const { socket } of open) assert.equal(socket.destroyed, false);

    open[0].socket.write(`GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:${capped.port}\r\nConnection: close\r\n\r\n`);
    assert.equal(await open[0].closedWithin(2000), true);
    assert.match(open[0].received(), /^HTTP\/1\.1 200 /);
    await sleep(200);
    const next = connect(capped);
    next.socket.write(`GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:${capped.port}\r\nConnection: close\r\n\r\n`);
    assert.equal(await next.closedWithin(2000), true);
    assert.match(next.received(), /^HTTP\/1\.1 200 /, 'a place freed is taken again');
    for (const { socket } of open) socket.destroy();
  } finally {
    await capped.stop();
  }
});
