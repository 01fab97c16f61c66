// Speaker identification on speech with known turns: voices are told apart, and one voice
// stays one speaker.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { labelSpeakers } from '../../src/speech/diarize.js';
import { speak, tempDir } from './helpers.mjs';

const LINES = [
  'Good morning, thank you for coming in today.',
  'Thank you for having me, I am glad to be here.',
  'I would like to talk about the new project.',
  'Of course, we started the work last week.',
  'We need to finish the first part by the end of the month.',
  'That sounds fine to me, but we will need more people.',
  'I can ask the office to send two more.',
  'Great, then we can start on Monday.',
];

// Each turn becomes one segment whose one "word" spans the whole turn.
function labelTurns(voices) {
  const { file, spans } = speak(tempDir(), LINES.map((text, i) => ({ voice: voices[i % voices.length], text })));
  const segments = spans.map((span) => ({
    start: span.start, end: span.end, text: span.text, words: [{ word: 'w', start: span.start, end: span.end, p: 1 }],
  }));
  return { spans, labelled: labelSpeakers(file, segments) };
}

test('two voices in turn get two labels that follow the voices, numbered by first appearance', () => {
  const { spans, labelled } = labelTurns(['en-us+f2', 'en-us+m1']);
  const byVoice = new Map();
  labelled.forEach((segment, i) => {
    byVoice.set(spans[i].voice, [...(byVoice.get(spans[i].voice) ?? []), segment.speaker]);
  });
  assert.deepEqual([...new Set(byVoice.get('en-us+f2'))], ['Speaker 1']);
  assert.deepEqual([...new Set(byVoice.get('en-us+m1'))], ['Speaker 2']);
  assert.equal(labelled[0].text, LINES[0], 'the segments are kept as they were');
});

test('one voice throughout stays one speaker', () => {
  for (const voice of ['en-us+f2', 'en-us+m1']) {
    const { labelled } = labelTurns([voice]);
    assert.deepEqual([...new Set(labelled.map((segment) => segment.speaker))], ['Speaker 1'], voice);
  }
});
