// Speaker identification on dialogs made now from festival's two voices (slt, a woman; kal, a man)
// and espeak-ng voices, transcribed by the host's pocketsphinx engine and labelled by the host's
// speaker module, as a job with "Transcribe and identify speakers" would be.
//
//   node bench/host/speakers.mjs <out.json>
//
// Words labelled right: each word of the engine belongs to the voice whose turn holds its middle;
// labels are mapped to voices in the way that gets most words right (one label per voice), and
// the figure is the words whose label maps to their voice. Pairs marked `heldOut` were never
// looked at while the features and thresholds were chosen.
// Carry-over: the voices of a first recording are enrolled as prints under names; in later
// recordings with other words, the share of a known voice's words that carry its name, and the
// words of voices the bank has never heard that carry any print's name (which should be none).
// The long case is a meeting of an hour labelled from its known turns (the engine would take some
// 18 minutes of CPU on it).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeDialog } from '../../app/test/support/dialogs.mjs';
import { pocketsphinx } from '../../app/src/speech/engines/pocketsphinx.js';
import { labelSpeakers } from '../../app/src/speech/diarize.js';

const outFile = process.argv[2];
if (!outFile) {
  console.error('usage: speakers.mjs <out.json>');
  process.exit(2);
}

const LINES = [
  'Good morning everyone, thank you for coming in so early today.',
  'Thank you for having me. I read the report last night.',
  'The budget was approved last week, but the second quarter is still open.',
  'That is what worries me. The suppliers will raise their prices again.',
  'Let us ask the finance team to send the final figures by Friday.',
  'Good, then we can sign the contract early next week.',
];
const OTHER_LINES = [
  'Where did you put the keys to the car this morning?',
  'They are on the table next to the front door, under the post.',
  'I looked there twice and found nothing but old letters.',
  'Then ask your brother, he was the last one to drive it.',
  'He is still at work until six tonight, as far as I know.',
  'We can wait for him, there is no hurry to leave today.',
];

const PAIRS = [
  { kind: 'woman/man', voices: ['slt', 'kal'] },
  { kind: 'woman/man', voices: ['slt', 'en-us+m1'] },
  { kind: 'woman/man', voices: ['en-us+f2', 'kal'] },
  { kind: 'woman/man', voices: ['en-us+f3', 'en-us+m7'], heldOut: true },
  { kind: 'woman/man', voices: ['en-us+m5', 'en-us+f4'], heldOut: true },
  { kind: 'same gender', voices: ['kal', 'en-us+m3'] },
  { kind: 'same gender', voices: ['slt', 'en-us+f2'] },
  { kind: 'same gender', voices: ['en-us+f2', 'en-us+f4'] },
  { kind: 'same gender', voices: ['en-us+m2', 'en-us+m4'] },
  { kind: 'same gender', voices: ['en-us+f1', 'en-us+f5'], heldOut: true },
  { kind: 'same gender', voices: ['en-us+m5', 'en-us+m7'], heldOut: true },
  { kind: 'same gender', voices: ['kal', 'en-us+m6'], heldOut: true },
  { kind: 'same gender', voices: ['en-us+m1', 'en-us+m3'] },
];
// Enrolled from the first recording, then met again in a later one beside a stranger.
const KNOWN = [['slt', 'Ada'], ['kal', 'Karl'], ['en-us+f2', 'Fay']];
const LATER = [['slt', 'en-us+f4'], ['en-us+m7', 'kal'], ['en-us+f2', 'en-us+m3'], ['en-us+f5', 'en-us+m1']];
// 720 turns make about an hour (festival takes some 5 minutes to speak it); fewer for a quick look.
const LONG_TURNS = Number(process.env.SPEAKERS_LONG_TURNS ?? 720);

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-speakers-'));
const engine = pocketsphinx('Balanced');

function turnsOf(voices, lines) {
  return lines.map((text, i) => ({ voice: voices[i % voices.length], text }));
}

async function transcribed(name, turns) {
  const { file, spans, seconds } = makeDialog(path.join(scratch, name), turns);
  const segments = await engine.transcribe(file);
  return { file, spans, seconds, segments };
}

