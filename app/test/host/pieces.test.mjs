// Pieces cut at pauses, decoded on shared cores and joined back: exact times, words in order,
// a transcript that only grows at its end, nothing redone after a stop, a failing piece fails all.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openWav, closeWav, writeWavPart } from '../../src/speech/wav.js';
import { cutAtPauses, transcribeInPieces } from '../../src/speech/pieces.js';
import { createCorePool } from '../../src/speech/cores.js';
import { EngineError } from '../../src/speech/engine-error.js';
import { tempDir as makeTempDir } from './helpers.mjs';

// Every folder a test makes goes when the file is done.
const made = [];
const tempDir = () => {
  made.push(makeTempDir());
  return made.at(-1);
};
after(() => made.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

const RATE = 16000;

// A WAV of tone bursts ("speech") of the given seconds, each followed by a pause of the given
// seconds with faint noise, so the pauses are quiet but not digital silence.
function toneWav(file, parts) {
  const samples = [];
  let seed = 7;
  const noise = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648 - 0.5) * 40;
  for (const [speech, pause] of parts) {
    for (let i = 0; i < speech * RATE; i++) samples.push(8000 * Math.sin((2 * Math.PI * 220 * i) / RATE) + noise());
    for (let i = 0; i < pause * RATE; i++) samples.push(noise());
  }
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((x, i) => data.writeInt16LE(Math.round(x), i * 2));
  // A WAV header from the module under test would prove nothing about it: build one by hand.
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([header, data]));
  return samples.length;
}

// An engine that reads the piece it is given and says one word per tone burst, with times
// from the piece's start, found from the samples themselves.
function burstEngine({ failOn = null, calls = [] } = {}) {
  return {
    name: 'bursts',
    async transcribe(wavPath, { onWords = () => {} } = {}) {
      const wav = openWav(wavPath);
      const piece = Buffer.alloc(wav.samples * 2);
      fs.readSync(wav.fd, piece, 0, piece.length, wav.dataOffset);
      closeWav(wav);
      calls.push(wav.samples);
      if (failOn !== null && calls.length === failOn) throw new EngineError('The engine broke on this piece.');
      const segments = [];
      let start = null;
      for (let i = 0; i <= wav.samples; i += 160) {
        const loud = i < wav.samples && Math.abs(piece.readInt16LE(i * 2)) + Math.abs(piece.readInt16LE(Math.min(wav.samples - 1, i + 10) * 2)) > 2000;
        if (loud && start === null) start = i;
        if (!loud && start !== null) {
          const word = { word: 'tone', start: start / RATE, end: i / RATE, p: 0.9 };
          const segment = { start: word.start, end: word.end, text: 'tone', words: [word] };
          segments.push(segment);
          onWords(segment);
          start = null;
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 5));
      return segments;
    },
  };
}

test('a recording is cut in the middle of pauses, into pieces that cover it exactly', () => {
  const dir = tempDir();
  // 14 bursts of 4 s with pauses of 0.3 to 1.5 s: about 70 s
  const parts = Array.from({ length: 14 }, (_, i) => [4, [0.3, 1.5, 0.6][i % 3]]);
  const total = toneWav(path.join(dir, 'a.wav'), parts);
  const wav = openWav(path.join(dir, 'a.wav'));
  try {
    const pieces = cutAtPauses(wav);
    assert.ok(pieces.length >= 2 && pieces.length <= 7, `${pieces.length} pieces`);
    assert.equal(pieces[0].first, 0);
    assert.equal(pieces.at(-1).last, total);
    const bursts = [];
    let at = 0;
    for (const [speech, pause] of parts) {
      bursts.push([at, at + speech * RATE]);
      at += (speech + pause) * RATE;
    }
    for (let i = 1; i < pieces.length; i++) {
      assert.equal(pieces[i].first, pieces[i - 1].last, 'no gap and no overlap');
      const cut = pieces[i].first;
      assert.ok(!bursts.some(([a, b]) => cut > a && cut < b), `cut at ${cut / RATE} s falls inside a tone`);
      assert.ok((pieces[i].last - pieces[i].first) / RATE <= 40, 'no piece longer than 40 s');
    }
  } finally {
    closeWav(wav);
  }
});

