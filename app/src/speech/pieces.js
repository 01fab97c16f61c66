// A long recording is decoded in pieces cut at pauses, each by its own engine process on the
// shared cores, and joined back in time order with times counted from the recording's start.
// Every finished piece is kept in the job's folder, so a stop or restart redoes only the pieces
// that were not finished.
import fs from 'node:fs';
import path from 'node:path';
import { openWav, closeWav, frameLevels, writeWavPart } from './wav.js';

const RATE = 16000;
const FRAME = 160; // 10 ms
// Pieces of about 20 s keep both cores of a small machine busy on short recordings, while each
// engine start (about half a second) stays a small share of the piece.
const PIECE = { min: 10, target: 20, max: 40 };
const PAUSE_MIN_FRAMES = 25;
const PAUSE_ABOVE_FLOOR_DB = 8;

const round3 = (x) => Math.round(x * 1000) / 1000;

// Runs of quiet frames of 0.25 s or more, as [firstFrame, endFrame). Quiet is measured against
// the recording's own floor (its 10th percentile level), so steady room noise counts as quiet.
function pauses(levels) {
  if (levels.length === 0) return [];
  const sorted = Float64Array.from(levels).sort();
  const quiet = sorted[Math.floor(sorted.length * 0.1)] + PAUSE_ABOVE_FLOOR_DB;
  const found = [];
  let start = -1;
  for (let f = 0; f <= levels.length; f++) {
    if (f < levels.length && levels[f] <= quiet) {
      if (start < 0) start = f;
    } else if (start >= 0) {
      if (f - start >= PAUSE_MIN_FRAMES) found.push([start, f]);
      start = -1;
    }
  }
  return found;
}

// The pieces of a WAV as sample ranges [{ first, last }]: each cut in the middle of the longest
// pause between `min` and `max` seconds into the piece (nearer the target wins a tie); with no
// pause there, at the quietest frame.
export function cutAtPauses(wav, piece = PIECE) {
  const levels = frameLevels(wav, FRAME);
  const quiet = pauses(levels);
  const cuts = [];
  let from = 0; // frame
  const end = levels.length;
  while (end - from > piece.max * 100) {
    const lo = from + piece.min * 100;
    const hi = from + piece.max * 100;
    const aim = from + piece.target * 100;
    let best = null;
    let bestScore = -Infinity;
    for (const [a, b] of quiet) {
      const mid = Math.floor((a + b) / 2);
      if (mid <= lo || mid >= hi) continue;
      const score = (b - a) - Math.abs(mid - aim) / 50;
      if (score > bestScore) {
        bestScore = score;
        best = mid;
      }
    }
    if (best === null) {
      best = lo;
      for (let f = lo; f < hi; f++) if (levels[f] < levels[best]) best = f;
    }
    cuts.push(best);
    from = best;
  }
  if (wav.samples === 0) return [];
  const bounds = [0, ...cuts.map((f) => f * FRAME), wav.samples];
  return bounds.slice(1).map((last, i) => ({ first: bounds[i], last }));
}

// Segments of a piece, moved to the recording's time line.
function shift(segments, offset) {
  return segments.map((segment) => ({
    ...segment,
    start: round3(segment.start + offset),
    end: round3(segment.end + offset),
    words: segment.words.map((word) => ({ ...word, start: round3(word.start + offset), end: round3(word.end + offset) })),
  }));
}

function readDone(file, key) {
  try {
    const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
    return saved.key === key ? saved.segments : null;
  } catch {
    return null;
  }
}

// Decodes `wavPath` piece by piece on `cores` (a core pool) under the name `owner`. `workDir`
// holds the piece files and the finished pieces. `onProgress(segments, progress)` gets the
// transcript so far, always a beginning of the final one, and the share of the audio done.
// Resolves to all segments in time order; the first piece that fails fails the whole.
export async function transcribeInPieces({ wavPath, engine, cores, owner, workDir, signal, onProgress = () => {} }) {
  fs.mkdirSync(workDir, { recursive: true });
  const wav = openWav(wavPath);
  const stop = new AbortController();
  const pieceSignal = signal ? AbortSignal.any([signal, stop.signal]) : stop.signal;
  try {
    const pieces = cutAtPauses(wav);
    const results = pieces.map(() => null);
    const growing = pieces.map(() => []);
    let doneSamples = 0;
    const report = () => {
      const sofar = [];
      for (let i = 0; i < pieces.length; i++) {
        sofar.push(...(results[i] ?? growing[i]));
        if (!results[i]) break;
      }
      onProgress(sofar, wav.samples ? doneSamples / wav.samples : 1);
    };
    const decode = async (piece, i) => {
      const offset = piece.first / RATE;
      const key = `${engine.name} ${piece.first}-${piece.last}`;
      const doneFile = path.join(workDir, `piece-${i}.json`);
      const saved = readDone(doneFile, key);
      if (saved) {
        results[i] = saved;
      } else {
        results[i] = await cores.run(owner, async () => {
          const pieceWav = path.join(workDir, `piece-${i}.wav`);
          writeWavPart(wav, piece.first, piece.last, pieceWav);
          try {
            const segments = await engine.transcribe(pieceWav, {
              signal: pieceSignal,
              onWords(segment) {
                growing[i].push(...shift([segment], offset));
                report();
              },
            });
            return shift(segments, offset);
          } catch (err) {
            // Before the next piece can take this core.
            stop.abort(err);
            throw err;
          } finally {
            fs.rmSync(pieceWav, { force: true });
          }
        }, pieceSignal);
        fs.writeFileSync(`${doneFile}.tmp`, JSON.stringify({ key, segments: results[i] }));
        fs.renameSync(`${doneFile}.tmp`, doneFile);
      }
      doneSamples += piece.last - piece.first;
      report();
    };
    try {
      await Promise.all(pieces.map((piece, i) => decode(piece, i).catch((err) => {
        stop.abort(err);
        throw err;
      })));
    } catch (err) {
      // The first failure is the reason; the others are the pieces it stopped.
      throw stop.signal.reason ?? err;
    }
    return results.flat();
  } finally {
    closeWav(wav);
  }
}
