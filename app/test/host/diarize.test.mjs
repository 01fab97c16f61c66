// Speaker identification on speech with known turns: every kind of pair is told apart with the
// number of voices found, one voice stays one speaker, and prints of the house bank name the
// voices they match.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { labelSpeakers } from '../../src/speech/diarize.js';
import { makeDialog, MEETING_LINES } from '../support/dialogs.mjs';
import { tempDir } from './helpers.mjs';
import fs from 'node:fs';

const LINES = MEETING_LINES;

const dir = tempDir();
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// Each turn becomes one segment whose one "word" spans the whole turn. Made once per voices.
const made = new Map();
function dialog(voices, lines = LINES) {
  const key = voices.join('-');
  if (!made.has(key)) {
    const { file, spans } = makeDialog(path.join(dir, key), lines.map((text, i) => ({ voice: voices[i % voices.length], text })));
    const segments = spans.map((span) => ({
      start: span.start, end: span.end, text: span.text, words: [{ word: 'w', start: span.start, end: span.end, p: 1 }],
    }));
    made.set(key, { file, spans, segments });
  }
  return made.get(key);
}

function speakersByVoice(spans, labelled) {
  const byVoice = new Map();
  labelled.forEach((segment, i) => byVoice.set(spans[i].voice, new Set([...(byVoice.get(spans[i].voice) ?? []), segment.speaker])));
  return Object.fromEntries([...byVoice].map(([voice, labels]) => [voice, [...labels]]));
}

test('each kind of pair gets two labels that follow the voices, numbered by first appearance', () => {
  for (const [kind, first, second] of [
    ['woman/man', 'slt', 'kal'],
    ['two men', 'kal', 'en-us+m3'],
    ['two women', 'slt', 'en-us+f2'],
    // close espeak-ng variants, both once taken for one speaker
    ['two women of one synthesiser', 'en-us+f2', 'en-us+f4'],
    ['two men of one synthesiser', 'en-us+m2', 'en-us+m4'],
  ]) {
    const { file, spans, segments } = dialog([first, second]);
    const labelled = labelSpeakers(file, segments).segments;
    assert.deepEqual(speakersByVoice(spans, labelled), { [first]: ['Speaker 1'], [second]: ['Speaker 2'] }, kind);
    assert.equal(labelled[0].text, LINES[0], 'the segments are kept as they were');
  }
});

test('one voice throughout stays one speaker', () => {
  for (const voice of ['slt', 'en-us+m1']) {
    const { file, segments } = dialog([voice]);
    const labelled = labelSpeakers(file, segments).segments;
    assert.deepEqual([...new Set(labelled.map((segment) => segment.speaker))], ['Speaker 1'], voice);
  }
});

test('each voice comes back with its statistics and its speech in milliseconds', () => {
  const { file, spans, segments } = dialog(['slt', 'kal']);
  const { voices } = labelSpeakers(file, segments);
  assert.deepEqual(voices.map((v) => v.label), ['Speaker 1', 'Speaker 2']);
  const spoken = (voice) => spans.filter((s) => s.voice === voice).reduce((ms, s) => ms + (s.end - s.start) * 1000, 0);
  for (const [v, voice] of [[voices[0], 'slt'], [voices[1], 'kal']]) {
    assert.ok(Math.abs(v.speechMs - spoken(voice)) < 150, `${voice}: ${v.speechMs} ms of ${spoken(voice)}`);
    assert.equal(v.stats.sum.length, 12);
    assert.ok(v.stats.voiced > 0);
  }
});

test('prints name the voices they match, at most one voice each, and the threshold counts', () => {
  const first = dialog(['slt', 'kal']);
  const [slt, kal] = labelSpeakers(first.file, first.segments).voices.map((v) => v.stats);
  // A later recording with other words, the woman of the bank and a man it has never heard.
  const later = dialog(['en-us+m1', 'slt'], ['Where did you put the keys to the car?', 'They are on the table next to the door.',
    'I looked there twice and found nothing.', 'Then ask your brother, he drove it last.',
    'He is still at work until six tonight.', 'We can wait for him, there is no hurry.']);
  const run = (prints, threshold) => speakersByVoice(later.spans, labelSpeakers(later.file, later.segments, { prints, threshold }).segments);
  assert.deepEqual(run([{ name: 'Ada', stats: slt }, { name: 'Karl', stats: kal }], 0.75),
    { 'en-us+m1': ['Speaker 1'], slt: ['Ada'] }, 'the known voice is named, the unknown one is numbered');
  assert.deepEqual(run([{ name: 'Ada', stats: slt }], 1), { 'en-us+m1': ['Speaker 1'], slt: ['Speaker 2'] },
    'below the threshold nobody is named');
  assert.deepEqual(run([{ name: 'Ada', stats: slt }], 0), { 'en-us+m1': ['Speaker 1'], slt: ['Ada'] },
    'a print that every voice reaches names the closest one only');
});
