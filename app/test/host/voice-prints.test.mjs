// The house bank of voice prints: who and what a rename enrols, how prints name the voices of a
// later recording, how they are forgotten, and that they outlive a restart.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { execFile } from 'node:child_process';
import { openDatabase } from '../../src/db.js';
import { createJobStore, newJobId } from '../../src/jobs.js';
import { createVoicePrintStore } from '../../src/speech/voice-prints.js';
import { labelSpeakers } from '../../src/speech/diarize.js';
import { makeDialog, MEETING_LINES } from '../support/dialogs.mjs';
import { startRealHost } from '../support/real-host.mjs';
import { call, upload, tempDir, waitForStatus, APP } from './helpers.mjs';

const dir = tempDir();
after(() => fs.rmSync(dir, { recursive: true, force: true }));

const FIRST = MEETING_LINES;
const SECOND = [
  'Where did you put the keys to the car this morning?',
  'They are on the table next to the front door.',
  'I looked there twice and found nothing at all.',
  'Then ask your brother, he was the last to drive it.',
  'He is still at work until six tonight, I think.',
  'We can wait for him, there is no hurry today.',
];

// Two espeak-ng voices in turn: a woman ("f2") and a man ("m1"); `first` speaks first.
function dialog(name, lines, [first, second]) {
  return makeDialog(path.join(dir, name), lines.map((text, i) => ({ voice: i % 2 ? second : first, text })));
}

const SPEAKERS = {
  allow: ['kestrel'], generic_labels: ['Audience', 'Crowd', 'Unknown'],
  match_threshold: 0.75, enroll_threshold: 0.85, enroll_min_ms: 3000,
};

// A database with jobs whose voices were identified; `rename` runs a rename as the API does.
function bank() {
  const db = openDatabase(tempDir());
  const jobs = createJobStore(db);
  const prints = createVoicePrintStore(db);
  const identified = (title, { file, spans }) => {
    const id = newJobId();
    jobs.create({ id, title, kind: 'audio', media_file: 'a.wav', media_type: 'audio/wav' });
    const segments = spans.map((s) => ({ start: s.start, end: s.end, text: s.text, words: [{ word: 'w', start: s.start, end: s.end, p: 1 }] }));
    jobs.transcribed(id, segments, true);
    const result = labelSpeakers(file, segments);
    jobs.speakersDone(id, result.segments);
    prints.keepVoices(id, result.voices);
    return id;
  };
  const rename = (id, from, to, { handle = 'kestrel', speakers = SPEAKERS } = {}) => {
    let refused;
    jobs.renameSpeaker(id, from, to, (job) => {
      refused = prints.renamed({ jobId: job.id, from, to, handle, speakers, source: job.title });
    });
    return refused;
  };
  return { db, jobs, prints, identified, rename };
}

const womanFirst = dialog('a', FIRST, ['en-us+f2', 'en-us+m1']);
const manFirst = dialog('b', SECOND, ['en-us+m1', 'en-us+f2']);

test('a rename enrols only for an allowed handle, a real name and enough speech', () => {
  const { prints, jobs, identified, rename } = bank();
  for (const [why, to, options] of [
    ['a handle not on the allowlist', 'Ada', { handle: 'robin' }],
    ['a generic label, in any case', 'crowd', {}],
    ['one of the host\'s numbered labels', 'Speaker 7', {}],
    ['a voice with less speech than the minimum', 'Ada', { speakers: { ...SPEAKERS, enroll_min_ms: 60000 } }],
  ]) {
    const id = identified('first', womanFirst);
    assert.match(rename(id, 'Speaker 1', to, options), /./, why);
    assert.deepEqual(prints.list(), [], why);
    assert.equal(jobs.segmentsOf(id)[0].speaker, to, `${why}: the rename itself still happens`);
  }
  const id = identified('first', womanFirst);
  assert.equal(rename(id, 'Speaker 1', 'Ada', { handle: 'Kestrel' }), null);
  assert.deepEqual(prints.list(), [{ name: 'Ada', samples: 1, source: 'first' }]);
  // turns without a label joining Ada's add nothing she has not given already
  jobs.speakersDone(id, jobs.segmentsOf(id).map((s, i) => (i === 2 ? { ...s, speaker: undefined } : s)));
  assert.match(rename(id, 'Speaker', 'Ada'), /in the print "Ada" already/);
  assert.deepEqual(prints.list(), [{ name: 'Ada', samples: 1, source: 'first' }]);
});

