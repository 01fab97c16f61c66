// Nothing is lost when the host stops: jobs in work are taken up again at the next start, and
// bin/host.sh starts, reports and stops the host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { promisify } from 'node:util';
import { execFile } from 'node:child_process';
import { call, upload, speak, tempDir, waitFor, waitForStatus, APP } from './helpers.mjs';
import { freePort, startRealHost } from '../support/real-host.mjs';

test('jobs cut off by a crash are taken up again at the next start and finish', async () => {
  const dir = tempDir();
  const text = 'We will meet at the station tomorrow morning and travel to the city together.';
  const { file } = speak(dir, [1, 2, 3].map(() => ({ voice: 'en-us+f2', text })), { name: 'long.wav' });
  const first = await startRealHost();
  const a = (await upload(first, file, 'first.wav', 'audio/wav')).body;
  const b = (await upload(first, file, 'second.wav', 'audio/wav')).body;
  await waitForStatus(first, a.id, ['transcribing']);
  await first.kill();

  const second = await startRealHost({ dataDir: first.dataDir });
  try {
    // The second job was in work too when the host has a core for each (one job per core).
    const line = await waitFor(() => /resuming \d+ interrupted job\(s\): (.*)/.exec(second.output())?.[1], { what: 'the resume line' });
    const resumed = line.split(', ');
    assert.ok(resumed.includes(a.id) && resumed.every((id) => [a.id, b.id].includes(id)), `resumed: ${line}`);
    for (const id of [a.id, b.id]) {
      const done = await waitForStatus(second, id, ['ready', 'failed']);
      assert.equal(done.status, 'ready', done.error);
      assert.ok(done.transcript.segments.length >= 3, 'the whole recording, not the part before the crash');
    }
    const jobs = (await call(second, '/api/jobs')).body.jobs;
    assert.deepEqual(jobs.map((job) => job.title), ['second', 'first']);
  } finally {
    await second.stop();
    await first.stop(); // long dead; removes the data folder it made
  }
});

test('bin/host.sh start-app returns at once, starts one host, and stop ends it', async () => {
  const port = await freePort();
  const env = { ...process.env, VUVUREZIDUD_DATA: tempDir(), VUVUREZIDUD_PORT: String(port) };
  const script = path.join(APP, '..', 'bin', 'host.sh');
  const run = (...args) => promisify(execFile)('bash', [script, ...args], { env, cwd: tempDir() }).catch((err) => err);
  const host = { url: `http://127.0.0.1:${port}` };

  const started = await run('start-app');
  assert.equal(started.code ?? 0, 0);
  await waitFor(async () => (await fetch(`${host.url}/api/health`).catch(() => null))?.ok, { timeout: 15_000, what: 'the host' });
  const status = await run('status');
  const [, pid] = /^up on 127\.0\.0\.1:\d+ \(pid (\d+)\)$/m.exec(status.stdout) ?? [];
  assert.ok(pid, status.stdout);

  await run('start-app');
  assert.match((await run('status')).stdout, new RegExp(`\\(pid ${pid}\\)`), 'a second start-app leaves the running host alone');

  assert.equal((await run('stop')).code ?? 0, 0);
  const down = await run('status');
  assert.equal(down.code, 3);
  assert.match(down.stdout, /^down/);
});