// The voice of each word of the labelled segments: [{ voice, label }].
function wordsOf(spans, segments) {
  return segments.flatMap((segment) => segment.words.map((word) => {
    const middle = (word.start + word.end) / 2;
    const span = spans.find((s) => middle >= s.start - 0.25 && middle <= s.end + 0.25);
    return { voice: span?.voice ?? null, label: segment.speaker };
  })).filter((w) => w.voice !== null);
}

// Most words right over every one-to-one mapping of labels to voices.
function bestRight(words) {
  const labels = [...new Set(words.map((w) => w.label))];
  const voices = [...new Set(words.map((w) => w.voice))];
  const count = (label, voice) => words.filter((w) => w.label === label && w.voice === voice).length;
  const best = (i, used) => {
    if (i === labels.length) return 0;
    let top = best(i + 1, used); // this label maps to no voice
    for (const voice of voices) {
      if (used.has(voice)) continue;
      top = Math.max(top, count(labels[i], voice) + best(i + 1, new Set([...used, voice])));
    }
    return top;
  };
  return best(0, new Set());
}

const result = { dialogs: [], carry: [], long: null };
const labelled = new Map();
try {
  for (const pair of PAIRS) {
    const d = await transcribed(pair.voices.join('-'), turnsOf(pair.voices, LINES));
    const { segments, voices } = labelSpeakers(d.file, d.segments);
    const words = wordsOf(d.spans, segments);
    labelled.set(pair, { words, voices });
    result.dialogs.push({
      ...pair, seconds: d.seconds, words: words.length, right: bestRight(words),
      speakersFound: new Set(segments.map((s) => s.speaker)).size,
    });
    console.log(pair.voices.join('/'), result.dialogs.at(-1));
  }

  const prints = [];
  for (const [voice, name] of KNOWN) {
    const { words, voices } = labelled.get(PAIRS.find((p) => p.voices.includes(voice) && !p.heldOut));
    // the label most of this voice's words carry, as a person naming it on the tape would pick
    const counts = new Map();
    for (const w of words) if (w.voice === voice) counts.set(w.label, (counts.get(w.label) ?? 0) + 1);
    const [label] = [...counts].sort((a, b) => b[1] - a[1])[0];
    prints.push({ name, stats: voices.find((v) => v.label === label).stats });
  }
  const names = new Map(KNOWN);
  for (const pair of LATER) {
    const d = await transcribed(`later-${pair.join('-')}`, turnsOf(pair, OTHER_LINES));
    const { segments } = labelSpeakers(d.file, d.segments, { prints, threshold: 0.75 });
    const words = wordsOf(d.spans, segments);
    for (const voice of pair) {
      const mine = words.filter((w) => w.voice === voice);
      result.carry.push({
        voice, known: names.has(voice), words: mine.length,
        named: mine.filter((w) => w.label === names.get(voice)).length,
        wronglyNamed: mine.filter((w) => prints.some((p) => p.name === w.label) && w.label !== names.get(voice)).length,
      });
      console.log(pair.join('/'), result.carry.at(-1));
    }
  }

  const long = makeDialog(path.join(scratch, 'long'), Array.from({ length: LONG_TURNS }, (_, i) => ({
    voice: i % 2 ? 'kal' : 'slt', text: [...LINES, ...OTHER_LINES][(i * 5) % 12],
  })));
  const turnSegments = long.spans.map((s) => ({
    start: s.start, end: s.end, text: s.text, words: s.text.split(' ').map((word) => ({ word, start: s.start, end: s.end, p: 1 })),
  }));
  const started = process.cpuUsage();
  const { segments } = labelSpeakers(long.file, turnSegments);
  const cpu = process.cpuUsage(started);
  const words = segments.flatMap((segment, i) => segment.words.map(() => ({ voice: long.spans[i].voice, label: segment.speaker })));
  result.long = {
    voices: ['slt', 'kal'], turns: LONG_TURNS, seconds: long.seconds, words: words.length, right: bestRight(words),
    speakersFound: new Set(segments.map((s) => s.speaker)).size, cpuMs: (cpu.user + cpu.system) / 1000,
  };
  console.log('long', result.long);
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}
fs.writeFileSync(outFile, JSON.stringify(result, null, 2));