test('a piece of the file is the same samples under a valid header', () => {
  const dir = tempDir();
  toneWav(path.join(dir, 'a.wav'), [[1, 0.5]]);
  const wav = openWav(path.join(dir, 'a.wav'));
  writeWavPart(wav, 1000, 9000, path.join(dir, 'part.wav'));
  const part = openWav(path.join(dir, 'part.wav'));
  const original = Buffer.alloc(16000);
  fs.readSync(wav.fd, original, 0, 16000, wav.dataOffset + 2000);
  const copied = Buffer.alloc(16000);
  fs.readSync(part.fd, copied, 0, 16000, part.dataOffset);
  assert.equal(part.samples, 8000);
  assert.deepEqual(copied, original);
  closeWav(part);
  closeWav(wav);
});

test('pieces decoded in parallel join back in order with times on the recording', async () => {
  const dir = tempDir();
  const parts = Array.from({ length: 12 }, () => [5, 1]);
  toneWav(path.join(dir, 'a.wav'), parts);
  const progress = [];
  const segments = await transcribeInPieces({
    wavPath: path.join(dir, 'a.wav'),
    engine: burstEngine(),
    cores: createCorePool(3),
    owner: 'job',
    workDir: path.join(dir, 'pieces'),
    onProgress: (sofar, done) => progress.push({ sofar: structuredClone(sofar), done }),
  });
  assert.equal(segments.length, 12);
  segments.forEach((segment, i) => {
    // tone i starts at 6 i s; the engine's times are frames of 10 ms
    assert.ok(Math.abs(segment.words[0].start - 6 * i) <= 0.011, `word ${i} at ${segment.words[0].start}`);
    assert.ok(Math.abs(segment.words[0].end - (6 * i + 5)) <= 0.011, `word ${i} ends at ${segment.words[0].end}`);
  });
  // What was shown was always the beginning of the final transcript, and the share only grew.
  for (const { sofar } of progress) assert.deepEqual(sofar, segments.slice(0, sofar.length));
  assert.deepEqual(progress.map((p) => p.done), progress.map((p) => p.done).sort((a, b) => a - b));
  assert.equal(progress.at(-1).done, 1);
});

test('finished pieces are kept: a second run after a stop decodes only the rest', async () => {
  const dir = tempDir();
  toneWav(path.join(dir, 'a.wav'), Array.from({ length: 12 }, () => [5, 1]));
  const run = (engine, signal) => transcribeInPieces({
    wavPath: path.join(dir, 'a.wav'), engine, cores: createCorePool(1), owner: 'job', workDir: path.join(dir, 'pieces'), signal,
  });
  const whole = await run(burstEngine());
  fs.rmSync(path.join(dir, 'pieces'), { recursive: true });

  // Stop after the first piece is done.
  const stop = new AbortController();
  const first = burstEngine();
  const original = first.transcribe;
  first.transcribe = async (...args) => {
    const result = await original(...args);
    stop.abort(new Error('host stopping'));
    return result;
  };
  await assert.rejects(run(first, stop.signal));
  const saved = fs.readdirSync(path.join(dir, 'pieces')).filter((name) => name.endsWith('.json'));
  assert.equal(saved.length, 1);

  const calls = [];
  const resumed = await run(burstEngine({ calls }));
  assert.deepEqual(resumed, whole, 'nothing lost, nothing doubled');
  const wav = openWav(path.join(dir, 'a.wav'));
  const pieces = cutAtPauses(wav).length;
  closeWav(wav);
  assert.ok(pieces >= 3, `${pieces} pieces`);
  assert.equal(calls.length, pieces - 1, 'only the pieces not finished before the stop');
});

test('a failing piece fails the whole with its message and stops the other pieces', async () => {
  const dir = tempDir();
  toneWav(path.join(dir, 'a.wav'), Array.from({ length: 12 }, () => [5, 1]));
  const calls = [];
  await assert.rejects(transcribeInPieces({
    wavPath: path.join(dir, 'a.wav'),
    engine: burstEngine({ failOn: 1, calls }),
    cores: createCorePool(1),
    owner: 'job',
    workDir: path.join(dir, 'pieces'),
  }), { message: 'The engine broke on this piece.' });
  assert.equal(calls.length, 1, 'the queued pieces never started');
});

test('the cores go to each job in turn', async () => {
  const cores = createCorePool(1);
  const order = [];
  const task = (name) => async () => {
    order.push(name);
    await new Promise((resolve) => setTimeout(resolve, 1));
  };
  await Promise.all([
    ...['a1', 'a2', 'a3', 'a4'].map((name) => cores.run('a', task(name))),
    ...['b1', 'b2'].map((name) => cores.run('b', task(name))),
  ]);
  assert.deepEqual(order, ['a1', 'b1', 'a2', 'b2', 'a3', 'a4']);
});
