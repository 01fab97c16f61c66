// The host killed with SIGKILL at each stage of its work and started again on the same data:
// the database stays sound, every accepted job finishes, a cut-off upload leaves nothing behind,
// and no file of the data folder is left without a job.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import Database from 'better-sqlite3';
import { call, upload, speak, tempDir, waitFor, waitForStatus } from './helpers.mjs';
import { startRealHost } from '../support/real-host.mjs';

const WORKING = ['queued', 'ingesting', 'transcribing', 'diarizing'];
const DATA_FILES = new Set(['vuvurezidud.db', 'vuvurezidud.db-wal', 'vuvurezidud.db-shm', 'jobs', 'host.log',
  'host.pid', 'owner-password.txt']);

// An ffmpeg that waits while the gate file is missing, so that the test can hold a job in a stage
// that converts (ingesting, the start of speaker identification) for as long as it needs. It
// gives up as soon as the host that ran it is gone, as a real conversion would end soon after.
function gatedFfmpeg(dir) {
  const real = execFileSync('sh', ['-c', 'command -v ffmpeg']).toString().trim();
  const bin = path.join(dir, 'gated-bin');
  const gate = path.join(dir, 'gate');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'ffmpeg'), `#!/bin/sh
while [ ! -e '${gate}' ]; do
  kill -0 $PPID 2>/dev/null || exit 1
  sleep 0.05
done
exec '${real}' "$@"
`, { mode: 0o755 });
  return {
    env: { PATH: `${bin}:${process.env.PATH}` },
    open: () => fs.writeFileSync(gate, ''),
    close: () => fs.rmSync(gate, { force: true }),
  };
}

