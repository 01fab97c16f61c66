// The recordings the speech benchmark transcribes, made on this machine: the texts of
// bench/host/speech/ (tuned set) and bench/host/speech/held-out/ (never used to choose the
// engine's settings) read by festival's slt (HTS) and kal (diphone) voices and by espeak-ng's m3,
// the festival speech again in a small noisy room, and the LibriVox clips of Debian's
// pocketsphinx-testdata (human read speech, in the tuned set).
//
// makeCorpus(dir) -> [{ condition, set, name, wav, reference, seconds }], every wav 16 kHz mono.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const SPEECH = new URL('./speech/', import.meta.url).pathname;
const LIBRIVOX = '/usr/share/pocketsphinx/test/data/librivox';

export const CONDITIONS = ['festival slt', 'festival kal', 'noisy room', 'espeak m3', 'librivox'];

// BENCH_SPEECH_TEXTS=N reads only the first N texts of each set, for a quicker run on a busy machine.
const TEXTS_PER_SET = Number(process.env.BENCH_SPEECH_TEXTS) || Infinity;

const texts = (dir) => fs.readdirSync(dir).filter((n) => n.endsWith('.txt')).sort().slice(0, TEXTS_PER_SET)
  .map((n) => ({ name: path.basename(n, '.txt'), file: path.join(dir, n) }));

const run = (program, args) => execFileSync(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });

// 16 kHz mono 16-bit, as the host converts; sox without dither (-D), which would change the words.
function to16k(input, output) {
  run('sox', ['-D', input, '-r', '16000', '-c', '1', '-b', '16', output]);
}

// sox prints its statistics on stderr
function rms(wav) {
  const out = spawnSync('sox', [wav, '-n', 'stat'], { encoding: 'utf8' }).stderr;
  return Number(/RMS\s+amplitude:\s+([\d.e+-]+)/.exec(out)[1]);
}

function seconds(wav) {
  return Number(execFileSync('soxi', ['-D', wav], { encoding: 'utf8' }).trim());
}

// Light reverb, then brown noise 18 dB under the speech (repeatable: sox -R).
function noisyRoom(clean, output) {
  const dir = path.dirname(output);
  const base = path.basename(output, '.wav');
  const rev = path.join(dir, `${base}.rev.wav`);
  const noise = path.join(dir, `${base}.noise.wav`);
  run('sox', ['-R', clean, rev, 'reverb', '25', '50', '50']);
  run('sox', ['-R', '-n', '-r', '16000', '-c', '1', '-b', '16', noise, 'synth', String(seconds(rev)), 'brownnoise', 'vol', '0.5']);
  const gain = (rms(rev) / rms(noise)) * 10 ** (-18 / 20);
  run('sox', ['-R', '-D', '-m', rev, '-v', gain.toFixed(6), noise, output]);
  fs.rmSync(rev);
  fs.rmSync(noise);
}

function festival(voice, textFile, output) {
  const raw = `${output}.raw.wav`;
  run('text2wave', ['-eval', `(voice_${voice})`, textFile, '-o', raw]);
  to16k(raw, output);
  fs.rmSync(raw);
}

function espeak(voice, textFile, output) {
  const raw = `${output}.raw.wav`;
  run('espeak-ng', ['-v', voice, '-s', '150', '-w', raw, '-f', textFile]);
  to16k(raw, output);
  fs.rmSync(raw);
}

export function makeCorpus(dir) {
  const items = [];
  const add = (condition, set, name, wav, reference) =>
    items.push({ condition, set, name, wav, reference, seconds: seconds(wav) });
  for (const [set, folder] of [['tuned', SPEECH], ['held-out', path.join(SPEECH, 'held-out')]]) {
    for (const { name, file } of texts(folder)) {
      const reference = fs.readFileSync(file, 'utf8');
      const at = (tag) => path.join(dir, `${set}-${name}-${tag}.wav`);
      festival('cmu_us_slt_arctic_hts', file, at('slt'));
      festival('kal_diphone', file, at('kal'));
      espeak('en-us+m3', file, at('m3'));
      noisyRoom(at('slt'), at('slt-room'));
      noisyRoom(at('kal'), at('kal-room'));
      add('festival slt', set, name, at('slt'), reference);
      add('festival kal', set, name, at('kal'), reference);
      add('noisy room', set, `${name} (slt)`, at('slt-room'), reference);
      add('noisy room', set, `${name} (kal)`, at('kal-room'), reference);
      add('espeak m3', set, name, at('m3'), reference);
    }
  }
  const lines = fs.readFileSync(path.join(LIBRIVOX, 'transcription'), 'utf8').split('\n').filter(Boolean);
  for (const line of lines) {
    const [, text, id] = /^<s> (.*) <\/s> \((.+)\)$/.exec(line);
    const wav = path.join(dir, `librivox-${id}.wav`);
    to16k(path.join(LIBRIVOX, `${id}.wav`), wav);
    add('librivox', 'tuned', id, wav, text);
  }
  return items;
}
