// Dialogs of synthetic voices for speaker tests and benchmarks. A voice is "slt" (festival's
// HTS woman), "kal" (festival's diphone man) or any espeak-ng voice name ("en-us+f2").
// Festival starts slowly (about a second), so each festival voice speaks all its turns in one run.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { openWav, closeWav } from '../../src/speech/wav.js';

// Six turns of a meeting, for dialogs whose words do not matter.
export const MEETING_LINES = [
  'Good morning, thank you for coming in today.',
  'Thank you for having me, I am glad to be here.',
  'I would like to talk about the new project.',
  'Of course, we started the work last week.',
  'We need to finish the first part by the end of the month.',
  'That sounds fine to me, but we will need more people.',
];

export const FESTIVAL_VOICES = {
  slt: '(voice_cmu_us_slt_arctic_hts)',
  kal: '(voice_kal_diphone)',
};

const schemeString = (text) => `"${text.replace(/[\\"]/g, (c) => `\\${c}`)}"`;

// Raw speech of each turn, one file per turn in `dir`.
function synthesise(dir, turns) {
  const raw = turns.map((_, i) => path.join(dir, `turn${i}-raw.wav`));
  for (const [voice, select] of Object.entries(FESTIVAL_VOICES)) {
    const mine = turns.map((turn, i) => [turn, i]).filter(([turn]) => turn.voice === voice);
    if (mine.length === 0) continue;
    const script = path.join(dir, `${voice}.scm`);
    fs.writeFileSync(script, [select, ...mine.map(([turn, i]) =>
      `(utt.save.wave (utt.synth (Utterance Text ${schemeString(turn.text)})) ${schemeString(raw[i])} 'riff)`)].join('\n'));
    execFileSync('festival', ['--batch', script], { stdio: ['ignore', 'ignore', 'pipe'] });
  }
  turns.forEach((turn, i) => {
    if (!Object.hasOwn(FESTIVAL_VOICES, turn.voice)) {
      execFileSync('espeak-ng', ['-v', turn.voice, '-s', '150', '-w', raw[i], turn.text]);
    }
  });
  return raw;
}

function addRoom(file) {
  const dry = `${file}.dry.wav`;
  fs.renameSync(file, dry);
  const wet = `${file}.wet.wav`;
  execFileSync('sox', [dry, wet, 'reverb', '25', '50', '50']);
  // sox prints its statistics on standard error
  const rms = (f) => Number(/RMS\s+amplitude:\s+([\d.]+)/.exec(spawnSync('sox', [f, '-n', 'stat'], { encoding: 'utf8' }).stderr)[1]);
  const seconds = String(openWav(wet).samples / 16000);
  const noise = `${file}.noise.wav`;
  execFileSync('sox', ['-n', '-r', '16000', '-b', '16', '-c', '1', noise, 'synth', seconds, 'brownnoise', 'vol', '0.1']);
  const scale = (rms(wet) * 10 ** (-18 / 20)) / rms(noise);
  execFileSync('sox', ['-m', '-v', '1', wet, '-v', String(scale), noise, '-D', file]);
  for (const f of [dry, wet, noise]) fs.rmSync(f);
}

// A recording of turns [{ voice, text }], each followed by `pause` seconds of silence, as the
// engine's 16 kHz mono 16-bit WAV (converted without dither). Answers the file, each turn's
// span in seconds and the length.
// With `room`, the whole dialog gets light reverb and brown noise 18 dB under the speech, as a
// recording in a room would.
export function makeDialog(dir, turns, { pause = 0.8, name = 'dialog.wav', room = false } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const raw = synthesise(dir, turns);
  const parts = raw.map((file, i) => {
    const part = path.join(dir, `turn${i}.wav`);
    execFileSync('sox', [file, '-r', '16000', '-b', '16', '-c', '1', '-D', part, 'pad', '0', String(pause)]);
    fs.rmSync(file);
    return part;
  });
  const file = path.join(dir, name);
  // sox opens every input at once: join long dialogs in batches to stay under the file limit
  const joined = [];
  for (let i = 0; i < parts.length; i += 200) {
    const batch = path.join(dir, `batch${joined.length}.wav`);
    execFileSync('sox', [...parts.slice(i, i + 200), batch]);
    joined.push(batch);
  }
  execFileSync('sox', [...joined, file]);
  if (room) addRoom(file);
  let at = 0;
  const spans = parts.map((part, i) => {
    const wav = openWav(part);
    const seconds = wav.samples / 16000;
    closeWav(wav);
    const span = { ...turns[i], start: at, end: at + seconds - pause };
    at += seconds;
    return span;
  });
  for (const part of [...parts, ...joined]) fs.rmSync(part);
  return { file, spans, seconds: at };
}
