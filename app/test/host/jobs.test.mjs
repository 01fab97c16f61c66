// A recording's way through the host: upload, transcription, speakers, renames, exports, trash,
// media with byte ranges, and the failures a person can cause.
//
// The tests run in order on one host and build on each other: the first uploads the two-voice
// dialog (`dialogId`), the next five rename its speakers, identify them, export it, trash and
// restore it, each starting from what the one before left (the trash test also expects just two
// jobs on the host). The tests after those add jobs of their own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { call, upload, speak, tempDir, waitFor, waitForStatus, wordErrorRate } from './helpers.mjs';
import { startRealHost } from '../support/real-host.mjs';

const TURNS = [
  { voice: 'en-us+f2', text: 'Good morning, thank you for coming in today.' },
  { voice: 'en-us+m1', text: 'Thank you for having me, I am glad to be here.' },
  { voice: 'en-us+f2', text: 'I would like to talk about the new project.' },
  { voice: 'en-us+m1', text: 'Of course, we started the work last week.' },
  { voice: 'en-us+f2', text: 'We need to finish the first part by the end of the month.' },
  { voice: 'en-us+m1', text: 'That sounds fine to me, but we will need more people.' },
];

let host;
let dir;
let dialog;
let dialogId;

before(async () => {
  dir = tempDir();
  dialog = speak(dir, TURNS, { name: 'Morning meeting.wav' });
  host = await startRealHost();
});
after(() => host.stop());

const tape = async (id) => (await call(host, `/api/jobs/${id}`)).body;

