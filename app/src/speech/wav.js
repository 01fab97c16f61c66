// Reading stretches of a 16 kHz mono 16-bit PCM WAV without loading the whole file.
import fs from 'node:fs';

export function openWav(path) {
  const fd = fs.openSync(path, 'r');
  try {
    const head = Buffer.alloc(12);
    fs.readSync(fd, head, 0, 12, 0);
    if (head.toString('ascii', 0, 4) !== 'RIFF' || head.toString('ascii', 8, 12) !== 'WAVE') {
      throw new Error('not a WAV file');
    }
    let offset = 12;
    let format = null;
    const chunk = Buffer.alloc(8);
    for (;;) {
      if (fs.readSync(fd, chunk, 0, 8, offset) < 8) throw new Error('WAV file without sound data');
      const id = chunk.toString('ascii', 0, 4);
      const size = chunk.readUInt32LE(4);
      if (id === 'fmt ') {
        format = Buffer.alloc(16);
        fs.readSync(fd, format, 0, 16, offset + 8);
      } else if (id === 'data') {
        if (!format || format.readUInt16LE(0) !== 1 || format.readUInt16LE(2) !== 1
          || format.readUInt32LE(4) !== 16000 || format.readUInt16LE(14) !== 16) {
          throw new Error('WAV file is not 16 kHz mono 16-bit PCM');
        }
        const available = fs.fstatSync(fd).size - (offset + 8);
        return { fd, dataOffset: offset + 8, samples: Math.floor(Math.min(size, available) / 2) };
      }
      offset += 8 + size + (size % 2);
    }
  } catch (err) {
    fs.closeSync(fd);
    throw err;
  }
}

// Samples from `from` to `to` seconds as numbers from -1 to 1.
export function readSeconds(wav, from, to) {
  const first = Math.max(0, Math.floor(from * 16000));
  const last = Math.min(wav.samples, Math.ceil(to * 16000));
  const count = Math.max(0, last - first);
  const bytes = Buffer.alloc(count * 2);
  fs.readSync(wav.fd, bytes, 0, bytes.length, wav.dataOffset + first * 2);
  const samples = new Float64Array(count);
  for (let i = 0; i < count; i++) samples[i] = bytes.readInt16LE(i * 2) / 32768;
  return samples;
}

export function closeWav(wav) {
  fs.closeSync(wav.fd);
}

const HEADER_BYTES = 44;

// A 16 kHz mono 16-bit PCM WAV of the samples from `first` up to `last` (sample indices).
export function writeWavPart(wav, first, last, target) {
  const dataBytes = (last - first) * 2;
  const header = Buffer.alloc(HEADER_BYTES);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + dataBytes, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28); // bytes per second
  header.writeUInt16LE(2, 32); // bytes per sample frame
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(dataBytes, 40);
  const out = fs.openSync(target, 'w');
  try {
    fs.writeSync(out, header);
    const chunk = Buffer.alloc(1 << 20);
    for (let at = 0; at < dataBytes; at += chunk.length) {
      const n = fs.readSync(wav.fd, chunk, 0, Math.min(chunk.length, dataBytes - at), wav.dataOffset + first * 2 + at);
      if (n === 0) break;
      fs.writeSync(out, chunk, 0, n);
    }
  } finally {
    fs.closeSync(out);
  }
}

// Energy in decibels of each `frameSamples` stretch of the whole file, read a megabyte at a time.
export function frameLevels(wav, frameSamples) {
  const frames = Math.floor(wav.samples / frameSamples);
  const levels = new Float64Array(frames);
  const framesPerChunk = Math.max(1, Math.floor((1 << 20) / (frameSamples * 2)));
  const bytes = Buffer.alloc(framesPerChunk * frameSamples * 2);
  for (let f = 0; f < frames; f += framesPerChunk) {
    const count = Math.min(framesPerChunk, frames - f);
    fs.readSync(wav.fd, bytes, 0, count * frameSamples * 2, wav.dataOffset + f * frameSamples * 2);
    for (let i = 0; i < count; i++) {
      let sum = 0;
      for (let s = 0; s < frameSamples; s++) {
        const x = bytes.readInt16LE((i * frameSamples + s) * 2);
        sum += x * x;
      }
      levels[f + i] = 10 * Math.log10(sum / frameSamples + 1);
    }
  }
  return levels;
}
