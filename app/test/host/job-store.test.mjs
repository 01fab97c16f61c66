// The job store hands out a tape's transcript from memory once read: every way a transcript is
// written must show in the next read, whatever was read before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openDatabase } from '../../src/db.js';
import { createJobStore } from '../../src/jobs.js';
import { tempDir } from './helpers.mjs';

const turn = (text, speaker) => ({
  start: 0, end: 1, text, ...(speaker ? { speaker } : {}), words: [{ word: text, start: 0, end: 1, p: 0.9 }],
});
const transcriptOf = (jobs, id) => JSON.parse(Buffer.concat(jobs.tapeJson(id))).transcript;

test('each write of a transcript shows in the next read of the tape', () => {
  const db = openDatabase(tempDir());
  const jobs = createJobStore(db);
  const id = '0123456789abcdef';
  jobs.create({ id, title: 'Call', kind: 'audio', media_file: 'call.wav', media_type: 'audio/wav' });
  assert.equal(transcriptOf(jobs, id), null);

  const writes = [
    ['a partial transcript', () => jobs.partial(id, [turn('hello')], 0.5), [turn('hello')]],
    ['the finished transcript', () => jobs.transcribed(id, [turn('hello'), turn('there')], false),
      [turn('hello'), turn('there')]],
    ['speakers identified', () => jobs.speakersDone(id, [turn('hello', 'Speaker 1'), turn('there', 'Speaker 2')]),
      [turn('hello', 'Speaker 1'), turn('there', 'Speaker 2')]],
    ['a rename', () => jobs.renameSpeaker(id, 'Speaker 2', 'Ada'), [turn('hello', 'Speaker 1'), turn('there', 'Ada')]],
    ['a new start from the recording', () => jobs.startIngest(id), null],
  ];
  for (const [what, write, expected] of writes) {
    transcriptOf(jobs, id); // read before the write
    write();
    assert.deepEqual(transcriptOf(jobs, id), expected && { segments: expected }, what);
  }
  db.close();
});