// Sends the first half of a multipart upload and waits: `finish()` sends the rest, or the host is
// killed with the file half written. `answer` is the status, or 'cut'.
function startHalfUpload(host, bytes) {
  const boundary = 'halfhalf';
  const head = Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="half.wav"\r\n`
    + 'Content-Type: audio/wav\r\n\r\n');
  const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
  const req = http.request({
    host: '127.0.0.1',
    port: host.port,
    method: 'POST',
    path: '/api/jobs',
    headers: {
      'Content-Type': `multipart/form-data; boundary=${boundary}`,
      'Content-Length': head.length + bytes.length + tail.length,
    },
  });
  const answer = new Promise((resolve) => {
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', () => resolve('cut'));
  });
  req.write(head);
  req.write(bytes.subarray(0, bytes.length / 2));
  return { answer, finish: () => req.end(Buffer.concat([bytes.subarray(bytes.length / 2), tail])) };
}

// The folder of an upload under way: one that is not a stored job's and already holds bytes.
function partialUpload(dataDir, jobIds) {
  return waitFor(() => jobFolderEntries(dataDir).find((entry) => {
    if (jobIds.includes(entry)) return false;
    const folder = path.join(dataDir, 'jobs', entry);
    return fs.readdirSync(folder).some((name) => fs.statSync(path.join(folder, name)).size > 0);
  }), { every: 20, what: 'the partial file of an upload' });
}

function jobFolderEntries(dataDir) {
  return fs.readdirSync(path.join(dataDir, 'jobs'));
}

// With the host down: the database opens, passes its own check, and answers its jobs.
function checkDatabase(dataDir) {
  const db = new Database(path.join(dataDir, 'vuvurezidud.db'));
  try {
    assert.equal(db.pragma('integrity_check', { simple: true }), 'ok');
    return db.prepare('SELECT id, status, media_file FROM jobs').all();
  } finally {
    db.close();
  }
}

// Every file of the data folder is the host's own or lies in the folder of a stored job.
function checkFilesBelongToJobs(dataDir, jobs) {
  for (const entry of fs.readdirSync(dataDir)) assert.ok(DATA_FILES.has(entry), `unknown file ${entry} in the data folder`);
  assert.deepEqual(jobFolderEntries(dataDir).sort(), jobs.map((job) => job.id).sort(), 'one folder per job, no other');
}

// Sends a request and kills the host as soon as the request has left: the kill lands before,
// during or after the host's write, and whichever it is, the write is whole or absent.
async function killDuring(host, route, method, json) {
  const body = Buffer.from(JSON.stringify(json));
  const req = http.request({
    host: '127.0.0.1', port: host.port, method, path: route,
    headers: { 'Content-Type': 'application/json', 'Content-Length': body.length },
  });
  const settled = new Promise((resolve) => {
    req.on('response', (res) => { res.resume(); res.on('end', resolve); res.on('error', resolve); });
    req.on('error', resolve);
  });
  req.end(body);
  await new Promise((resolve) => req.once('finish', resolve));
  await host.kill();
  await settled;
}

test('killed at every stage, the host starts again on sound data and finishes every accepted job', async () => {
  const dir = tempDir('vvz-kill-');
  const dataDir = tempDir('vvz-kill-data-');
  const ffmpeg = gatedFfmpeg(dir);
  const { file } = speak(dir, [{ voice: 'en-us+f2', text: 'We will meet at the station tomorrow morning.' }]);
  let host;
  const start = async (env = {}) => {
    host = await startRealHost({ dataDir, env });
  };
  const tape = async (id) => (await call(host, `/api/jobs/${id}`)).body;
  // Looks often, so that a stage of a second or two is not missed.
  const reach = (id, status) => waitFor(async () => (await tape(id)).status === status,
    { every: 20, timeout: 60_000, what: `job ${id} to reach ${status}` });
  const accepted = [];
  const uploadAccepted = async (name) => {
    const created = await upload(host, file, name, 'audio/wav');
    assert.equal(created.status, 201);
    accepted.push(created.body.id);
    return created.body.id;
  };
  const killAndCheck = async () => {
    await host.kill();
    return checkDatabase(dataDir);
  };

  try {
    // Ingesting (held there), with an upload half received.
    await start(ffmpeg.env);
    const settings = await call(host, '/api/settings', {
      method: 'PATCH', json: { transcription: { job: 'Transcribe and identify speakers' } },
    });
    assert.equal(settings.status, 200);
    const a = await uploadAccepted('first.wav');
    await reach(a, 'ingesting');
    const cut = startHalfUpload(host, Buffer.alloc(1024 * 1024, 7));
    const partial = await partialUpload(dataDir, [a]);
    assert.equal((await tape(a)).status, 'ingesting', 'still ingesting when killed');
    let rows = await killAndCheck();
    assert.equal(await cut.answer, 'cut');
    assert.deepEqual(rows.map((row) => row.id), [a], 'the cut upload has no job');
    assert.ok(fs.existsSync(path.join(dataDir, 'jobs', partial)), 'the kill left the partial upload');

    // Transcribing, with a second job accepted.
    ffmpeg.open();
    await start(ffmpeg.env);
    checkFilesBelongToJobs(dataDir, rows);
    const b = await uploadAccepted('second.wav');
    await reach(a, 'transcribing');
    await killAndCheck();

    // Diarizing (held there once the transcription is under way).
    await start(ffmpeg.env);
    await reach(a, 'transcribing');
    ffmpeg.close();
    await reach(a, 'diarizing');
    assert.equal((await tape(a)).status, 'diarizing', 'still diarizing when killed');
    rows = await killAndCheck();
    checkFilesBelongToJobs(dataDir, rows);

    // A speaker rename, once both jobs are ready.
    await start();
    for (const id of [a, b]) {
      const done = await waitForStatus(host, id, ['ready', 'failed']);
      assert.equal(done.status, 'ready', done.error);
      assert.equal(done.speakers_error, null);
    }
    const before = (await tape(a)).transcript.segments;
    const from = before[0].speaker ?? 'Speaker';
    await killDuring(host, `/api/jobs/${a}/speakers`, 'POST', { from, to: 'Ada Park' });
    checkDatabase(dataDir);

    // A settings save.
    await start();
    const after = (await tape(a)).transcript.segments;
    const renamed = after[0].speaker === 'Ada Park';
    assert.deepEqual(after.map((segment) => segment.speaker),
      before.map((segment) => ((segment.speaker ?? 'Speaker') === from && renamed ? 'Ada Park' : segment.speaker)),
      'the rename is whole or absent');
    const book = (await call(host, '/api/speakers')).body.book.map((entry) => entry.name);
    assert.equal(book.includes('Ada Park'), renamed, 'the name joins the book with the rename, never without it');
    await killDuring(host, '/api/settings', 'PATCH', { speakers: { match_threshold: 0.5, enroll_threshold: 0.9 } });
    checkDatabase(dataDir);

    await start();
    const { speakers, transcription } = (await call(host, '/api/settings')).body;
    assert.ok([[0.75, 0.85], [0.5, 0.9]].some(([m, e]) => speakers.match_threshold === m && speakers.enroll_threshold === e),
      `the settings save is whole or absent: ${speakers.match_threshold}, ${speakers.enroll_threshold}`);
    assert.equal(transcription.job, 'Transcribe and identify speakers', 'the earlier save is kept');
    const listed = (await call(host, '/api/jobs')).body.jobs;
    assert.deepEqual(listed.map((job) => job.id).sort(), [...accepted].sort(), 'every accepted job, and no other');
    for (const job of listed) assert.ok(!WORKING.includes(job.status), `job ${job.id} is still ${job.status}`);
    await host.stop();
    rows = checkDatabase(dataDir);
    checkFilesBelongToJobs(dataDir, rows);
    for (const row of rows) {
      assert.deepEqual(fs.readdirSync(path.join(dataDir, 'jobs', row.id)), [row.media_file], 'a finished job keeps only its recording');
    }
  } finally {
    await host?.kill();
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

test('a second start on the same data, refused its port, leaves the running host\'s upload alone', async () => {
  const first = await startRealHost();
  try {
    const bytes = Buffer.alloc(256 * 1024, 3);
    const upload = startHalfUpload(first, bytes);
    const partial = await partialUpload(first.dataDir, []);
    await assert.rejects(startRealHost({ dataDir: first.dataDir, env: { VUVUREZIDUD_PORT: String(first.port) } }),
      /host exited with 1/);
    upload.finish();
    assert.equal(await upload.answer, 201);
    const [job] = (await call(first, '/api/jobs')).body.jobs;
    assert.equal(job.id, partial);
    assert.equal(fs.statSync(path.join(first.dataDir, 'jobs', job.id, 'source.wav')).size, bytes.length);
  } finally {
    await first.stop();
  }
});
