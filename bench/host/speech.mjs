// The host's speech engine on recordings made now: every text of bench/host/speech/*.txt read by
// every voice of voices.txt with espeak-ng, turned into the engine's 16 kHz mono WAV by the
// host's own conversion, then transcribed one at a time by the host's engine module.
//
//   node bench/host/speech.mjs <out.json>
//
// Real-time factor: the time the engine took over the recordings' length, once as wall time and
// once as the CPU time of the engine processes (read from this process's waited-for children).
// Word error rate: substitutions, deletions and insertions of the best word alignment against
// the text, over the text's word count; both sides lower-cased with punctuation dropped.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { toSpeechWav } from '../../app/src/speech/media.js';
import { transcribe } from '../../app/src/speech/engine.js';

const SPEECH = new URL('./speech/', import.meta.url);
const outFile = process.argv[2];
if (!outFile) {
  console.error('usage: speech.mjs <out.json>');
  process.exit(2);
}

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// user + system time of the children this process has waited for, in milliseconds
function childrenCpuMs() {
  const stat = fs.readFileSync('/proc/self/stat', 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[13]) + Number(fields[14])) * 1000) / CLOCK_TICKS;
}

export function words(text) {
  return text.toLowerCase().replace(/[^a-z']+/g, ' ').trim().split(' ').filter(Boolean);
}

// Levenshtein distance over words: the fewest substitutions, deletions and insertions.
export function wordErrors(reference, hypothesis) {
  let row = Array.from({ length: hypothesis.length + 1 }, (_, j) => j);
  for (let i = 1; i <= reference.length; i += 1) {
    const next = [i];
    for (let j = 1; j <= hypothesis.length; j += 1) {
      const same = reference[i - 1] === hypothesis[j - 1] ? 0 : 1;
      next.push(Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + same));
    }
    row = next;
  }
  return row[hypothesis.length];
}

function wavSeconds(file) {
  // the engine's WAV: 16-bit mono at 16 kHz after a 44-byte header written by ffmpeg
  const size = fs.statSync(file).size;
  return (size - 44) / 32000;
}

const texts = fs.readdirSync(SPEECH).filter((name) => name.endsWith('.txt') && name !== 'voices.txt').sort();
const voices = fs.readFileSync(new URL('voices.txt', SPEECH), 'utf8').split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-speech-'));
const clips = [];
try {
  for (const voice of voices) {
    for (const name of texts) {
      const textFile = new URL(name, SPEECH).pathname;
      const base = path.join(scratch, `${voice.replace(/[^a-z0-9]+/gi, '-')}-${path.basename(name, '.txt')}`);
      execFileSync('espeak-ng', ['-v', voice, '-s', '150', '-w', `${base}.raw.wav`, '-f', textFile]);
      await toSpeechWav(`${base}.raw.wav`, `${base}.wav`);
      const seconds = wavSeconds(`${base}.wav`);
      const cpu0 = childrenCpuMs();
      const t0 = performance.now();
      const segments = await transcribe(`${base}.wav`, { logPath: `${base}.log` });
      const wallMs = performance.now() - t0;
      const cpuMs = childrenCpuMs() - cpu0;
      const reference = words(fs.readFileSync(textFile, 'utf8'));
      const hypothesis = segments.flatMap((s) => s.words.map((w) => w.word)).flatMap(words);
      const errors = wordErrors(reference, hypothesis);
      clips.push({ voice, text: name, seconds, wallMs, cpuMs, referenceWords: reference.length, hypothesisWords: hypothesis.length, errors });
      console.error(`speech: ${voice} ${name}: ${seconds.toFixed(1)} s audio, ${(wallMs / 1000).toFixed(1)} s wall, ${(cpuMs / 1000).toFixed(1)} s CPU, WER ${(errors / reference.length * 100).toFixed(0)}%`);
    }
  }
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}
fs.writeFileSync(outFile, JSON.stringify({ voices, texts, clips }, null, 2));
