// A long recording is decoded in pieces; a host killed in the middle takes the job up again at
// its next start and ends with the very transcript of a run that was never stopped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startRealHost } from '../support/real-host.mjs';
import { call, upload, speak, tempDir, waitFor, waitForStatus } from './helpers.mjs';

const SENTENCES = [
  'The morning train was late again, so we walked to the market along the river.',
  'Our neighbours planted apple trees in the spring and the garden looks wonderful now.',
  'Please remember to close the windows before you leave the office in the evening.',
  'The children painted the old fence blue and green during the summer holidays.',
  'We will meet at the station tomorrow morning and travel to the city together.',
  'The library keeps its newspapers for a month, and the older ones go to the archive.',
];

test('a job stopped mid-way finishes after a restart with nothing lost or doubled', async () => {
  const dir = tempDir();
  // About 90 s of speech with pauses between the sentences: several pieces.
  const turns = [...SENTENCES, ...SENTENCES].map((text, i) => ({ voice: i % 2 ? 'en-us+m1' : 'en-us+f2', text }));
  const { file } = speak(dir, turns, { pause: 1.2, name: 'long.wav' });
  const first = await startRealHost();
  let job;
  let pieces;
  try {
    job = (await upload(first, file, 'long.wav', 'audio/wav')).body;
    pieces = path.join(first.dataDir, 'jobs', job.id, 'pieces');
    await waitFor(() => fs.existsSync(pieces) && fs.readdirSync(pieces).some((name) => /^piece-\d+\.json$/.test(name)),
      { timeout: 300_000, what: 'a finished piece' });
  } finally {
    await first.kill();
  }
  assert.ok(fs.existsSync(pieces), 'the job was still in work when the host was killed');

  const second = await startRealHost({ dataDir: first.dataDir });
  try {
    const resumed = await waitForStatus(second, job.id, ['ready', 'failed'], 600_000);
    assert.equal(resumed.status, 'ready', resumed.error);
    assert.ok(!fs.existsSync(pieces), 'the pieces are cleared once the job is done');
    const again = (await upload(second, file, 'again.wav', 'audio/wav')).body;
    const whole = await waitForStatus(second, again.id, ['ready', 'failed'], 600_000);
    assert.equal(whole.status, 'ready', whole.error);
    assert.deepEqual(resumed.transcript.segments, whole.transcript.segments);
    const starts = whole.transcript.segments.flatMap((s) => s.words.map((w) => w.start));
    assert.deepEqual(starts, [...starts].sort((a, b) => a - b), 'words in time order');
    assert.ok(starts.at(-1) > 70, 'words up to the end of the recording');
    assert.equal((await call(second, `/api/jobs/${job.id}`)).body.progress ?? null, null);
  } finally {
    await second.stop();
    fs.rmSync(first.dataDir, { recursive: true, force: true });
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