test('a further sample joins a print only when similar enough, and a second rename takes it back', () => {
  const { prints, identified, rename } = bank();
  rename(identified('first', womanFirst), 'Speaker 1', 'Ada');
  // the man of the second recording is no Ada
  assert.match(rename(identified('second', manFirst), 'Speaker 1', 'Ada'), /under the enrol threshold/);
  assert.deepEqual(prints.list(), [{ name: 'Ada', samples: 1, source: 'first' }]);
  // the woman is, unless the threshold asks for more than any recording gives
  assert.match(rename(identified('second', manFirst), 'Speaker 2', 'Ada', { speakers: { ...SPEAKERS, enroll_threshold: 0.999 } }),
    /under the enrol threshold/);
  const later = identified('second', manFirst);
  assert.equal(rename(later, 'Speaker 2', 'Ada'), null);
  assert.deepEqual(prints.list(), [{ name: 'Ada', samples: 2, source: 'first' }]);
  // named wrongly: renaming the voice again withdraws its sample
  rename(later, 'Ada', 'Bea');
  assert.deepEqual(prints.list(), [{ name: 'Ada', samples: 1, source: 'first' }, { name: 'Bea', samples: 1, source: 'second' }]);
  prints.remove('ada');
  assert.deepEqual(prints.list().map((p) => p.name), ['Bea']);
  assert.throws(() => prints.remove('Ada'), /no print named "Ada"/);
});

test('a print holds numbers only: no audio, no words', () => {
  const { db, identified, rename } = bank();
  rename(identified('first', womanFirst), 'Speaker 1', 'Ada');
  const { stats } = db.prepare('SELECT stats FROM voice_prints').get();
  const kept = JSON.parse(stats);
  assert.deepEqual(Object.keys(kept).sort(), ['frames', 'pitch', 'pitchSquares', 'squares', 'sum', 'voiced']);
  assert.ok(stats.length < 1000, `a fixed, small summary (${stats.length} characters)`);
});

// Through the host: enrol by renaming, the prints in both records, a restart, matching in a later
// job with the threshold read at each run, and forgetting through bin/host.sh.
test('the bank through the host: enrol, show, keep over a restart, match, forget', async () => {
  const dataDir = tempDir();
  let host = await startRealHost({ dataDir });
  try {
    const patched = await call(host, '/api/settings', {
      method: 'PATCH',
      json: { transcription: { job: 'Transcribe and identify speakers' }, speakers: { enroll_min_ms: '3000' } },
    });
    assert.equal(patched.status, 200);
    const first = (await upload(host, womanFirst.file, 'first.wav', 'audio/wav')).body;
    const done = await waitForStatus(host, first.id, ['ready', 'failed']);
    assert.equal(done.status, 'ready', done.error);
    assert.equal(done.transcript.segments[0].speaker, 'Speaker 1');
    const renamed = await call(host, `/api/jobs/${first.id}/speakers`, { method: 'POST', json: { from: 'Speaker 1', to: 'Ada' } });
    assert.equal(renamed.status, 200);

    await host.stop();
    host = await startRealHost({ dataDir });
    assert.deepEqual((await call(host, '/api/speakers')).body.prints, [{ name: 'Ada' }]);
    assert.deepEqual((await call(host, '/api/settings')).body.speakers.prints, [{ name: 'Ada', samples: 1, source: 'first' }]);

    const second = (await upload(host, manFirst.file, 'second.wav', 'audio/wav')).body;
    const labels = async () => {
      const tape = await waitForStatus(host, second.id, ['ready', 'failed']);
      assert.equal(tape.status, 'ready', tape.error);
      return [...new Set(tape.transcript.segments.map((s) => s.speaker))];
    };
    assert.deepEqual(await labels(), ['Speaker 1', 'Ada'], 'the known woman is named, the unknown man numbered');
    await call(host, '/api/settings', { method: 'PATCH', json: { speakers: { match_threshold: '1' } } });
    await call(host, `/api/jobs/${second.id}/speakers/run`, { method: 'POST', json: {} });
    assert.deepEqual(await labels(), ['Speaker 1', 'Speaker 2'], 'a raised threshold counts from the next run');

    const hostSh = (...args) => promisify(execFile)(path.join(APP, '..', 'bin', 'host.sh'), args,
      { env: { ...process.env, VUVUREZIDUD_DATA: dataDir } });
    assert.equal((await hostSh('prints')).stdout, 'Ada\t1 sample\tfirst\n');
    assert.equal((await hostSh('forget-print', 'Ada')).stdout, 'removed the voice print "Ada"\n');
    assert.deepEqual((await call(host, '/api/speakers')).body.prints, []);
    assert.deepEqual((await call(host, '/api/settings')).body.speakers.prints, []);
    await assert.rejects(hostSh('forget-print', 'Ada'), (err) => err.code === 1 && /no print named "Ada"/.test(err.stderr));
    assert.equal((await hostSh('prints')).stdout, 'No named prints in the house bank yet.\n');
  } finally {
    await host.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