test('a two-voice recording goes through the pipeline to a transcript of timed words', async () => {
  const created = await upload(host, dialog.file, 'Morning meeting.wav', 'audio/wav');
  assert.equal(created.status, 201);
  assert.match(created.body.id, /^[0-9a-f]{16}$/);
  assert.deepEqual([created.body.title, created.body.kind, created.body.status, created.body.trashed], ['Morning meeting', 'audio', 'queued', false]);
  dialogId = created.body.id;

  // Bounded so that a job stuck in work fails here; generous, as speed is the benchmarks' business
  // and a shared machine can be slow (about 15 s on an idle one, over 2 minutes under heavy load).
  const seen = new Set();
  const ready = await waitFor(async () => {
    const t = await tape(dialogId);
    seen.add(t.status);
    return ['queued', 'ingesting', 'transcribing'].includes(t.status) ? null : t;
  }, { timeout: 5 * 60_000, every: 100, what: () => `the dialog's transcript (statuses seen: ${[...seen]})` });
  assert.equal(ready.status, 'ready', ready.error);
  assert.ok(seen.has('transcribing'), `statuses seen: ${[...seen]}`);
  assert.ok(Math.abs(ready.duration_ms - dialog.seconds * 1000) < 50, `${ready.duration_ms} ms for ${dialog.seconds} s`);

  const { segments } = ready.transcript;
  assert.ok(segments.length >= 4, 'one segment per utterance');
  const words = segments.flatMap((segment) => segment.words);
  let last = 0;
  for (const word of words) {
    assert.ok(word.start >= last, `"${word.word}" at ${word.start} starts before ${last}`);
    assert.ok(word.end >= word.start && word.end * 1000 <= ready.duration_ms, `"${word.word}" ends inside the recording`);
    assert.ok(word.p >= 0 && word.p <= 1);
    assert.match(word.word, /^[a-z']+$/, 'no fillers or alternate marks');
    last = word.start;
  }
  for (const segment of segments) {
    assert.equal(segment.text, segment.words.map((w) => w.word).join(' '));
    assert.equal(segment.start, segment.words[0].start);
  }
  const heard = segments.map((segment) => segment.text).join(' ');
  const wer = wordErrorRate(TURNS.map((turn) => turn.text).join(' '), heard);
  assert.ok(wer < 0.75, `word error rate ${wer.toFixed(2)}: "${heard}"`);
  const mean = words.reduce((sum, word) => sum + word.p, 0) / words.length;
  const badge = mean >= 0.7 ? 'High' : mean < 0.4 ? 'Low' : '—';
  assert.equal(ready.confidence.badge, badge, `mean word posterior ${mean}`);
  if (heard.length <= 140) {
    assert.equal(ready.preview, heard);
  } else {
    const cut = ready.preview.replace(/…$/, '');
    assert.ok(ready.preview.endsWith('…') && cut.length <= 140, `preview "${ready.preview}"`);
    assert.ok(heard.startsWith(cut) && heard[cut.length] === ' ', `"${cut}" is the transcript's start, cut at a word`);
  }
  assert.equal(ready.speakers_error, null);
  assert.ok(!fs.existsSync(path.join(host.dataDir, 'jobs', dialogId, 'speech.wav')), 'the work file is gone');
});

test('unlabelled turns are renamed through "Speaker"; bad renames are refused', async () => {
  const bad = [
    [{ from: 'Speaker', to: '   ' }, 400, /needs 1 to 80 characters/],
    [{ from: 'Speaker', to: '\u202E\u2066\u0000' }, 400, /needs 1 to 80 characters/],
    [{ from: 'Speaker', to: 'Speaker' }, 400, /same as the old one/],
    [{ from: '', to: 'Ada' }, 400, /which speaker/],
    [{ from: 'Nobody', to: 'Ada' }, 404, /No turn of this tape is labelled "Nobody"/],
  ];
  for (const [json, status, message] of bad) {
    const res = await call(host, `/api/jobs/${dialogId}/speakers`, { method: 'POST', json });
    assert.equal(res.status, status, JSON.stringify(json));
    assert.match(res.body.error, message);
  }
  const res = await call(host, `/api/jobs/${dialogId}/speakers`, { method: 'POST', json: { from: 'Speaker', to: ' Narr\u202Eator\u0000 ' } });
  assert.equal(res.status, 200);
  assert.deepEqual([...new Set((await tape(dialogId)).transcript.segments.map((s) => s.speaker))], ['Narrator']);
});

test('speaker identification runs as "diarizing" and splits the two voices', async () => {
  const run = await call(host, `/api/jobs/${dialogId}/speakers/run`, { method: 'POST', json: {} });
  assert.equal(run.status, 202);
  assert.equal(run.body.status, 'diarizing');
  const done = await waitForStatus(host, dialogId, ['ready']);
  assert.equal(done.speakers_error, null);

  // Each segment is attributed to the voice of the turn its middle falls in.
  const labelsByVoice = new Map();
  for (const segment of done.transcript.segments) {
    const middle = (segment.start + segment.words.at(-1).end) / 2;
    const turn = dialog.spans.find((span) => middle >= span.start - 0.3 && middle <= span.end + 0.3);
    assert.ok(turn, `segment "${segment.text}" lies inside a turn`);
    labelsByVoice.set(turn.voice, new Set([...(labelsByVoice.get(turn.voice) ?? []), segment.speaker]));
  }
  assert.deepEqual([...labelsByVoice.get('en-us+f2')], ['Speaker 1']);
  assert.deepEqual([...labelsByVoice.get('en-us+m1')], ['Speaker 2']);
});

test('a rename relabels every turn of that speaker and joins the known names', async () => {
  const res = await call(host, `/api/jobs/${dialogId}/speakers`, { method: 'POST', json: { from: 'Speaker 2', to: 'Ada Park' } });
  assert.equal(res.status, 200);
  const speakers = (await tape(dialogId)).transcript.segments.map((s) => s.speaker);
  assert.ok(speakers.includes('Ada Park') && speakers.includes('Speaker 1'));
  assert.ok(!speakers.includes('Speaker 2'));
  assert.deepEqual((await call(host, '/api/speakers')).body.book, [{ name: 'Narrator' }, { name: 'Ada Park' }]);
});

test('exports are attachments named after the title; the SRT parses and names the speakers', async () => {
  const srt = await call(host, `/api/jobs/${dialogId}/export/srt`);
  assert.equal(srt.status, 200);
  assert.equal(srt.headers.get('content-disposition'), `attachment; filename="Morning meeting.srt"; filename*=UTF-8''Morning%20meeting.srt`);
  const cues = srt.body.trim().split('\n\n').map((block) => block.split('\n'));
  let previous = -1;
  cues.forEach(([number, times, text], i) => {
    assert.equal(number, String(i + 1));
    const [, start] = /^(\d\d:\d\d:\d\d,\d\d\d) --> \d\d:\d\d:\d\d,\d\d\d$/.exec(times) ?? [];
    assert.ok(start, times);
    const [h, m, s] = start.replace(',', '.').split(':').map(Number);
    assert.ok(h * 3600 + m * 60 + s >= previous, 'cues in time order');
    previous = h * 3600 + m * 60 + s;
    assert.match(text, /^(Speaker 1|Ada Park): \S/);
  });

  const txt = await call(host, `/api/jobs/${dialogId}/export/txt`);
  assert.match(txt.headers.get('content-type'), /^text\/plain/);
  assert.match(txt.body, /^Morning meeting\n\n\[00:00:0\d\] Speaker 1: /);
  assert.match(txt.body, /Ada Park: /);
  const json = await call(host, `/api/jobs/${dialogId}/export/json`);
  assert.deepEqual(json.body.segments, (await tape(dialogId)).transcript.segments);

  const unknown = await call(host, `/api/jobs/${dialogId}/export/docx`);
  assert.equal(unknown.status, 404);
  assert.match(unknown.body.error, /choose txt, srt or json/);
});

test('trash and restore flag the job and keep it in the list, newest first', async () => {
  const second = await upload(host, path.join(dir, 'turn0.wav'), 'short.wav', 'audio/wav');
  const trashed = await call(host, `/api/jobs/${dialogId}/trash`, { method: 'POST', json: {} });
  assert.equal(trashed.status, 200);
  let list = (await call(host, '/api/jobs')).body.jobs;
  assert.deepEqual(list.map((job) => [job.id, job.trashed]), [[second.body.id, false], [dialogId, true]]);
  assert.equal((await call(host, `/api/jobs/${dialogId}/restore`, { method: 'POST', json: {} })).status, 200);
  list = (await call(host, '/api/jobs')).body.jobs;
  assert.equal(list.find((job) => job.id === dialogId).trashed, false);
  assert.equal((await waitForStatus(host, second.body.id, ['ready', 'failed'])).status, 'ready');
});

test('with the job "Transcribe and identify speakers" a new upload goes on to speakers by itself', async () => {
  const { body: settings } = await call(host, '/api/settings');
  const both = settings.options.jobs.find((job) => /identify speakers/.test(job));
  assert.equal((await call(host, '/api/settings', { method: 'PATCH', json: { transcription: { job: both } } })).status, 200);
  try {
    const { body: job } = await upload(host, path.join(dir, 'turn1.wav'), 'answer.wav', 'audio/wav');
    // Transcription hands the job straight to speaker identification, so "ready" comes once, at the end.
    const done = await waitForStatus(host, job.id, ['ready', 'failed']);
    assert.equal(done.status, 'ready', done.error);
    assert.deepEqual([...new Set(done.transcript.segments.map((segment) => segment.speaker))], ['Speaker 1']);
  } finally {
    await call(host, '/api/settings', { method: 'PATCH', json: { transcription: { job: settings.transcription.job } } });
  }
});

test('a file that is not audio or video fails with ffmpeg\'s reason and is not exported', async () => {
  const notes = path.join(dir, 'notes.txt');
  fs.writeFileSync(notes, 'These are meeting notes, not a recording.\n');
  const created = await upload(host, notes, 'notes.txt', 'text/plain');
  assert.equal(created.status, 201);
  assert.equal(created.body.kind, 'other');
  const failed = await waitForStatus(host, created.body.id, ['failed', 'ready']);
  assert.equal(failed.status, 'failed');
  assert.match(failed.error, /could not be read as audio or video \(ffprobe: Invalid data found when processing input\)/);
  assert.ok(!failed.error.includes(host.dataDir), 'the message names the file, not our folders');
  const media = await call(host, `/api/jobs/${created.body.id}/media`);
  assert.equal(media.headers.get('content-type'), 'application/octet-stream', 'never served as text it could run as');
  const exported = await call(host, `/api/jobs/${created.body.id}/export/txt`);
  assert.equal(exported.status, 409);
  assert.match(exported.body.error, /This job failed/);
  const identify = await call(host, `/api/jobs/${created.body.id}/speakers/run`, { method: 'POST', json: {} });
  assert.equal(identify.status, 409);
});

test('media are served with byte ranges and the stored type, so a player can seek', async () => {
  // Two seconds of eight-channel 192 kHz sound: over 10 MB, yet quick to transcribe.
  const big = path.join(dir, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '192000', '-c', '8', '-b', '32', big, 'synth', '2', 'sine', '440']);
  const bytes = fs.readFileSync(big);
  assert.ok(bytes.length > 10 * 1024 * 1024);
  const { body: job } = await upload(host, big, 'tone.wav', 'audio/wav');
  await waitForStatus(host, job.id, ['ready', 'failed']);
  const media = `/api/jobs/${job.id}/media`;

  const whole = await fetch(host.url + media);
  assert.equal(whole.status, 200);
  assert.equal(whole.headers.get('accept-ranges'), 'bytes');
  assert.equal(whole.headers.get('content-type'), 'audio/wav');
  assert.ok(Buffer.from(await whole.arrayBuffer()).equals(bytes));

  const middle = Math.floor(bytes.length / 2);
  const cases = [
    [`bytes=${middle}-${middle + 65535}`, middle, middle + 65535],
    [`bytes=${middle}-`, middle, bytes.length - 1],
    ['bytes=-1000', bytes.length - 1000, bytes.length - 1],
  ];
  for (const [range, start, end] of cases) {
    const res = await fetch(host.url + media, { headers: { Range: range } });
    assert.equal(res.status, 206, range);
    assert.equal(res.headers.get('content-range'), `bytes ${start}-${end}/${bytes.length}`);
    assert.equal(Number(res.headers.get('content-length')), end - start + 1);
    assert.ok(Buffer.from(await res.arrayBuffer()).equals(bytes.subarray(start, end + 1)), range);
  }
  const beyond = await fetch(host.url + media, { headers: { Range: `bytes=${bytes.length}-` } });
  assert.equal(beyond.status, 416);
  assert.equal(beyond.headers.get('content-range'), `bytes */${bytes.length}`);
});

test('an upload over the limit is refused with 413 and leaves nothing behind', async () => {
  const small = await startRealHost({ env: { VUVUREZIDUD_UPLOAD_LIMIT: '100000' } });
  try {
    const payload = Buffer.alloc(300_000, 1);
    const form = () => {
      const data = new FormData();
      data.append('file', new Blob([payload], { type: 'audio/wav' }), 'long.wav');
      return data;
    };
    // With a declared length the host refuses at once; streamed without one, it stops at the limit.
    const declared = await call(small, '/api/jobs', { method: 'POST', body: form() });
    const encoded = new Response(form());
    const streamed = await fetch(`${small.url}/api/jobs`, {
      method: 'POST', body: encoded.body, duplex: 'half', headers: { 'Content-Type': encoded.headers.get('content-type') },
    });
    for (const res of [declared, { status: streamed.status, body: await streamed.json() }]) {
      assert.equal(res.status, 413);
      assert.match(res.body.error, /larger than the upload limit of 100000 bytes/);
    }
    assert.deepEqual((await call(small, '/api/jobs')).body.jobs, []);
    assert.deepEqual(fs.readdirSync(path.join(small.dataDir, 'jobs')), []);

    const sized = (bytes) => {
      const data = new FormData();
      data.append('file', new Blob([payload.subarray(0, bytes)], { type: 'audio/wav' }), 'fits.wav');
      return data;
    };
    const over = await call(small, '/api/jobs', { method: 'POST', body: sized(100_001) });
    assert.equal(over.status, 413, 'one byte over the limit is refused');
    const fits = await call(small, '/api/jobs', { method: 'POST', body: sized(100_000) });
    assert.equal(fits.status, 201, 'an upload of exactly the limit is taken');
    assert.equal(fs.statSync(path.join(small.dataDir, 'jobs', fits.body.id, 'source.wav')).size, 100_000);
    const missing = await call(small, '/api/jobs', { method: 'POST', body: new FormData() });
    assert.equal(missing.status, 400);
    assert.match(missing.body.error, /no field named "file"/);
  } finally {
    await small.stop();
  }
});
